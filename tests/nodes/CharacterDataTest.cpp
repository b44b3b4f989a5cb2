/*
 * Checks how text, CDATA, comment and processing instruction nodes store, trim, name and clone
 * their data. Tests work through the interfaces and use NodeOf to reach the object behind one for
 * raw data, name changes or identity checks. A document's whitespace flag reaches a node only
 * while it is attached, so it matters whether a node was appended to the root or merely created.
 */
#include "lattica/nodes/CharacterData.h"

#include "lattica/nodes/Document.h"

#include <gtest/gtest.h>

#include <string>

using namespace lattica;

namespace {

struct CharacterDataTest : testing::Test {
    RefPtr<TXmlNameTable> table = MakeRef<TXmlNameTable>(TXmlNameTable::kDefaultBucketCount);
    // Members initialise in declaration order: the document takes the table and the root comes
    // from the document, so these three lines can't be reordered.
    RefPtr<IXmlDocument> doc = NewXmlDocument("root", "1.0", "", table.get());
    RefPtr<IXmlElement> root = doc->GetDocumentElement();
};

} // namespace

TEST_F(CharacterDataTest, TrimsUnlessWhiteSpaceIsPreserved) {
    auto cdata = root->AppendNewCDATASection("  a b  ");
    auto comment = root->AppendNewComment("\r\n\t");
    auto text = root->AppendNewText("  x  ");
    EXPECT_EQ(cdata->GetText(), "a b");
    EXPECT_EQ(cdata->GetTypedValue().StringView(), "a b");
    EXPECT_EQ(cdata->GetDataType(), kVarString);
    EXPECT_EQ(comment->GetText(), "");
    EXPECT_EQ(text->GetText(), "  x  ");
    // Flipping the flag changes what the same nodes return without any text being set again:
    // trimming happens on reading, and the stored data keeps its blanks.
    doc->SetPreserveWhiteSpace(true);
    EXPECT_EQ(cdata->GetText(), "  a b  ");
    EXPECT_EQ(comment->GetText(), "\r\n\t");
    EXPECT_EQ(text->GetText(), "  x  ");
    // Detached, the unit-wide flag decides again.
    root->RemoveChild(cdata.get());
    EXPECT_EQ(cdata->GetText(), "a b");
    // Bytes above 127 are no blanks; control characters are.
    auto odd = doc->CreateComment(std::string("\x01\xA0x\xA0\x1F", 5));
    // The five bytes are 01, A0, x, A0, 1F. The first and last are cut, and the A0 bytes stop the
    // trimming on each side.
    EXPECT_EQ(odd->GetText(), "\xA0x\xA0");
    // SetText stores the text as it is.
    odd->SetText(" y ");
    // GetText would trim this to "y", so the raw data is read instead.
    EXPECT_EQ(static_cast<TXmlComment*>(NodeOf(odd.get()))->Data(), " y ");
}

TEST_F(CharacterDataTest, TextHoldsTypedValues) {
    auto text = root->AppendNewText("");
    text->SetTypedValue(Variant(int32_t(42)));
    EXPECT_EQ(text->GetText(), "42");
    EXPECT_EQ(text->GetDataType(), kVarInteger);
    EXPECT_EQ(text->GetTypedValue().ToInt32(), 42);
    text->SetText("7");
    EXPECT_EQ(text->GetDataType(), kVarString);
    auto empty = MakeRef<TXmlText>(table.get(), Variant());
    EXPECT_EQ(empty->GetDataType(), kVarEmpty);
    auto date = MakeRef<TXmlText>(table.get(), Variant::Date(45000.25));
    // The clone carries the typed value rather than its text, so the date type and the fraction
    // survive.
    auto copy = date->CloneNode(false);
    EXPECT_EQ(copy->GetDataType(), kVarDate);
    EXPECT_EQ(copy->GetTypedValue().ToDouble(), 45000.25);
}

TEST_F(CharacterDataTest, FixedNamesIgnoreNewIds) {
    const int32_t other = table->GetNameID("other");
    RefPtr<IXmlNode> nodes[] = {doc->CreateTextNode("t"), doc->CreateCDATASection("c"),
                                doc->CreateComment("m")};
    const char* names[] = {"#text", "#cdata-section", "#comment"};
    for (int i = 0; i < 3; ++i) {
        NodeOf(nodes[i].get())->SetNodeNameID(other);
        EXPECT_EQ(nodes[i]->GetNodeName(), names[i]);
        // The loop index doubles as the expected fixed ID: 0 for text, 1 for CDATA, 2 for
        // comments. The order of the array therefore matters.
        EXPECT_EQ(nodes[i]->GetNodeNameID(), i);
    }
    auto pi = doc->CreateProcessingInstruction("target", "data");
    NodeOf(pi.get())->SetNodeNameID(other);
    EXPECT_EQ(pi->GetNodeName(), "other");
    EXPECT_EQ(pi->GetNodeType(), kProcessingInstructionNode);
    EXPECT_EQ(pi->GetText(), "data");
}

TEST_F(CharacterDataTest, CloneCopiesOwnFieldsOnly) {
    auto pi = root->AppendNewProcessingInstruction("xml", "");
    pi->SetAttribute("version", "1.0");
    auto copy = pi->CloneNode(true);
    EXPECT_EQ(copy->GetNodeNameID(), kXmlNameID);
    // Even a deep clone leaves the attributes behind.
    EXPECT_EQ(copy->GetAttributeCount(), 0);
    EXPECT_EQ(copy->GetText(), "");
    EXPECT_EQ(copy->GetParentNode(), nullptr);
    auto cdata = root->AppendNewCDATASection(" d ");
    EXPECT_EQ(static_cast<TXmlCDATASection*>(NodeOf(cdata->CloneNode(false).get()))->Data(), " d ");
    auto comment = root->AppendNewComment("c");
    EXPECT_EQ(comment->CloneNode(true)->GetNodeType(), kCommentNode);
}

TEST_F(CharacterDataTest, AsAnswersOwnKindOnly) {
    auto cdata = doc->CreateCDATASection("c");
    EXPECT_EQ(cdata->AsText(), nullptr);
    EXPECT_EQ(cdata->AsComment(), nullptr);
    // NodeOf reduces both interface pointers to the object behind them, so this compares identity,
    // not content.
    EXPECT_EQ(NodeOf(cdata->AsCDATASection().get()), NodeOf(cdata.get()));
    auto text = doc->CreateTextNode("t");
    EXPECT_EQ(NodeOf(text->AsText().get()), NodeOf(text.get()));
    EXPECT_EQ(text->AsCDATASection(), nullptr);
    auto comment = doc->CreateComment("m");
    EXPECT_EQ(NodeOf(comment->AsComment().get()), NodeOf(comment.get()));
    EXPECT_EQ(comment->AsElement(), nullptr);
}
