/*
 * Checks how an element combines a stored typed value with its child nodes. While there are
 * children, reading gathers their text and hides the stored value; without children, the stored
 * value answers. The setters differ in what they remove: SetText and SetTypedValue clear all
 * children, while SetTextAsCDATA and SetBinaryText replace only the text and CDATA ones. Cloning
 * is checked for what it copies and for what it leaves behind.
 */
#include "lattica/nodes/Element.h"

#include "lattica/nodes/CharacterData.h"
#include "lattica/nodes/Document.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace lattica;

namespace {

struct ElementTest : testing::Test {
    RefPtr<TXmlNameTable> table = MakeRef<TXmlNameTable>(TXmlNameTable::kDefaultBucketCount);
    // The document stays empty and mainly makes nodes that share the table; the element below has
    // no parent until a test attaches it.
    RefPtr<IXmlDocument> doc = NewXmlDocument("", "1.0", "", table.get());
    RefPtr<IXmlElement> e = doc->CreateElement("e");
};

// Type and data of each child, as "type:text".
std::vector<std::string> Children(IXmlNode* node) {
    std::vector<std::string> out;
    for (TXmlNode* child : *NodeOf(node)->GetChildNodeList()) {
        // CDATA is read raw, because its GetText trims blanks while whitespace is not preserved.
        std::string data = child->NodeType() == kCDATASectionNode
                               ? static_cast<TXmlCDATASection*>(child)->Data()
                               : child->GetText();
        out.push_back(std::to_string(child->NodeType()) + ":" + data);
    }
    return out;
}

} // namespace

TEST_F(ElementTest, NewElementIsEmpty) {
    EXPECT_EQ(e->GetText(), "");
    EXPECT_TRUE(e->GetTypedValue().IsEmpty());
    // The type reads as string although the typed value itself is empty.
    EXPECT_EQ(e->GetDataType(), kVarString);
    EXPECT_EQ(e->GetNodeType(), kElementNode);
    EXPECT_EQ(e->GetNodeName(), "e");
    // The child list is created only when needed, so a new element has none.
    EXPECT_EQ(NodeOf(e.get())->ChildListObject(), nullptr);
    EXPECT_EQ(NodeOf(e->AsElement().get()), NodeOf(e.get()));
}

TEST_F(ElementTest, StoresTypedValue) {
    e->SetTypedValue(Variant(int32_t(5)));
    EXPECT_EQ(e->GetDataType(), kVarInteger);
    EXPECT_EQ(e->GetText(), "5");
    EXPECT_EQ(e->GetTypedValue().Type(), kVarInteger);
    EXPECT_EQ(e->GetTypedValue().ToInt32(), 5);
}

TEST_F(ElementTest, ChildrenTakePrecedenceOverStoredValue) {
    e->SetText("v");
    auto c = e->AppendNewElement("c");
    c->SetText("c");
    // The stored "v" is hidden, not overwritten: it comes back once the child is removed.
    EXPECT_EQ(e->GetText(), "c");
    EXPECT_EQ(e->GetDataType(), kVarString);
    EXPECT_EQ(e->GetTypedValue().StringView(), "c");
    e->RemoveChild(c.get());
    EXPECT_EQ(e->GetText(), "v");
    // An existing but empty list counts as no children.
    EXPECT_NE(NodeOf(e.get())->ChildListObject(), nullptr);
    EXPECT_EQ(e->GetTypedValue().StringView(), "v");
    // SetText drops every child, whatever its kind.
    e->AppendNewElement("a");
    e->AppendNewComment("z");
    e->AppendNewElement("b");
    e->SetText("x");
    EXPECT_EQ(e->GetChildNodes()->GetCount(), 0);
    EXPECT_EQ(e->GetText(), "x");
    e->AppendNewText("t");
    // A typed value clears the children just as SetText does; otherwise the text node would go on
    // hiding it.
    e->SetTypedValue(Variant(1.5));
    EXPECT_EQ(e->GetChildNodes()->GetCount(), 0);
    EXPECT_EQ(e->GetDataType(), kVarDouble);
}

TEST_F(ElementTest, GathersTextOfMixedContent) {
    e->AppendNewText("a");
    e->AppendNewComment("z");
    e->AppendNewProcessingInstruction("pi", "p");
    auto b = e->AppendNewElement("b");
    b->AppendNewText("b1");
    b->AppendNewElement("deeper")->SetTypedValue(Variant(int32_t(2)));
    e->AppendNewText("");
    e->AppendNewCDATASection("c");
    e->AppendNewElement("empty");
    // Non-empty parts are joined by single spaces: "a", then "b1 2" from the nested element, then
    // "c". The comment, the processing instruction, the empty text and the empty element add
    // neither text nor a space.
    EXPECT_EQ(e->GetText(), "a b1 2 c");
}

TEST_F(ElementTest, SetTextAsCDATASplitsAtTerminators) {
    struct Case {
        const char* text;
        std::vector<std::string> sections;
    };
    // A CDATA section can't contain its own terminator, so the text is cut after the first bracket
    // of each "]]>". "x]]>]]>y" becomes "x]", "]>]" and "]>y", which join to the original again.
    // An empty text still makes one empty section.
    const Case cases[] = {
        {"x]]>]]>y", {"x]", "]>]", "]>y"}},
        {"a]]>b", {"a]", "]>b"}},
        {"]]>", {"]", "]>"}},
        {"", {""}},
        {"plain ]] > text", {"plain ]] > text"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto el = doc->CreateElement("el");
        el->SetText("stored");
        el->AppendNewText("old text");
        el->AppendNewElement("kept");
        el->AppendNewCDATASection("old cdata");
        el->AppendNewComment("note");
        el->SetTextAsCDATA(c.text);
        // The child element and the comment stay in front, the old text and CDATA are gone, and
        // the new sections follow at the end.
        std::vector<std::string> expected = {"1:", "8:note"};
        std::string joined;
        for (const std::string& s : c.sections) {
            expected.push_back("4:" + s);
            joined += s;
        }
        EXPECT_EQ(Children(el.get()), expected);
        EXPECT_EQ(joined, c.text);
        // The value stored before the children were added is left alone, only hidden by them.
        EXPECT_EQ(static_cast<TXmlElement*>(NodeOf(el.get()))->Value().StringView(), "stored");
    }
}

TEST_F(ElementTest, BinaryTextRoundTrips) {
    e->AppendNewText("old");
    e->AppendNewElement("kept");
    e->SetBinaryText("abc", 3, 0);
    // The bytes are kept as Base64 in a new text node: "abc" gives "YWJj". The old text is
    // replaced and the child element stays.
    EXPECT_THAT(Children(e.get()), testing::ElementsAre("1:", "3:YWJj"));
    EXPECT_EQ(e->GetBinaryText(), "abc");
    // The explicit length keeps the leading zero byte, which would otherwise end the string at
    // once. This covers bytes that plain text could not carry.
    const std::string bytes("\0\xFF\x80zz", 5);
    auto f = doc->CreateElement("f");
    f->SetBinaryText(bytes.data(), int32_t(bytes.size()), 4);
    EXPECT_EQ(f->GetBinaryText(), bytes);
}

TEST_F(ElementTest, ShallowCloneCopiesAttributesOnly) {
    e->SetAttribute("a", "1");
    e->SetIntAttribute("b", 2);
    e->AppendNewElement("child");
    auto copy = e->CloneNode(false);
    EXPECT_EQ(copy->GetAttributeCount(), 2);
    EXPECT_EQ(copy->GetAttributeName(0), "a");
    EXPECT_EQ(copy->GetAttributeType("b"), kVarInteger);
    // The source's child is not copied, and no empty list is made for it either.
    EXPECT_EQ(NodeOf(copy.get())->ChildListObject(), nullptr);
    EXPECT_EQ(copy->GetParentNode(), nullptr);
    // Changing the copy must not reach the source, so the attributes can't be shared.
    copy->SetAttribute("a", "changed");
    EXPECT_EQ(e->GetAttribute("a", ""), "1");
}

TEST_F(ElementTest, DeepCloneSharesNothing) {
    // Attaching the source first gives meaning to the later check that the copy has no parent.
    doc->AppendChild(e.get());
    e->SetText("only value");
    // Even a deep clone leaves out the stored value, so an element holding nothing else comes out
    // empty.
    EXPECT_EQ(e->CloneNode(true)->GetText(), "");
    e->AppendNewText("t");
    auto c = e->AppendNewElement("c");
    c->SetAttribute("x", "y");
    c->AppendNewCDATASection("cd");
    c->AppendNewComment("co");
    auto copy = e->CloneNode(true);
    EXPECT_EQ(copy->GetParentNode(), nullptr);
    // The comment is cloned but adds no text, hence "t cd"; the child count checked below shows
    // that it is there.
    EXPECT_EQ(copy->GetText(), "t cd");
    ASSERT_EQ(copy->GetChildNodes()->GetCount(), 2);
    auto cc = copy->GetChildNodes()->GetItem(1);
    EXPECT_NE(NodeOf(cc.get()), NodeOf(c.get()));
    EXPECT_EQ(NodeOf(cc->GetParentNode().get()), NodeOf(copy.get()));
    EXPECT_EQ(cc->GetAttribute("x", ""), "y");
    EXPECT_EQ(cc->GetChildNodes()->GetCount(), 2);
    EXPECT_NE(NodeOf(cc->GetChildNodes()->GetItem(0).get()),
              NodeOf(c->GetChildNodes()->GetItem(0).get()));
    // The copy's stored values are empty too.
    EXPECT_EQ(static_cast<TXmlElement*>(NodeOf(copy.get()))->Value().Type(), kVarEmpty);
}
