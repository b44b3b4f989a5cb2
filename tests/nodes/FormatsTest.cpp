/*
 * Checks what document, node and list calls do while the global pointer InstalledFormats is null.
 * One test builds a small tree, serialises it while the formats are installed, swaps the pointer
 * out and runs a table of text and binary calls that must each raise the NotSupported message. It
 * then restores the pointer and compares the tree with the text taken at the start.
 */
#include "lattica/nodes/Formats.h"

#include "lattica/nodes/CharacterData.h"
#include "lattica/nodes/Document.h"
#include "lattica/nodes/Element.h"
#include "lattica/platform/Streams.h"
#include "lattica/values/Messages.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

using namespace lattica;
using testing::StrEq;
using testing::ThrowsMessage;

namespace {

// The library installs its formats before the first node; a program of the node classes
// alone has none, and every format slot then refuses, changing nothing.
TEST(Formats, SlotsWithoutFormatsRaiseNotSupported) {
    auto doc = NewXmlDocument("root");
    auto root = doc->GetDocumentElement();
    root->AppendNewText("t");
    root->AppendNewComment("c");
    // Both are taken before the swap, since the two getters refuse after it. LoadBinaryXML then
    // gets a real image, so bad bytes cannot be why it refuses.
    const std::string xml = doc->GetXml();
    const std::string image = doc->GetBinaryImage();

    const TXmlFormats* installed = InstalledFormats.exchange(nullptr);
    StringStream stream(xml);
    StringStream out;
    const std::vector<std::pair<const char*, std::function<void()>>> slots = {
        {"document GetXml", [&] { doc->GetXml(); }},
        {"element GetXml", [&] { root->GetXml(); }},
        {"text GetXml", [&] { root->GetChildNodes()->GetItem(0)->GetXml(); }},
        {"list GetXml", [&] { root->GetChildNodes()->GetXml(); }},
        {"LoadXML", [&] { doc->LoadXML("<a/>"); }},
        {"LoadBinaryXML", [&] { doc->LoadBinaryXML(image); }},
        {"Load", [&] { doc->Load(stream); }},
        {"Save", [&] { doc->Save(out); }},
        {"GetBinaryImage", [&] { doc->GetBinaryImage(); }},
        {"SaveBinary", [&] { doc->SaveBinary(out, 0); }},
    };
    for (const auto& [name, call] : slots)
        EXPECT_THAT(call,
                    ThrowsMessage<Exception>(StrEq(std::string(MessageText(Msg::NotSupported)))))
            << name;
    // Must precede the GetXml below, which needs the formats again. The loop uses EXPECT, not
    // ASSERT, so a failing slot does not return early and leave the pointer null.
    InstalledFormats.store(installed);

    EXPECT_EQ(doc->GetXml(), xml);
    EXPECT_TRUE(out.DataString().empty());
}

} // namespace
