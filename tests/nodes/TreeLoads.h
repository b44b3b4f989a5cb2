#pragma once

#include "lattica/Lattica.h"
#include "lattica/platform/Memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

namespace lattica {

/// A document loaded from its text, or from the binary image of that text.
struct TreeLoad {
    const char* name;
    std::function<void(IXmlDocument&, const std::string&)> into;
};

inline const TreeLoad kTreeLoads[] = {
    {"text", [](IXmlDocument& document, const std::string& text) { document.LoadXML(text); }},
    {"binary",
     [](IXmlDocument& document, const std::string& text) {
         auto source = NewXmlDocument();
         source->LoadXML(text);
         document.LoadBinaryXML(source->GetBinaryImage());
     }},
};

/// Runs body and checks that every block it allocated on this thread went back, the stores'
/// pages included.
inline void ExpectAllGiveBack(const std::function<void()>& body) {
    const int64_t before = memory::ThreadBytesInUse();
    body();
    if (memory::kPooled) {
        EXPECT_EQ(memory::ThreadBytesInUse(), before);
    }
}

} // namespace lattica
