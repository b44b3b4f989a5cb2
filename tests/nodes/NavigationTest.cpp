/*
 * Pins down name checks, child lookups, selection and path values on small trees. The first tests
 * compare IsXmlName and the per-byte tests with expected answers; the rest share a fixture whose
 * new document, root and name table they build on. A lookup by child name takes the first child of
 * that name whatever its kind, while selection and path reads look for elements. Two tests use
 * name IDs to see whether a call added a name, which works because new names get consecutive IDs.
 */
#include "lattica/Lattica.h"
#include "lattica/platform/CodePage.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace lattica {
namespace {

using testing::StrEq;
using testing::ThrowsMessage;

const std::string kNotSupported = "Данная возможность не поддерживается Lattica";

// ---- Name characters ----------------------------------------------------------------------

struct NameCase {
    // A view carries its own length, so one case can hold a zero byte. Taken as a C string that
    // case would end after "a" and count as a name.
    std::string_view text;
    bool isName;
};

// clang-format off
constexpr NameCase kNameCases[] = {
    {"_a.b-c:d", true},
    {"a", true},
    {"_", true},
    {"x1", true},
    {"A-.:_9", true},
    {"\xC0\xFF", true},   // Cyrillic letters of the code page
    {"\xA8\xB8", true},   // Yo and yo
    {"-a", false},
    {"a b", false},
    {"", false},
    {"1x", false},
    {".a", false},
    {":a", false},
    {"a/b", false},
    {std::string_view("a\0", 2), false},
    {"a\xBB", false},     // a guillemet is no letter
    {"\x96", false},      // a dash
};
// clang-format on

TEST(NameChars, IsXmlNameTable) {
    for (const auto& c : kNameCases) {
        // Some cases hold a zero byte or bytes above 127, which PrintToString escapes so that the
        // trace stays readable.
        SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
        EXPECT_EQ(IsXmlName(c.text), c.isName);
    }
}

TEST(NameChars, FollowTheLetterTests) {
    // The counter is an int because an unsigned char would wrap from 255 to 0 and the loop would
    // not end.
    for (int i = 0; i < 256; ++i) {
        SCOPED_TRACE(i);
        const auto c = static_cast<unsigned char>(i);
        // Digits, '-', '.' and ':' are missing here on purpose: they may continue a name but not
        // start one, so "x1" is a name and "1x" is not.
        EXPECT_EQ(IsNameStartChar(c), c == '_' || IsCharAlpha(c));
        EXPECT_EQ(IsNameChar(c),
                  c == '-' || c == '.' || c == ':' || c == '_' || IsCharAlphaNumeric(c));
    }
}

// ---- Child lookups ------------------------------------------------------------------------

class Navigation : public testing::Test {
protected:
    // The order of these members matters: root_ and table_ are initialised from doc_, so it has to
    // be declared first.
    RefPtr<IXmlDocument> doc_ = NewXmlDocument("root");
    RefPtr<IXmlElement> root_ = doc_->GetDocumentElement();
    RefPtr<IXmlNameTable> table_ = doc_->GetNameTable();
};

TEST_F(Navigation, GetChildElementTextAnswersDefaultAndInterns) {
    // Interning a new name marks the end of the table, so the next new name gets before + 1. Both
    // probe names must be new to the table for this to hold, so keep them unique to this test.
    const int32_t before = table_->GetNameID("nav_probe_before");
    EXPECT_EQ(root_->GetChildElementText("nav_probe_missing", "dflt"), "dflt");
    EXPECT_EQ(table_->GetNameByID(before + 1), "nav_probe_missing");
    EXPECT_EQ(root_->GetChildElementText(before + 1, "d2"), "d2");
}

TEST_F(Navigation, FirstChildLookupIgnoresTheKindWhileSelectionWantsElements) {
    // The instruction comes first, so the two kinds of lookup part here: those by child name stop
    // at it, while SelectSingleNode passes over it to the element behind.
    root_->AppendNewProcessingInstruction("x", "pi text");
    root_->AppendNewElement("x")->SetText("element text");
    EXPECT_EQ(root_->GetChildElementText("x", ""), "pi text");
    EXPECT_EQ(root_->RequireChildElement("x")->GetNodeType(), kProcessingInstructionNode);
    auto selected = root_->SelectSingleNode("x");
    ASSERT_NE(selected, nullptr);
    EXPECT_EQ(selected->GetNodeType(), kElementNode);
    EXPECT_EQ(selected->GetText(), "element text");
    EXPECT_EQ(root_->SelectNodes("x")->GetCount(), 1);
}

TEST_F(Navigation, TextNameFindsFirstTextChild) {
    root_->AppendNewElement("a");
    root_->AppendNewText("first");
    root_->AppendNewText("second");
    EXPECT_EQ(root_->GetChildElementText("#text", ""), "first");
    // ID 0 is the fixed ID of "#text", so this is the same lookup as the one above, made by ID.
    EXPECT_EQ(root_->GetChildElementText(0, ""), "first");
}

TEST_F(Navigation, SetChildElementTextAppendsOrChangesTheFirst) {
    root_->SetChildElementText("a", "one");
    ASSERT_EQ(root_->GetChildNodes()->GetCount(), 1);
    EXPECT_EQ(root_->GetChildElementText("a", ""), "one");
    auto second = root_->AppendNewElement("a");
    second->SetText("two");
    // Two children are named "a" by now. The call changes the first and adds none, so the count
    // stays at 2 and second keeps its text.
    root_->SetChildElementText(table_->GetNameID("a"), "changed");
    ASSERT_EQ(root_->GetChildNodes()->GetCount(), 2);
    EXPECT_EQ(root_->GetChildNodes()->GetItem(0)->GetText(), "changed");
    EXPECT_EQ(second->GetText(), "two");
    auto child = root_->GetChildNodes()->GetItem(0);
    EXPECT_EQ(child->GetParentNode(), RefPtr<IXmlNode>(root_));
    EXPECT_EQ(child->GetNameTable(), table_);
}

TEST_F(Navigation, RequireChildElementRaisesWithTheName) {
    EXPECT_THAT([&] { root_->RequireChildElement("a"); },
                ThrowsMessage<Exception>(StrEq("Ошибка: не найден дочерний элемент \"a\".")));
    // -1 is the ID of the empty name, so the message quotes an empty string.
    EXPECT_THAT([&] { root_->RequireChildElement(-1); },
                ThrowsMessage<Exception>(StrEq("Ошибка: не найден дочерний элемент \"\".")));
    auto a = root_->AppendNewElement("a");
    EXPECT_EQ(root_->RequireChildElement("a"), RefPtr<IXmlNode>(a));
}

TEST_F(Navigation, RequireOnLeafWithoutChildList) {
    auto text = doc_->CreateTextNode("t");
    // A node without children answers like one whose children do not match: requiring a child
    // raises, asking for text gives the default.
    EXPECT_THROW(text->RequireChildElement("a"), Exception);
    EXPECT_EQ(text->GetChildElementText("a", "d"), "d");
}

TEST_F(Navigation, ObtainChildElementAppendsOnce) {
    auto first = root_->ObtainChildElement("a");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->GetNodeName(), "a");
    EXPECT_EQ(first->GetParentNode(), RefPtr<IXmlNode>(root_));
    // The first call created the element; asking again, by name or by ID, must answer that same
    // node, so the count stays at 1.
    EXPECT_EQ(root_->ObtainChildElement("a"), first);
    EXPECT_EQ(root_->ObtainChildElement(table_->GetNameID("a")), first);
    EXPECT_EQ(root_->GetChildNodes()->GetCount(), 1);
}

// ---- Selection ----------------------------------------------------------------------------

TEST_F(Navigation, SelectNodesAnswersEveryElementOfThatName) {
    auto i1 = root_->AppendNewElement("item");
    root_->AppendNewElement("other");
    root_->AppendNewText("item");
    auto i2 = root_->AppendNewElement("item");
    // The text node's content is "item" but its name is "#text", so two nodes match, in document
    // order.
    auto list = root_->SelectNodes("item");
    ASSERT_EQ(list->GetCount(), 2);
    EXPECT_EQ(list->GetItem(0), RefPtr<IXmlNode>(i1));
    EXPECT_EQ(list->GetItem(1), RefPtr<IXmlNode>(i2));
    EXPECT_EQ(i1->GetParentNode(), RefPtr<IXmlNode>(root_));
    EXPECT_EQ(i2->GetParentNode(), RefPtr<IXmlNode>(root_));
    // The result holds its items: they survive removal from the tree.
    root_->RemoveAllChildren();
    EXPECT_EQ(list->GetItem(1)->GetNodeName(), "item");
    EXPECT_EQ(root_->SelectNodes("item")->GetCount(), 0);
    EXPECT_EQ(root_->SelectSingleNode("item"), nullptr);
}

TEST_F(Navigation, SelectionRefusesAnythingButAName) {
    // "@a" and "" are refused here although GetPathValue accepts both forms; selection takes a
    // plain name and nothing else.
    for (std::string_view expression : {"a/b", "1x", "", "a b", "@a", "*", "../a"}) {
        SCOPED_TRACE(expression);
        EXPECT_THAT([&] { root_->SelectNodes(expression); },
                    ThrowsMessage<Exception>(StrEq(kNotSupported)));
        EXPECT_THAT([&] { root_->SelectSingleNode(expression); },
                    ThrowsMessage<Exception>(StrEq(kNotSupported)));
    }
}

// ---- FindChildByAttribute ----------------------------------------------------------------

TEST_F(Navigation, FindChildByAttributeComparesValues) {
    auto textX = root_->AppendNewElement("item");
    textX->SetAttribute("id", "x");
    auto noId = root_->AppendNewElement("item");
    auto other = root_->AppendNewElement("other");
    other->SetAttribute("id", "7");
    auto seven = root_->AppendNewElement("item");
    seven->SetAttribute("id", "7");
    auto intSeven = root_->AppendNewElement("item");
    intSeven->SetIntAttribute("id", 7);

    // Both seven, with the string "7", and intSeven, with the integer 7, carry this id. The answer
    // is seven, so an integer matches equal text and the first match in child order wins.
    EXPECT_EQ(root_->FindChildByAttribute("item", "id", Variant(7)), seven);
    EXPECT_EQ(root_->FindChildByAttribute("item", "id", Variant("x")), textX);
    EXPECT_EQ(root_->FindChildByAttribute("item", "id", Variant(8)), nullptr);
    EXPECT_EQ(root_->FindChildByAttribute("other", "id", Variant("7")), other);
    // An empty Variant does not stand for a missing attribute: noId has no id and still is not
    // found.
    EXPECT_EQ(root_->FindChildByAttribute("item", "id", Variant()), nullptr);
    EXPECT_EQ(root_->FindChildByAttribute("item", "none", Variant(7)), nullptr);
}

TEST_F(Navigation, FindChildByAttributeWithoutChildrenInternsNothing) {
    auto leaf = doc_->CreateElement("leaf");
    const int32_t before = table_->GetNameID("find_probe_before");
    // Had the call interned its two names, "find_probe_after" would get before + 3 instead of
    // before + 1.
    EXPECT_EQ(leaf->FindChildByAttribute("find_probe_e", "find_probe_a", Variant(1)), nullptr);
    EXPECT_EQ(table_->GetNameID("find_probe_after"), before + 1);
}

// ---- Path values --------------------------------------------------------------------------

TEST_F(Navigation, GetPathValueOfEachForm) {
    root_->SetText("own");
    EXPECT_EQ(root_->GetPathValue("").ToString(), "own");
    Variant missing = root_->GetPathValue("@id");
    // A missing attribute or child gives an empty string value, not an empty Variant, so callers
    // can use ToString at once.
    EXPECT_EQ(missing.Type(), kVarString);
    EXPECT_EQ(missing.ToString(), "");
    root_->SetIntAttribute("id", 4);
    Variant attr = root_->GetPathValue("@id");
    EXPECT_EQ(attr.Type(), kVarInteger);
    EXPECT_EQ(attr.ToInt32(), 4);
    Variant noChild = root_->GetPathValue("child");
    EXPECT_EQ(noChild.Type(), kVarString);
    EXPECT_EQ(noChild.ToString(), "");
    // An instruction of the same name stands before both elements. The path answers 2.5 as a
    // double, so it skips the instruction and stops at the first element.
    root_->AppendNewProcessingInstruction("child", "pi");
    root_->AppendNewElement("child")->SetTypedValue(Variant(2.5));
    root_->AppendNewElement("child")->SetText("second");
    Variant child = root_->GetPathValue("child");
    EXPECT_EQ(child.Type(), kVarDouble);
    EXPECT_EQ(child.ToDouble(), 2.5);
    EXPECT_THAT([&] { root_->GetPathValue("a/b"); },
                ThrowsMessage<Exception>(StrEq(kNotSupported)));
}

TEST_F(Navigation, SetPathValueOfEachForm) {
    root_->SetPathValue("@n", Variant(5));
    EXPECT_EQ(root_->GetAttributeType("n"), kVarInteger);
    root_->SetPathValue("child", Variant(5));
    ASSERT_EQ(root_->GetChildNodes()->GetCount(), 1);
    auto child = root_->GetChildNodes()->GetItem(0);
    EXPECT_EQ(child->GetNodeName(), "child");
    EXPECT_EQ(child->GetDataType(), kVarInteger);
    // The second write finds the child made by the first and replaces its value, so the count
    // stays at 1 and the reference held in child sees "six".
    root_->SetPathValue("child", Variant("six"));
    EXPECT_EQ(root_->GetChildNodes()->GetCount(), 1);
    EXPECT_EQ(child->GetText(), "six");
    auto leaf = doc_->CreateElement("leaf");
    leaf->SetPathValue("", Variant(7));
    EXPECT_EQ(leaf->GetTypedValue().ToInt32(), 7);
    EXPECT_THAT([&] { root_->SetPathValue("a b", Variant(1)); },
                ThrowsMessage<Exception>(StrEq(kNotSupported)));
    // The refused path must not have added a child before raising.
    EXPECT_EQ(root_->GetChildNodes()->GetCount(), 1);
}

} // namespace
} // namespace lattica
