/*
 * Exercises the attribute interface of nodes: order and storage, lookup by name and by name ID,
 * typed setters and readers, and error messages. Each test starts from a new document whose root
 * element, e_, receives the attributes. Many tests write with one setter and read with another,
 * which shows both the type that is stored and the conversion each reader applies. Names become
 * IDs in the document's name table, so the forms that take an ID need one obtained from that same
 * table. Messages are mostly compared in full, so a change of wording in the library has to be
 * repeated here.
 */
#include "tests/platform/SeparatorScope.h"

#include "lattica/Lattica.h"
#include "lattica/nodes/Node.h"
#include "lattica/platform/Conversions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace lattica {
namespace {

// prefix + number, built by appending: g++ 12 -O3 reports a false -Wrestrict overlap in
// operator+(const char*, std::string&&).
std::string Numbered(const char* prefix, int number) {
    std::string text(prefix);
    text += std::to_string(number);
    return text;
}

using testing::StrEq;
using testing::ThrowsMessage;

// Members are initialised in the order they are declared, so doc_ has to stay ahead of e_, which
// is taken from it.
class Attributes : public testing::Test {
protected:
    RefPtr<IXmlDocument> doc_ = NewXmlDocument("root");
    RefPtr<IXmlElement> e_ = doc_->GetDocumentElement();

    // Reads the names by position, so comparing the result checks order, count and the absence of
    // gaps together.
    std::vector<std::string> Names() {
        std::vector<std::string> names;
        for (int32_t i = 0; i < e_->GetAttributeCount(); ++i)
            names.push_back(e_->GetAttributeName(i));
        return names;
    }
};

TEST_F(Attributes, KeepOrderOfFirstSetAndCloseGapsOnRemove) {
    e_->SetAttribute("b", "1");
    e_->SetAttribute("a", "2");
    e_->SetAttribute("c", "3");
    // Setting "a" again changes its value but keeps its place between "b" and "c".
    e_->SetAttribute("a", "4");
    EXPECT_THAT(Names(), testing::ElementsAre("b", "a", "c"));
    EXPECT_EQ(e_->GetAttribute("a", ""), "4");
    e_->RemoveAttribute("a");
    EXPECT_THAT(Names(), testing::ElementsAre("b", "c"));
    EXPECT_EQ(e_->GetAttribute("c", ""), "3");
    EXPECT_FALSE(e_->HasAttribute("a"));
    // Removing a name that is not there does nothing and raises nothing.
    e_->RemoveAttribute("missing");
    EXPECT_EQ(e_->GetAttributeCount(), 2);
    const int32_t cId = doc_->GetNameTable()->GetNameID("c");
    // After "a" is gone, "c" has moved from position 2 to 1, and its ID must have moved with it.
    EXPECT_EQ(e_->GetAttributeNameID(1), cId);
    e_->RemoveAttribute(cId);
    EXPECT_THAT(Names(), testing::ElementsAre("b"));
}

TEST_F(Attributes, RemoveAllThenReuse) {
    for (const char* name : {"a", "b", "c", "d", "e", "f"})
        e_->SetAttribute(name, name);
    e_->RemoveAllAttributes();
    EXPECT_EQ(e_->GetAttributeCount(), 0);
    EXPECT_FALSE(e_->HasAttribute("a"));
    // The first attribute set after clearing must land at position 0 with its own type, with
    // nothing left over from the six before it.
    e_->SetIntAttribute("z", 1);
    EXPECT_THAT(Names(), testing::ElementsAre("z"));
    EXPECT_EQ(e_->GetAttributeType("z"), kVarInteger);
}

TEST_F(Attributes, StorageGrowsInStepsAndNeverShrinks) {
    // Reaches behind the interface to the node's array, because capacity is not visible through
    // IXmlElement. The reference is taken once and read after each change.
    const TXmlAttrArray& attrs = NodeOf(e_.get())->Attrs();
    for (int i = 0; i < 13; ++i)
        e_->SetIntAttribute(Numbered("g", i), i);
    // Thirteen attributes end up in room for 28, so growth reserves spare slots and does not
    // proceed one at a time.
    EXPECT_EQ(attrs.Capacity(), 28);
    e_->RemoveAttribute("g0");
    e_->RemoveAllAttributes();
    // Removing one attribute or all of them keeps the storage, so refilling the node needs no new
    // allocation.
    EXPECT_EQ(attrs.Capacity(), 28);
    e_->SetIntAttribute("g0", 0);
    EXPECT_EQ(attrs.Count(), 1);
    EXPECT_EQ(attrs.Capacity(), 28);
}

TEST_F(Attributes, ManyAttributesStayDistinct) {
    for (int i = 0; i < 200; ++i)
        e_->SetIntAttribute(Numbered("n", i), i);
    // Overwrites every second value with its negative, which must neither add attributes nor
    // disturb their neighbours.
    for (int i = 0; i < 200; i += 2)
        e_->SetIntAttribute(Numbered("n", i), -i);
    ASSERT_EQ(e_->GetAttributeCount(), 200);
    for (int i = 0; i < 200; ++i) {
        EXPECT_EQ(e_->GetAttributeName(i), Numbered("n", i));
        // Attribute n4 must read -4 and n5 must read 5. The default 999 lies outside the stored
        // range, so a failed lookup cannot pass for a value.
        EXPECT_EQ(e_->GetIntAttribute(Numbered("n", i), 999), i % 2 ? i : -i);
    }
}

// Sizes around the capacity from which a node indexes its attributes by name ID: every
// operation must answer the same on both sides of it.
TEST_F(Attributes, IndexedAndScannedAgree) {
    // Takes a small count, the counts just below, at and above the threshold, and a large one.
    for (const int count : {3, TXmlAttrArray::kIndexedFrom - 1, TXmlAttrArray::kIndexedFrom,
                            TXmlAttrArray::kIndexedFrom + 5, 300}) {
        SCOPED_TRACE(count);
        auto e = doc_->CreateElement("e");
        for (int i = 0; i < count; ++i)
            e->SetIntAttribute(Numbered("k", i), i);
        e->SetIntAttribute("k0", -1); // replaced in place
        ASSERT_EQ(e->GetAttributeCount(), count);
        EXPECT_EQ(e->GetAttributeName(0), "k0");
        EXPECT_EQ(e->GetIntAttribute("k0", 999), -1);
        EXPECT_FALSE(e->HasAttribute("absent"));

        // Removing one moves the later ones forward; all are still found.
        e->RemoveAttribute(Numbered("k", count / 2));
        // For a count of 3 the removed name is k1, which leaves k0 and k2.
        ASSERT_EQ(e->GetAttributeCount(), count - 1);
        EXPECT_FALSE(e->HasAttribute(Numbered("k", count / 2)));
        // Starts at 1 because k0 now holds -1 and no longer its own number.
        for (int i = 1; i < count; ++i) {
            if (i != count / 2) {
                EXPECT_EQ(e->GetIntAttribute(Numbered("k", i), 999), i) << i;
            }
        }

        // A copy, and a copy moved into a document with a table of its own, which gives
        // the attributes other IDs.
        auto copy = e->CloneNode(false);
        auto other = NewXmlDocument("other", "1.0", {}, NewXmlNameTable().get());
        // Interning an unrelated name first pushes the later IDs out of step with the source
        // table. Otherwise both tables might hand out equal IDs, and an index that was not rebuilt
        // after the move would go unnoticed.
        other->GetNameTable()->GetNameID("shifts every ID");
        auto moved = e->CloneNode(false);
        other->GetDocumentElement()->AppendChild(moved.get());
        // Both copies must find the attributes by name, whichever table their IDs come from.
        for (IXmlNode* node : {copy.get(), moved.get()}) {
            for (int i = 1; i < count; ++i) {
                if (i != count / 2) {
                    EXPECT_EQ(node->GetIntAttribute(Numbered("k", i), 999), i) << i;
                }
            }
        }

        e->RemoveAllAttributes();
        // An index entry that outlived the removal would still report the name here.
        EXPECT_FALSE(e->HasAttribute("k1"));
        e->SetIntAttribute("k1", 7);
        // Checks the reused slot through its ID as well as by value, since both must describe the
        // new attribute.
        EXPECT_EQ(e->GetAttributeNameID(0), doc_->GetNameTable()->GetNameID("k1"));
        EXPECT_EQ(e->GetIntAttribute("k1", 999), 7);
    }
}

// The parser's duplicate test: a repeated name replaces the value at the first position,
// for few attributes and for many.
TEST_F(Attributes, ParserRepeatsReplaceTheFirst) {
    // XML forbids a repeated attribute, but this parser accepts it. With a count of 2 the text
    // lists p0, p1 and p0 again, and two attributes remain, with p0 first and holding "last".
    for (const int count : {2, 200}) {
        SCOPED_TRACE(count);
        std::string text = "<e";
        for (int i = 0; i < count; ++i)
            text += " " + Numbered("p", i) + "=\"v\"";
        text += " p0=\"last\"/>";
        auto doc = NewXmlDocument();
        doc->LoadXML(text);
        auto e = doc->GetDocumentElement();
        ASSERT_EQ(e->GetAttributeCount(), count);
        EXPECT_EQ(e->GetAttributeName(0), "p0");
        EXPECT_EQ(e->GetAttribute("p0", ""), "last");
        // The last distinct name must keep its own value, so the repeat may not overwrite the
        // wrong entry.
        EXPECT_EQ(e->GetAttribute(Numbered("p", count - 1), ""), "v");
    }
}

// A missing attribute reports the string type and raises nothing. Hex values are stored as text,
// while a variant keeps whatever type it came with, null included.
TEST_F(Attributes, TypeCodeOfEachSetter) {
    struct Case {
        std::string_view name;
        std::function<void(IXmlNode&)> set;
        uint16_t type;
    };
    const Case cases[] = {
        {"Missing", [](IXmlNode&) {}, kVarString},
        {"Int", [](IXmlNode& n) { n.SetIntAttribute("x", 1); }, kVarInteger},
        {"Bool", [](IXmlNode& n) { n.SetBoolAttribute("x", true); }, kVarBoolean},
        {"Float", [](IXmlNode& n) { n.SetFloatAttribute("x", 1.5); }, kVarDouble},
        {"DateTime", [](IXmlNode& n) { n.SetDateTimeAttribute("x", 45000.5); }, kVarDate},
        {"Text", [](IXmlNode& n) { n.SetAttribute("x", "t"); }, kVarString},
        {"Hex", [](IXmlNode& n) { n.SetHexAttribute("x", 10, 2); }, kVarString},
        {"Variant", [](IXmlNode& n) { n.SetVariantAttribute("x", Variant::Int64(7)); }, kVarInt64},
        {"Null", [](IXmlNode& n) { n.SetVariantAttribute("x", Variant::Null()); }, kVarNull},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new element for each case, so that the "Missing" row is really missing and no earlier
        // type carries over.
        auto e = doc_->CreateElement("e");
        c.set(*e);
        EXPECT_EQ(e->GetAttributeType("x"), c.type);
        const int32_t id = doc_->GetNameTable()->GetNameID("x");
        EXPECT_EQ(e->GetAttributeType(id), c.type);
    }
}

TEST_F(Attributes, SettersStoreExactValues) {
    e_->SetBoolAttribute("t", true);
    e_->SetBoolAttribute("f", false);
    e_->SetIntAttribute("i", -7);
    e_->SetFloatAttribute("d", 2.5);
    e_->SetDateTimeAttribute("dt", 45000.25);
    // True is stored as -1 and not as 1, which a plain conversion to bool would not reveal.
    EXPECT_TRUE(e_->GetVariantAttribute("t", Variant()).SameValue(Variant::BooleanRaw(-1)));
    EXPECT_TRUE(e_->GetVariantAttribute("f", Variant()).SameValue(Variant::BooleanRaw(0)));
    EXPECT_EQ(e_->GetVariantAttribute("i", Variant()).ToInt32(), -7);
    EXPECT_EQ(e_->GetVariantAttribute("d", Variant()).ToDouble(), 2.5);
    const Variant dt = e_->GetVariantAttribute("dt", Variant());
    // The date type has to survive, since its number alone would look like any other double.
    EXPECT_EQ(dt.Type(), kVarDate);
    EXPECT_EQ(dt.ToDouble(), 45000.25);
}

// Each reader hands back its default unchanged when the attribute is absent. For the choice reader
// this holds even with an empty list of values, which raises an error once the attribute exists.
TEST_F(Attributes, MissingAttributeAnswersDefault) {
    EXPECT_EQ(e_->GetAttribute("m", "dflt"), "dflt");
    EXPECT_EQ(e_->GetBoolAttribute("m", true), true);
    EXPECT_EQ(e_->GetIntAttribute("m", -3), -3);
    EXPECT_EQ(e_->GetFloatAttribute("m", 1.25), 1.25);
    EXPECT_EQ(e_->GetDateTimeAttribute("m", 3.5), 3.5);
    EXPECT_EQ(e_->GetHexAttribute("m", 17), 17);
    EXPECT_EQ(e_->GetChoiceAttribute("m", {}, 4), 4);
    const Variant v = e_->GetVariantAttribute("m", Variant(9));
    EXPECT_EQ(v.Type(), kVarInteger);
    EXPECT_EQ(v.ToInt32(), 9);
    // Asking for a missing attribute must not create it.
    EXPECT_EQ(e_->GetAttributeCount(), 0);
}

// Even a failed lookup by name adds the name to the table. If the first probe gets ID 10, the
// lookup takes 11 and the last probe gets 12. Code that tests many arbitrary names therefore makes
// the table grow.
TEST_F(Attributes, NameFormsInternFirst) {
    auto table = doc_->GetNameTable();
    const int32_t before = table->GetNameID("attr_probe_before");
    EXPECT_FALSE(e_->HasAttribute("attr_probe_x"));
    // The probe got the next ID, so the lookup above added its name.
    EXPECT_EQ(table->GetNameID("attr_probe_after"), before + 2);
    EXPECT_EQ(table->GetNameByID(before + 1), "attr_probe_x");
    EXPECT_EQ(e_->GetAttributeCount(), 0);
}

// The empty name has the ID -1 and can carry a value like any other, so -1 must not be treated as
// "no such attribute".
TEST_F(Attributes, EmptyNameIsMinusOne) {
    e_->SetAttribute("", "v");
    EXPECT_EQ(e_->GetAttributeNameID(0), -1);
    EXPECT_EQ(e_->GetAttributeName(0), "");
    EXPECT_TRUE(e_->HasAttribute(-1));
    EXPECT_EQ(e_->GetAttribute(-1, ""), "v");
}

TEST_F(Attributes, PositionOutsideAttributesRaises) {
    e_->SetAttribute("a", "1");
    const std::string expected = "Ошибка получения атрибута: индекс выходит за пределы";
    // With one attribute, 1 is the first position past the end; -1 is below the range and 100 far
    // above it.
    for (int32_t index : {-1, 1, 100}) {
        SCOPED_TRACE(index);
        EXPECT_THAT([&] { e_->GetAttributeNameID(index); },
                    ThrowsMessage<Exception>(StrEq(expected)));
        EXPECT_THAT([&] { e_->GetAttributeName(index); },
                    ThrowsMessage<Exception>(StrEq(expected)));
    }
    // Position 0 was valid until now and has to raise once the node is empty.
    e_->RemoveAllAttributes();
    EXPECT_THAT([&] { e_->GetAttributeNameID(0); }, ThrowsMessage<Exception>(StrEq(expected)));
}

TEST_F(Attributes, RequireRaisesItsOwnMessages) {
    // The two Require forms use different wording for a missing attribute, and both are fixed
    // here.
    EXPECT_THAT([&] { e_->RequireAttribute("need"); },
                ThrowsMessage<Exception>(StrEq("Не задан атрибут \"need\"")));
    EXPECT_THAT([&] { e_->RequireChoiceAttribute("pick", {"a"}); },
                ThrowsMessage<Exception>(StrEq("Не найден атрибут \"pick\"")));
    // The ID -1 stands for the empty name, so the quotes in the message are empty.
    EXPECT_THAT([&] { e_->RequireAttribute(-1); },
                ThrowsMessage<Exception>(StrEq("Не задан атрибут \"\"")));
    e_->SetIntAttribute("need", 12);
    // The text form also serves a value stored as an integer.
    EXPECT_EQ(e_->RequireAttribute("need"), "12");
}

TEST_F(Attributes, BoolReader) {
    struct Case {
        std::string_view text;
        bool expected;
    };
    // The words are read without regard to case, and a number counts as true unless it is zero, so
    // "-2" is true.
    for (const Case& c : {Case{"True", true}, Case{"false", false}, Case{"TRUE", true},
                          Case{"0", false}, Case{"1", true}, Case{"-2", true}}) {
        SCOPED_TRACE(c.text);
        e_->SetAttribute("b", c.text);
        // The default is the opposite of the expected answer, so a reader that fell back to it
        // would fail.
        EXPECT_EQ(e_->GetBoolAttribute("b", !c.expected), c.expected);
    }
    e_->SetAttribute("b", "yes");
    // Unreadable text raises; the default is only for an absent attribute.
    EXPECT_THROW(e_->GetBoolAttribute("b", false), Exception);
    e_->SetBoolAttribute("b", true);
    EXPECT_TRUE(e_->GetBoolAttribute("b", false));
}

TEST_F(Attributes, IntReader) {
    e_->SetAttribute("i", "42");
    EXPECT_EQ(e_->GetIntAttribute("i", 0), 42);
    e_->SetAttribute("i", "-42");
    EXPECT_EQ(e_->GetIntAttribute("i", 0), -42);
    e_->SetAttribute("i", "x1");
    EXPECT_THROW(e_->GetIntAttribute("i", 0), Exception);
    // The failed read leaves the stored text as it was.
    EXPECT_EQ(e_->GetAttribute("i", ""), "x1");
}

TEST_F(Attributes, FloatReader) {
    // Both spellings must read as 2.5 whichever separator is current, so a document does not
    // depend on the locale of its reader.
    for (char separator : {'.', ','}) {
        SeparatorScope scope(separator);
        e_->SetAttribute("f", "2,5");
        EXPECT_EQ(e_->GetFloatAttribute("f", 0), 2.5);
        e_->SetAttribute("f", "2.5");
        EXPECT_EQ(e_->GetFloatAttribute("f", 0), 2.5);
    }
    e_->SetIntAttribute("f", 3);
    EXPECT_EQ(e_->GetFloatAttribute("f", 0), 3.0);
    e_->SetFloatAttribute("f", -0.125);
    EXPECT_EQ(e_->GetFloatAttribute("f", 0), -0.125);
    e_->SetAttribute("f", "abc");
    EXPECT_THAT([&] { e_->GetFloatAttribute("f", 0); },
                ThrowsMessage<Exception>(StrEq("'abc' is not a valid floating point value")));
}

TEST_F(Attributes, DateTimeReader) {
    // Dates are numbers of days with the time as a fraction: 2023-03-15 is 45000 and noon adds
    // 0.5. The time part is written with hyphens here.
    e_->SetAttribute("d", "2023-03-15T12-00-00");
    EXPECT_EQ(e_->GetDateTimeAttribute("d", 0), 45000.5);
    e_->SetVariantAttribute("d", Variant(std::u16string_view(u"2023-03-15")));
    EXPECT_EQ(e_->GetDateTimeAttribute("d", 0), 45000.0);
    // A plain double is taken as the day count itself, without going through text.
    e_->SetFloatAttribute("d", 45000.75);
    EXPECT_EQ(e_->GetDateTimeAttribute("d", 0), 45000.75);
    e_->SetDateTimeAttribute("d", 12.5);
    EXPECT_EQ(e_->GetDateTimeAttribute("d", 0), 12.5);
    // Empty text is not the same as a missing attribute, so it raises and the default is not used.
    e_->SetAttribute("d", "");
    EXPECT_THROW(e_->GetDateTimeAttribute("d", 0), Exception);
}

// The same stored number appears in two forms: GetAttribute uses the current separator, while the
// XML keeps the point so that saved documents read the same everywhere.
TEST_F(Attributes, FloatTextFollowsLocaleWhileXmlUsesPoint) {
    SeparatorScope comma(',');
    e_->SetFloatAttribute("f", 1.5);
    EXPECT_EQ(e_->GetAttribute("f", ""), "1,5");
    EXPECT_EQ(e_->GetXml(), "\r\n<root f=\"1.5\"/>");
}

// The field digits is the least width asked for, not an exact one.
struct HexWriteCase {
    int32_t value, digits;
    std::string_view text;
};

// Padding adds zeros but never cuts digits: 0x1234 with a width of 2 stays "1234". A width of 32
// is honoured, while 33 and -1 are treated as no width at all. Negative values appear as 32-bit
// two's complement, so -1 is eight F digits.
constexpr HexWriteCase kHexWriteCases[] = {
    {255, 4, "00FF"},    {-1, 0, "FFFFFFFF"}, {26, 0, "1A"},
    {0x1234, 2, "1234"}, {0, 0, "0"},         {5, 32, "00000000000000000000000000000005"},
    {5, 33, "5"},        {5, -1, "5"},        {INT32_MIN, 1, "80000000"},
};

TEST_F(Attributes, HexWriterTable) {
    for (const auto& c : kHexWriteCases) {
        SCOPED_TRACE(testing::Message() << c.value << " " << c.digits);
        e_->SetHexAttribute("h", c.value, c.digits);
        EXPECT_EQ(e_->GetAttribute("h", ""), c.text);
        // Reading back must restore the number, so neither the leading zeros nor the sign may be
        // lost.
        EXPECT_EQ(e_->GetHexAttribute("h", 0), c.value);
    }
}

struct HexReadCase {
    std::string_view text;
    int32_t value;
};

// Digits are accepted in either case, and a value with the top bit set becomes negative.
constexpr HexReadCase kHexReadCases[] = {
    {"FFFFFFFF", -1}, {"ff", 255}, {"1a", 26}, {"0", 0}, {"00000010", 16}, {"7fffffff", INT32_MAX},
};

TEST_F(Attributes, HexReaderTable) {
    for (const auto& c : kHexReadCases) {
        SCOPED_TRACE(c.text);
        e_->SetAttribute("h", c.text);
        EXPECT_EQ(e_->GetHexAttribute("h", 0), c.value);
    }
    // Reads what the last row of the table left behind, so a row added at the end changes the
    // expected value here.
    const int32_t id = doc_->GetNameTable()->GetNameID("h");
    EXPECT_EQ(e_->GetHexAttribute(id, 0), INT32_MAX);
}

TEST_F(Attributes, HexReaderFailures) {
    // The nine digits of "123456789" need more than 32 bits. Length alone is not the reason, since
    // the writer table reads back 32 digits with leading zeros.
    for (std::string_view text : {"", "G1", "1 2", "123456789"}) {
        SCOPED_TRACE(text);
        e_->SetAttribute("h", text);
        EXPECT_THAT([&] { e_->GetHexAttribute("h", 0); },
                    ThrowsMessage<Exception>(
                        StrEq("'$" + std::string(text) + "' is not a valid integer value")));
    }
    // An attribute stored as an integer raises even though its text "3" would be valid hex, and so
    // does an empty variant below.
    e_->SetIntAttribute("h", 3);
    EXPECT_THROW(e_->GetHexAttribute("h", 0), Exception);
    e_->SetVariantAttribute("h", Variant());
    EXPECT_THROW(e_->GetHexAttribute("h", 0), Exception);
    EXPECT_EQ(e_->GetAttributeCount(), 1);
}

// The field index is the position in values that the stored text must resolve to.
struct ChoiceCase {
    std::string_view name, stored;
    std::vector<std::string> values;
    int32_t index;
};

// Comparison ignores case, beyond ASCII too, and the first match wins: "x" resolves to "X" at 1,
// although the exact "x" follows at 2. An empty stored value matches an empty entry.
const ChoiceCase kChoiceCases[] = {
    {"Exact", "left", {"left", "right"}, 0},   {"OtherCase", "RIGHT", {"left", "right"}, 1},
    {"FirstOfEqual", "x", {"a", "X", "x"}, 1}, {"Cyrillic", "\xC4\xC0", {"\xE4\xE0", "no"}, 0},
    {"EmptyValue", "", {"a", ""}, 1},
};

TEST_F(Attributes, ChoiceTable) {
    for (const auto& c : kChoiceCases) {
        SCOPED_TRACE(c.name);
        e_->SetAttribute("c", c.stored);
        // The default -1 can never be a valid position. The four calls must agree, whether they
        // take a name or an ID.
        EXPECT_EQ(e_->GetChoiceAttribute("c", c.values, -1), c.index);
        EXPECT_EQ(e_->RequireChoiceAttribute("c", c.values), c.index);
        const int32_t id = doc_->GetNameTable()->GetNameID("c");
        EXPECT_EQ(e_->GetChoiceAttribute(id, c.values, -1), c.index);
        EXPECT_EQ(e_->RequireChoiceAttribute(id, c.values), c.index);
    }
}

// The integer 2 is compared as the text "2", which is at position 1.
TEST_F(Attributes, ChoiceOfNumberComparesItsText) {
    e_->SetIntAttribute("c", 2);
    EXPECT_EQ(e_->GetChoiceAttribute("c", {"1", "2"}, -1), 1);
}

// A value outside the list raises even when the caller passes a default. The message lists the
// allowed values one per line, and with an empty list it ends after the heading's line break.
TEST_F(Attributes, BadChoiceListsAllowedValues) {
    e_->SetAttribute("dir", "up");
    EXPECT_THAT(
        [&] {
            e_->GetChoiceAttribute("dir", {"left", "right"}, 0);
        },
        ThrowsMessage<Exception>(StrEq("Неверное значение атрибута \"dir\" элемента "
                                       "\"root\".\r\nДопустимые значения:\r\nleft\r\nright")));
    EXPECT_THAT([&] { e_->RequireChoiceAttribute("dir", {}); },
                ThrowsMessage<Exception>(StrEq("Неверное значение атрибута \"dir\" элемента "
                                               "\"root\".\r\nДопустимые значения:\r\n")));
    EXPECT_THAT([&] { e_->GetChoiceAttribute("dir", {"one"}, 0); },
                ThrowsMessage<Exception>(StrEq("Неверное значение атрибута \"dir\" элемента "
                                               "\"root\".\r\nДопустимые значения:\r\none")));
    EXPECT_EQ(e_->GetAttribute("dir", ""), "up");
}

// Attributes belong to nodes in general: a processing instruction, a text node and the document
// itself accept them as well as elements.
TEST_F(Attributes, WorkOnEveryNodeKind) {
    auto pi = doc_->CreateProcessingInstruction("pi", "");
    pi->SetIntAttribute("n", 4);
    EXPECT_EQ(pi->GetIntAttribute("n", 0), 4);
    auto text = doc_->CreateTextNode("t");
    text->SetAttribute("a", "b");
    EXPECT_EQ(text->RequireAttribute("a"), "b");
    doc_->SetAttribute("d", "1");
    EXPECT_TRUE(doc_->HasAttribute("d"));
}

TEST_F(Attributes, VariantCopiesAreIndependent) {
    // Long enough not to fit into the usual in-place string storage, so a buffer shared between
    // copies would show up.
    const std::string long_text(64, 'q');
    Variant v(long_text);
    e_->SetVariantAttribute("v", v);
    // Reassigning the source, and later the returned copy, must leave the stored attribute
    // unchanged.
    v = Variant(1);
    EXPECT_EQ(e_->GetAttribute("v", ""), long_text);
    Variant got = e_->GetVariantAttribute("v", Variant());
    got = Variant(2);
    EXPECT_EQ(e_->GetAttribute("v", ""), long_text);
}

} // namespace
} // namespace lattica
