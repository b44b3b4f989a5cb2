// LoadBinaryXML of arbitrary bytes: every input either loads or raises the library's error,
// and what was loaded, in full or in part, writes, clones and reloads to the same image.

#include "lattica/Lattica.h"
#include "lattica/platform/Streams.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

using namespace lattica;

namespace {

// The outcome of a load: the error's text, or empty.
std::string Outcome(const std::function<void()>& load) {
    try {
        load();
    } catch (const Exception& e) {
        return e.what();
    }
    return {};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    RefPtr<IXmlDocument> doc = NewXmlDocument();
    const std::string error = Outcome([&] { doc->LoadBinaryXML(bytes); });

    // The partly loaded document is sound: its image loads back to itself.
    const std::string image = doc->GetBinaryImage();
    RefPtr<IXmlDocument> again = NewXmlDocument();
    again->LoadBinaryXML(image);
    if (again->GetBinaryImage() != image)
        __builtin_trap();
    (void)doc->CloneNode(true);
    try {
        (void)doc->GetXml(); // a Null value, say, has no text form
    } catch (const Exception&) {
    }

    // The stream reader agrees with the string reader (from 18 bytes on, where both have
    // read the header and replaced the name table).
    if (IsBinaryXml(bytes) && bytes.size() >= 18) {
        StringStream stream(bytes);
        RefPtr<IXmlDocument> fromStream = NewXmlDocument();
        if (Outcome([&] { fromStream->Load(stream); }) != error)
            __builtin_trap();
        if (fromStream->GetBinaryImage() != image)
            __builtin_trap();
    }
    return 0;
}
