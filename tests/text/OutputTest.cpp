/*
 * Checks the text the XML writer produces, from the helpers that escape markup, detect line breaks
 * and split CDATA up to whole documents saved to a stream or a file. Table-driven tests hold the
 * expected bytes for small inputs, loops move special characters across block boundaries, and the
 * later tests load the output again and compare trees or texts. Two settings shape the results:
 * the document's preserve-white-space flag, which turns layout off, and the shared IndentDepth,
 * from which indentation starts. Tests that change IndentDepth put it back, because others expect
 * it to be 0 before and after a write, even a failed one.
 */
#include "lattica/text/Output.h"

#include "tests/platform/SeparatorScope.h"

#include "lattica/Lattica.h"
#include "lattica/nodes/Node.h"
#include "lattica/platform/Conversions.h"
#include "lattica/platform/Streams.h"
#include "lattica/text/Parser.h"
#include "lattica/values/Messages.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace lattica {
namespace {

using namespace std::string_literals;

// ---- AppendEscapedXmlText ------------------------------------------------------------------

struct EscapeCase {
    std::string_view name;
    // These own their bytes because one case uses an s literal to carry a zero byte; a view of
    // that temporary string would dangle once the table is built.
    std::string text, expected;
};

// The apostrophe stays as it is, since values are written between double quotes. Existing entities
// get no special treatment: the ampersand of "&amp;" is escaped again, giving "&amp;amp;", so that
// reading undoes exactly one level.
const EscapeCase kEscapeCases[] = {
    {"AllFour", "a<b & \"c\" 'd'>", "a&lt;b &amp; &quot;c&quot; 'd'&gt;"},
    {"Plain", "plain", "plain"},
    {"Empty", "", ""},
    {"OnlyMarkup", "<&>\"", "&lt;&amp;&gt;&quot;"},
    {"Repeated", "&&", "&amp;&amp;"},
    {"ControlsAndHighBytesKept", "\r\n\t\x01\xC0\xFF'", "\r\n\t\x01\xC0\xFF'"},
    {"ZeroByteKept", "a\0<"s, "a\0&lt;"s},
    {"EntityNotReused", "&amp;", "&amp;amp;"},
};

class EscapeXmlTextTest : public testing::TestWithParam<EscapeCase> {};

// The output string starts with "x" to show that the function appends and leaves what is already
// there alone.
TEST_P(EscapeXmlTextTest, MatchesTable) {
    const auto& c = GetParam();
    std::string appended = "x";
    AppendEscapedXmlText(appended, c.text);
    EXPECT_EQ(appended, "x" + c.expected);
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// EscapeCase. Failure messages then show the case name instead of the raw bytes of the struct.
void PrintTo(const EscapeCase& c, std::ostream* os) {
    *os << c.name;
}

// The case name becomes part of the test name, so it has to be unique within its table and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Output, EscapeXmlTextTest, testing::ValuesIn(kEscapeCases),
                         [](const auto& tpi) { return std::string(tpi.param.name); });

// Markup at every position of texts around the eight-byte blocks the scan reads.
TEST(AppendEscapedXmlText, FindsMarkupAtEveryPosition) {
    // Lengths up to 24 give texts shorter than one block, exactly one, two or three blocks, and
    // the uneven ones between, so the special byte falls both in whole blocks and in the rest.
    for (size_t length = 1; length <= 24; ++length) {
        for (size_t pos = 0; pos < length; ++pos) {
            // Only the first entry spells out std::pair: the list's element type is deduced from
            // it, and the bare braces that follow are converted to that type.
            for (auto [markup, entity] :
                 {std::pair{'"', "&quot;"}, {'&', "&amp;"}, {'<', "&lt;"}, {'>', "&gt;"}}) {
                // The filler 0xBC is '<' (0x3C) with the top bit set. A block test that dropped
                // the top bit would see markup in the filler bytes and fail here.
                std::string text(length, '\xBC');
                text[pos] = markup;
                std::string expected = text;
                // One byte gives way to the entity: for length 3, position 1 and '&' the result is
                // filler, "&amp;", filler, 7 bytes in all.
                expected.replace(pos, 1, entity);
                std::string out;
                AppendEscapedXmlText(out, text);
                // ASSERT stops at the first mismatch; otherwise one broken position could report
                // hundreds of failures. The length and position identify the case.
                ASSERT_EQ(out, expected) << length << " " << pos;
            }
        }
    }
}

// The node writer scans texts 16 bytes at a time and the last ones apart: markup and line
// breaks at every position of texts around those blocks, in text nodes and attribute values.
TEST(Output, WritesMarkupAndLineBreaksAtEveryPosition) {
    // One document serves as factory for the whole loop. The elements are created but never
    // appended, so they are written in the default indented layout and the document does not grow.
    auto doc = NewXmlDocument();
    // Up to 40 bytes means at most two full blocks of 16 and a tail of 8; lengths below 16 have no
    // full block at all.
    for (size_t length = 1; length <= 40; ++length) {
        for (size_t pos = 0; pos < length; ++pos) {
            for (auto [special, written] : {std::pair{'"', "&quot;"},
                                            {'&', "&amp;"},
                                            {'<', "&lt;"},
                                            {'>', "&gt;"},
                                            {'\n', "\n"},
                                            {'\r', "\r"}}) {
                std::string text(length, '\xBC');
                text[pos] = special;
                std::string escaped = text;
                escaped.replace(pos, 1, written);
                // In the indented layout a text holding CR or LF pushes the end tag onto a new
                // line, unless the text already ends in CR LF. Only one break character is placed
                // here, so that pair cannot occur and the extra break is always expected.
                // Attribute values get no such break.
                const bool lineBreak = special == '\n' || special == '\r';
                auto e = doc->CreateElement("e");
                e->AppendNewText(text);
                ASSERT_EQ(e->GetXml(), "\r\n<e>" + escaped + (lineBreak ? "\r\n" : "") + "</e>")
                    << length << " " << pos;
                auto a = doc->CreateElement("a");
                a->SetAttribute("v", text);
                ASSERT_EQ(a->GetXml(), "\r\n<a v=\"" + escaped + "\"/>") << length << " " << pos;
            }
        }
    }
}

// ---- Small text functions ---------------------------------------------------------------

TEST(Output, LineBreakTests) {
    // The two questions differ: any CR or LF counts as a line break, but only the pair CR LF at
    // the very end counts as ending with one. So "x\n" and "x\n\r" have a break yet do not end
    // with one.
    struct Case {
        std::string_view text;
        bool has, endsWith;
    };
    const Case cases[] = {
        {"", false, false},     {"abc", false, false},  {"a\rb", true, false},
        {"a\nb", true, false},  {"\r\n", true, true},   {"x\r\n", true, true},
        {"x\n\r", true, false}, {"x\n", true, false},   {"\n", true, false},
        {"\r", true, false},    {"\r\nx", true, false}, {"\r\n\r\n", true, true},
    };
    for (const auto& c : cases) {
        // PrintToString shows CR and LF as escapes, which keeps the trace readable.
        SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
        EXPECT_EQ(HasLineBreak(c.text), c.has);
        EXPECT_EQ(EndsWithLineBreak(c.text), c.endsWith);
    }
}

TEST(Output, IndentRepeatsIndentStringIndentDepthTimes) {
    auto doc = NewXmlDocument();
    auto e = doc->CreateElement("e");
    // IndentDepth outlives the test, so its value is kept and put back after the loop. A failed
    // EXPECT does not leave the function, so the restore below is still reached.
    const int32_t saved = IndentDepth;
    // A negative depth is accepted and indents like 0. The line break before the element is
    // written whatever the depth.
    for (auto [depth, expected] : {std::pair{0, ""}, {1, "\t"}, {3, "\t\t\t"}, {-2, ""}}) {
        IndentDepth = depth;
        EXPECT_EQ(e->GetXml(), "\r\n" + std::string(expected) + "<e/>") << depth;
    }
    IndentDepth = saved;
}

struct CDATACase {
    std::string_view name, data, expected;
};

// The cut falls after the first bracket of a terminator: "a]]>b" becomes one section holding "a]"
// and a second holding "]>b", so neither holds a full "]]>". Brackets without the closing ">" need
// no cut, even at the end of the data, where they run into the section's own terminator.
constexpr CDATACase kCDATACases[] = {
    {"Empty", "", "<![CDATA[]]>"},
    {"Plain", "a<b>&", "<![CDATA[a<b>&]]>"},
    {"SplitInside", "a]]>b", "<![CDATA[a]]]><![CDATA[]>b]]>"},
    {"OnlyTerminator", "]]>", "<![CDATA[]]]><![CDATA[]>]]>"},
    {"TwoTerminators", "]]>]]>", "<![CDATA[]]]><![CDATA[]>]]]><![CDATA[]>]]>"},
    {"BracketsWithoutTerminator", "]] ]>", "<![CDATA[]] ]>]]>"},
    {"TrailingBrackets", "x]]", "<![CDATA[x]]]]>"},
};

class FormatCDATATest : public testing::TestWithParam<CDATACase> {};

// The expected strings are exact, so a split at another place would fail here even if the joined
// data were still right.
TEST_P(FormatCDATATest, MatchesTable) {
    const auto& c = GetParam();
    EXPECT_EQ(FormatCDATA(c.data), c.expected);
}

void PrintTo(const CDATACase& c, std::ostream* os) {
    *os << c.name;
}

INSTANTIATE_TEST_SUITE_P(Output, FormatCDATATest, testing::ValuesIn(kCDATACases),
                         [](const auto& tpi) { return std::string(tpi.param.name); });

// Joining the data of the sections gives the data back.
TEST(FormatCDATA, SectionsJoinToTheData) {
    // The data mixes terminators with extra brackets and extra ">" signs, and ends in "]]", which
    // touches the last section's terminator.
    const std::string data = "]]>x]]]>>]]>]]";
    const std::string text = FormatCDATA(data);
    std::string joined;
    size_t pos = 0;
    // Reads the text as a parser would: nine characters of opening, then data up to the first
    // "]]>", then on past those three characters. A wrong split would end a section early and
    // leave something other than an opening at the next position.
    while (pos < text.size()) {
        ASSERT_EQ(text.compare(pos, 9, "<![CDATA["), 0);
        const size_t end = text.find("]]>", pos + 9);
        // Has to stop the test: with npos the position would wrap round to 2 and the loop would
        // scan the same text again.
        ASSERT_NE(end, std::string::npos);
        joined += text.substr(pos + 9, end - pos - 9);
        pos = end + 3;
    }
    EXPECT_EQ(joined, data);
}

// A splitter calling itself once per terminator would go 100000 calls deep on this input.
TEST(FormatCDATA, ManyTerminatorsNeedNoRecursion) {
    std::string data;
    for (int i = 0; i < 100000; ++i)
        data += "]]>";
    const std::string text = FormatCDATA(data);
    // "<![CDATA[]]]>", then 99999 sections "<![CDATA[]>]]]>", then "<![CDATA[]>]]>".
    EXPECT_EQ(text.size(), 13u + 99999u * 15 + 14);
}

// ---- Attributes ---------------------------------------------------------------------------

TEST(Output, AttributesXmlInStoredOrder) {
    // "b" is set before "a" and comes out first: the writer does not sort names.
    auto doc = NewXmlDocument();
    auto e = doc->CreateElement("e");
    e->SetAttribute("b", "<\"x\">");
    e->SetAttribute("a", "1");
    EXPECT_EQ(e->GetXml(), "\r\n<e b=\"&lt;&quot;x&quot;&gt;\" a=\"1\"/>");
}

TEST(Output, AttributesXmlOfEachValueType) {
    // The float below must still be written as 1.5 with a point while this scope is given a comma.
    SeparatorScope comma(',');
    auto doc = NewXmlDocument();
    auto e = doc->CreateElement("e");
    EXPECT_EQ(e->GetXml(), "\r\n<e/>");
    e->SetAttribute("s", "x&\"y\"<>");
    e->SetIntAttribute("i", -5);
    e->SetBoolAttribute("t", true);
    e->SetBoolAttribute("f", false);
    e->SetFloatAttribute("d", 1.5);
    // The whole part counts days from 1899-12-30 and the fraction is the time of day, so 45000.5
    // is noon on 2023-03-15. The time is written with dashes, not colons.
    e->SetDateTimeAttribute("dt", 45000.5);
    // Null and the empty Variant are told apart in the output: the first is written as a marker
    // text, the second as an empty value.
    e->SetVariantAttribute("n", Variant::Null());
    e->SetVariantAttribute("z", Variant());
    // The last argument is the number of digits: 255 is FF, filled with zeros to four.
    e->SetHexAttribute("h", 255, 4);
    EXPECT_EQ(e->GetXml(), "\r\n<e s=\"x&amp;&quot;y&quot;&lt;&gt;\" i=\"-5\" t=\"1\" f=\"0\" "
                           "d=\"1.5\" dt=\"2023-03-15T12-00-00\" n=\"{{null}}\" z=\"\" "
                           "h=\"00FF\"/>");
}

TEST(Output, EscapesTheValuesWhoseTextMayHoldMarkup) {
    auto doc = NewXmlDocument();
    auto e = doc->CreateElement("e");
    // A wide string can hold markup just like a narrow one, so it has to pass through the escaping
    // after its conversion.
    e->SetVariantAttribute("w", Variant(std::u16string_view(u"<&\"")));
    // The bytes FB FF split into the six-bit groups 62, 63 and 60, which Base64 writes as "+/8"
    // and one "=" of padding.
    e->SetVariantAttribute("b", Variant::ByteArray("\xFB\xFF", 2));
    // The argument counts ten-thousandths, so -5 is -0.0005.
    e->SetVariantAttribute("c", Variant::Currency(-5));
    EXPECT_EQ(e->GetXml(), "\r\n<e w=\"&lt;&amp;&quot;\" b=\"+/8=\" c=\"-0.0005\"/>");
    // Setting an error value succeeds; the failure comes only when the writer needs its text.
    e->SetVariantAttribute("x", Variant::Error(1));
    EXPECT_THAT([&] { e->GetXml(); },
                testing::ThrowsMessage<Exception>(testing::StrEq(
                    "Could not convert variant of type (Error) into type (String)")));
}

// ---- Element layouts ----------------------------------------------------------------------

struct ElementCase {
    // The build function receives an empty element "e" already attached to a document. The two
    // texts are what it must give with the preserve flag off and on.
    std::string_view name;
    std::function<void(IXmlNode&)> build;
    std::string indented, preserved;
};

// In the indented layout an element child starts a new line with one tab per level, while texts,
// comments, CDATA sections and instructions follow directly on what precedes them. The end tag
// moves to its own line after element children or a text with a line break, but no second break is
// added when the content already ends in CR LF. The preserved layout adds nothing.
const ElementCase kElementCases[] = {
    {"Empty", [](IXmlNode&) {}, "\r\n<e/>", "<e/>"},
    {"AttributesOnly",
     [](IXmlNode& e) {
         e.SetAttribute("a", "1");
         e.SetAttribute("b", "x&y");
     },
     "\r\n<e a=\"1\" b=\"x&amp;y\"/>", "<e a=\"1\" b=\"x&amp;y\"/>"},
    {"IntegerValue", [](IXmlNode& e) { e.SetTypedValue(Variant(5)); }, "\r\n<e>5</e>", "<e>5</e>"},
    {"BooleanValue", [](IXmlNode& e) { e.SetTypedValue(Variant(true)); }, "\r\n<e>1</e>",
     "<e>1</e>"},
    {"EscapedText", [](IXmlNode& e) { e.SetText("a<b\"&"); }, "\r\n<e>a&lt;b&quot;&amp;</e>",
     "<e>a&lt;b&quot;&amp;</e>"},
    {"EmptyStringValue", [](IXmlNode& e) { e.SetText(""); }, "\r\n<e/>", "<e/>"},
    {"EmptyTextChild", [](IXmlNode& e) { e.AppendNewText(""); }, "\r\n<e/>", "<e/>"},
    {"TextWithLineBreak", [](IXmlNode& e) { e.AppendNewText("line1\r\nline2"); },
     "\r\n<e>line1\r\nline2\r\n</e>", "<e>line1\r\nline2</e>"},
    {"TextEndingWithCrLf", [](IXmlNode& e) { e.AppendNewText("x\r\n"); }, "\r\n<e>x\r\n</e>",
     "<e>x\r\n</e>"},
    {"TextEndingWithLf", [](IXmlNode& e) { e.AppendNewText("x\n"); }, "\r\n<e>x\n\r\n</e>",
     "<e>x\n</e>"},
    {"ValueWithLineBreak", [](IXmlNode& e) { e.SetText("a\rb"); }, "\r\n<e>a\rb\r\n</e>",
     "<e>a\rb</e>"},
    {"CDATAChild", [](IXmlNode& e) { e.AppendNewCDATASection("x<"); }, "\r\n<e><![CDATA[x<]]></e>",
     "<e><![CDATA[x<]]></e>"},
    {"NestedElements",
     [](IXmlNode& e) {
         e.AppendNewElement("c1");
         e.AppendNewElement("c2")->AppendNewElement("d");
     },
     "\r\n<e>\r\n\t<c1/>\r\n\t<c2>\r\n\t\t<d/>\r\n\t</c2>\r\n</e>", "<e><c1/><c2><d/></c2></e>"},
    {"CommentBetweenElements",
     [](IXmlNode& e) {
         // The extra level "c" puts the children at depth two. The comment stays on the line of
         // the element before it, while the next element starts a new one.
         auto c = e.AppendNewElement("c");
         c->AppendNewElement("a");
         c->AppendNewComment(" note ");
         c->AppendNewElement("b");
     },
     "\r\n<e>\r\n\t<c>\r\n\t\t<a/><!-- note -->\r\n\t\t<b/>\r\n\t</c>\r\n</e>",
     "<e><c><a/><!-- note --><b/></c></e>"},
    {"MixedContent",
     [](IXmlNode& e) {
         // Only the element starts a line here; the text before it and the instruction after it do
         // not. The element child also sends the end tag to its own line.
         e.AppendNewText("t");
         e.AppendNewElement("a")->SetText("v");
         e.AppendNewProcessingInstruction("pi", "d");
     },
     "\r\n<e>t\r\n\t<a>v</a><?pi d?>\r\n</e>", "<e>t<a>v</a><?pi d?></e>"},
    {"ChildrenHideStoredValue",
     [](IXmlNode& e) {
         // SetText stores a value on the element itself, while AppendNewText adds a child node.
         // Once there is a child, the stored value is no longer written.
         e.SetText("stored");
         e.AppendNewElement("a");
     },
     "\r\n<e>\r\n\t<a/>\r\n</e>", "<e><a/></e>"},
    {"ChildWithTextEndingWithCrLf",
     [](IXmlNode& e) {
         // The text supplies the line break before the end tag, so the indented output has one CR
         // LF there, not two.
         e.AppendNewElement("a");
         e.AppendNewText("\r\n");
     },
     "\r\n<e>\r\n\t<a/>\r\n</e>", "<e><a/>\r\n</e>"},
};

class ElementXmlTest : public testing::TestWithParam<ElementCase> {};

// Writing raises the shared depth while it goes down the tree, so the second check makes sure it
// is back at 0.
TEST_P(ElementXmlTest, IndentedLayout) {
    const auto& c = GetParam();
    auto doc = NewXmlDocument();
    auto e = doc->AppendNewElement("e");
    c.build(*e);
    EXPECT_EQ(e->GetXml(), c.indented);
    EXPECT_EQ(IndentDepth, 0);
}

// The flag belongs to the document and the element finds it by being attached, hence
// AppendNewElement rather than CreateElement. With no layout added, the document and its only
// child give the same text.
TEST_P(ElementXmlTest, PreservedLayout) {
    const auto& c = GetParam();
    auto doc = NewXmlDocument();
    doc->SetPreserveWhiteSpace(true);
    auto e = doc->AppendNewElement("e");
    c.build(*e);
    EXPECT_EQ(e->GetXml(), c.preserved);
    EXPECT_EQ(doc->GetXml(), c.preserved);
}

void PrintTo(const ElementCase& c, std::ostream* os) {
    *os << c.name;
}

INSTANTIATE_TEST_SUITE_P(Output, ElementXmlTest, testing::ValuesIn(kElementCases),
                         [](const auto& tpi) { return std::string(tpi.param.name); });

// Outputs larger than the writer's first block go on in further blocks; their boundaries fall
// at every offset of the children below, also where the writer looks back at what it wrote
// (an element left empty by an empty text, content ending in CR LF, a line break in a text).
TEST(Output, LongOutputIsTheConcatenationOfItsChildren) {
    // The root's attribute moves every boundary to another place in the children.
    for (int shift = 0; shift < 48; ++shift) {
        // Odd shifts use the preserved layout and even ones the indented one. The attribute length
        // is shift / 2, so each length from 0 to 23 is tried in both.
        const bool preserve = shift % 2 == 1;
        auto doc = NewXmlDocument("root");
        doc->SetPreserveWhiteSpace(preserve);
        auto root = doc->GetDocumentElement();
        root->SetAttribute("s", std::string(static_cast<size_t>(shift / 2), 's'));
        for (int i = 0; i < 3000; ++i) {
            auto a = root->AppendNewElement("a");
            // The lengths repeat after 37, 23 and 7 children, and the texts after 3. These periods
            // do not line up, so block boundaries meet many different combinations.
            a->SetAttribute("n", std::string(static_cast<size_t>(i % 37), 'x') + "&");
            // An element whose only child is an empty text must still be written in the short
            // empty form, so the writer can know the form only after it has handled the child.
            a->AppendNewElement("e")->AppendNewText("");
            // In turn: a text ending in CR LF, one that needs escaping, and an empty one.
            a->AppendNewText(i % 3 == 0 ? "line\r\n" : (i % 3 == 1 ? "a<b" : ""));
            if (i % 5 == 0)
                a->AppendNewElement("b")->SetText(std::string(static_cast<size_t>(i % 23), 'y'));
            root->AppendNewComment(std::string(static_cast<size_t>(i % 7), '-') + "c");
        }
        std::string children;
        const int32_t saved = IndentDepth;
        // Each child is written alone below, so the depth is set to what it would have inside the
        // root: one tab in the indented layout, none in the preserved one.
        IndentDepth = preserve ? 0 : 1;
        auto list = root->GetChildNodes();
        for (int32_t k = 0; k < list->GetCount(); ++k)
            children += list->GetItem(k)->GetXml();
        IndentDepth = saved;
        const std::string tag =
            "<root s=\"" + std::string(static_cast<size_t>(shift / 2), 's') + "\">";
        // The root has element children, so its end tag gets its own line in the indented layout.
        // The last child is a comment and brings no line break of its own.
        const std::string expected =
            preserve ? tag + children + "</root>" : "\r\n" + tag + children + "\r\n</root>";
        EXPECT_EQ(root->GetXml(), expected) << shift;
        // Appended to a string that already holds text, too.
        std::string out = "head";
        // The writer looks back at its own output to settle layout; the text already in the string
        // must neither be changed nor taken for part of the node.
        AppendNodeXml(out, dynamic_cast<TXmlNode*>(root->GetObject()));
        EXPECT_EQ(out, "head" + expected) << shift;
    }
}

// CreateElement does not attach the element, so the flag of the document that made it has no
// effect.
TEST(Output, DetachedElementTakesDefaultLayout) {
    auto doc = NewXmlDocument();
    doc->SetPreserveWhiteSpace(true);
    auto e = doc->CreateElement("e");
    e->AppendNewElement("a");
    EXPECT_EQ(e->GetXml(), "\r\n<e>\r\n\t<a/>\r\n</e>");
}

// Indentation starts from IndentDepth, not from the node's place in the tree: "b" lies two levels
// below the document's root here, yet has no tabs when written by itself.
TEST(Output, NestedElementIsWrittenAsAtDepthZero) {
    auto doc = NewXmlDocument("root");
    auto a = doc->GetDocumentElement()->AppendNewElement("a");
    auto b = a->AppendNewElement("b");
    b->AppendNewElement("c");
    EXPECT_EQ(b->GetXml(), "\r\n<b>\r\n\t<c/>\r\n</b>");
    EXPECT_EQ(a->GetXml(), "\r\n<a>\r\n\t<b>\r\n\t\t<c/>\r\n\t</b>\r\n</a>");
}

TEST(Output, IndentationStartsAtTheCurrentDepth) {
    auto doc = NewXmlDocument();
    auto e = doc->CreateElement("e");
    e->AppendNewElement("a");
    // With a start depth of 2 the element gets two tabs and its child three. The write must leave
    // the depth at 2 rather than reset it; the test itself then sets 0 for those that follow.
    IndentDepth = 2;
    const std::string xml = e->GetXml();
    EXPECT_EQ(IndentDepth, 2);
    IndentDepth = 0;
    EXPECT_EQ(xml, "\r\n\t\t<e>\r\n\t\t\t<a/>\r\n\t\t</e>");
}

// The bad element lies two levels below the node written, so the exception leaves from inside
// nested output. Both ways in, the node and its child list, have to restore the depth.
TEST(Output, IndentDepthIsRestoredWhenWritingFails) {
    auto doc = NewXmlDocument();
    auto e = doc->CreateElement("e");
    // An ID the table does not hold: writing its name raises.
    e->AppendNewElement("a")->AppendNewElement(1 << 30);
    EXPECT_THROW(e->GetXml(), Exception);
    EXPECT_EQ(IndentDepth, 0);
    EXPECT_THROW(e->GetChildNodes()->GetXml(), Exception);
    EXPECT_EQ(IndentDepth, 0);
}

// ---- Other kinds --------------------------------------------------------------------------

TEST(Output, TextNodeIsEscapedWithoutLayout) {
    // A text node written by itself gets no line break before or after it, even when its content
    // has one, and keeps its outer blanks.
    auto doc = NewXmlDocument();
    EXPECT_EQ(doc->CreateTextNode("  a<b\r\n ")->GetXml(), "  a&lt;b\r\n ");
    auto t = doc->CreateTextNode("");
    t->SetTypedValue(Variant(-12));
    EXPECT_EQ(t->GetXml(), "-12");
    // As with attributes, a float in a text node keeps its decimal point under a comma separator.
    SeparatorScope comma(',');
    t->SetTypedValue(Variant(2.25));
    EXPECT_EQ(t->GetXml(), "2.25");
}

// Comment text is not escaped, since a reader takes it literally. A double dash inside is allowed
// here; only a full terminator is refused, as a later test shows.
TEST(Output, CommentIsWrittenAsStored) {
    auto doc = NewXmlDocument();
    EXPECT_EQ(doc->CreateComment("a--b <&>")->GetXml(), "<!--a--b <&>-->");
    EXPECT_EQ(doc->CreateComment("")->GetXml(), "<!---->");
}

TEST(Output, CDATASectionIsSplit) {
    auto doc = NewXmlDocument();
    EXPECT_EQ(doc->CreateCDATASection("]]>")->GetXml(), "<![CDATA[]]]><![CDATA[]>]]>");
}

// Without data no blank follows the target. For the "xml" instruction the attributes fill the
// place of the data.
TEST(Output, ProcessingInstructionForms) {
    auto doc = NewXmlDocument();
    EXPECT_EQ(doc->CreateProcessingInstruction("pi", "")->GetXml(), "<?pi?>");
    EXPECT_EQ(doc->CreateProcessingInstruction("pi", "x")->GetXml(), "<?pi x?>");
    auto decl = doc->CreateProcessingInstruction("xml", "");
    decl->SetAttribute("version", "1.0");
    decl->SetAttribute("encoding", "windows-1251");
    EXPECT_EQ(decl->GetXml(), "<?xml version=\"1.0\" encoding=\"windows-1251\"?>");
    // Data, when present, wins over the attributes.
    decl->SetText("v");
    EXPECT_EQ(decl->GetXml(), "<?xml v?>");
}

TEST(Output, EmptyDocumentWritesNothing) {
    EXPECT_EQ(NewXmlDocument()->GetXml(), "");
}

// The list writes its items one after another at the current depth, with nothing between them. A
// list made by SelectNodes is written the same way, though it does not own a stretch of the tree.
TEST(Output, ChildListJoinsItems) {
    auto doc = NewXmlDocument();
    auto e = doc->CreateElement("e");
    EXPECT_EQ(e->GetChildNodes()->GetXml(), "");
    e->AppendNewElement("a")->AppendNewElement("b");
    e->AppendNewText("t");
    e->AppendNewElement("c");
    EXPECT_EQ(e->GetChildNodes()->GetXml(), "\r\n<a>\r\n\t<b/>\r\n</a>t\r\n<c/>");
    EXPECT_EQ(e->SelectNodes("c")->GetXml(), "\r\n<c/>");
}

// The outer element is laid out by the outer document, which adds the leading line break. Below
// the inner document the inner flag applies, so nothing is added there, and the outer end tag
// stays on the same line.
TEST(Output, DocumentInsideElementUsesItsOwnFlag) {
    auto outer = NewXmlDocument();
    auto e = outer->AppendNewElement("e");
    auto inner = NewXmlDocument();
    inner->SetPreserveWhiteSpace(true);
    inner->AppendNewElement("a")->AppendNewElement("b");
    e->AppendChild(inner);
    EXPECT_EQ(e->GetXml(), "\r\n<e><a><b/></a></e>");
}

// ---- Worked example -----------------------------------------------------------------------

RefPtr<IXmlDocument> MakeSaveDocument() {
    // This form makes the declaration, with the windows-1251 encoding, together with the root
    // element.
    auto doc = NewXmlDocument("xml", "1.0");
    auto root = doc->GetDocumentElement();
    auto elem = root->AppendNewElement("elem");
    elem->SetAttribute("a1", "elem1 a1");
    elem->SetAttribute("a2", "elem1 a2");
    // Reusing the variable only drops this reference; the first element stays in the tree.
    elem = root->AppendNewElement("elem");
    elem->SetAttribute("a1", "elem2 a1");
    elem->SetAttribute("a2", "elem2 a2");
    return doc;
}

TEST(Output, WorkedExampleIndented) {
    const std::string xml = MakeSaveDocument()->GetXml();
    EXPECT_EQ(xml,
              "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\r\n<xml>\r\n\t<elem a1=\"elem1 "
              "a1\" a2=\"elem1 a2\"/>\r\n\t<elem a1=\"elem2 a1\" a2=\"elem2 a2\"/>\r\n</xml>");
    EXPECT_EQ(xml.size(), 136u);
}

TEST(Output, WorkedExamplePreserved) {
    auto doc = MakeSaveDocument();
    doc->SetPreserveWhiteSpace(true);
    EXPECT_EQ(doc->GetXml(), "<?xml version=\"1.0\" encoding=\"windows-1251\"?><xml><elem "
                             "a1=\"elem1 a1\" a2=\"elem1 a2\"/><elem a1=\"elem2 a1\" a2=\"elem2 "
                             "a2\"/></xml>");
}

// ---- Round trips through the parser -------------------------------------------------------

TEST(Output, IndentedTextRoundTrips) {
    // The input already has the writer's own indented layout, which is why it can come back
    // unchanged: blanks between elements are dropped on loading and laid out anew on writing. The
    // CDATA data "1]]>2" stays in its two sections.
    const std::string xml = "<?xml version=\"1.0\" encoding=\"windows-1251\"?><!-- top -->\r\n<r "
                            "q=\"&quot;&amp;&lt;&gt;'\">\r\n\t<a>x &amp; "
                            "y</a>\r\n\t<b><![CDATA[1]]]><![CDATA[]>2]]></b>"
                            "<?pi data?>\r\n\t<c>\r\n\t\t<d e=\"\xC0\xFF\"/>\r\n\t</c>\r\n</r>";
    auto doc = NewXmlDocument();
    doc->LoadXML(xml);
    EXPECT_EQ(doc->GetXml(), xml);
}

TEST(Output, PreservedTextRoundTrips) {
    const std::string xml = "<?xml version=\"1.0\"?><r a=\"1\"> <a>x\r\n y</a>\t<b/><!--c--></r>";
    auto doc = NewXmlDocument();
    // The flag has to be set before loading, since it also decides whether blank text between
    // elements is kept; the blank after the root's start tag and the tab before "b" would
    // otherwise be lost.
    doc->SetPreserveWhiteSpace(true);
    doc->LoadXML(xml);
    EXPECT_EQ(doc->GetXml(), xml);
}

// ---- What is written reads back ----------------------------------------------------------

std::string Formatted(Msg id, std::initializer_list<std::string_view> args = {}) {
    return FormatMessage(MessageText(id), args);
}

// The writer accepts a name exactly when the reader reads it back as that name, as an element
// name, an attribute name and an instruction target.
TEST(Output, WritesExactlyTheNamesTheReaderReads) {
    // The list does not say which names are good. The test asks only that writer and reader agree
    // on each, so a change to the name rule must reach both sides.
    const std::string names[] = {"a",  "_",   "_a1",  "a-b.c:d", "\xC0\xFF\xA8", "A\xE9",
                                 "",   "1a",  "-a",   ".a",      ":a",           "a b",
                                 "a=", "a>",  "a/",   "a?",      "a\"",          "a'",
                                 "a&", "a\t", "\xB9", "a\xB9",   "\xD0\x96"};
    for (const std::string& name : names) {
        SCOPED_TRACE(testing::PrintToString(name));
        const std::string expected = Formatted(Msg::NameNotWritable, {name});
        // Loading without an error is not enough. The name "a?" used as an instruction target
        // loads, but as target "a" with the question mark in the data, so the caller's check must
        // also find the original name.
        auto readsBack = [](const std::string& xml, auto&& check) {
            auto doc = NewXmlDocument();
            try {
                doc->LoadXML(xml);
            } catch (const Exception&) {
                return false;
            }
            return doc->GetChildNodes()->GetCount() == 1 &&
                   check(*doc->GetChildNodes()->GetItem(0));
        };
        // Kind 0 puts the name on an element, 1 on an attribute and 2 on an instruction. A bad
        // name is accepted while the tree is built and refused only on writing.
        for (int kind = 0; kind < 3; ++kind) {
            auto doc = NewXmlDocument();
            // Without layout the output is the bare node, so it can be compared with the text put
            // together below.
            doc->SetPreserveWhiteSpace(true);
            if (kind == 0)
                doc->AppendNewElement(name);
            else if (kind == 1)
                doc->AppendNewElement("e")->SetAttribute(name, "v");
            else
                doc->AppendNewProcessingInstruction(name, "d");
            std::string xml;
            bool written = true;
            try {
                xml = doc->GetXml();
            } catch (const Exception& e) {
                EXPECT_EQ(e.what(), expected);
                written = false;
            }
            // Written or not, this is the text of the name in that place.
            const std::string text = kind == 0   ? "<" + name + "/>"
                                     : kind == 1 ? "<e " + name + "=\"v\"/>"
                                                 : "<?" + name + " d?>";
            const bool read = readsBack(text, [&](IXmlNode& node) {
                if (kind == 0)
                    return node.GetNodeName() == name && node.GetAttributeCount() == 0;
                if (kind == 1)
                    return node.GetAttributeCount() == 1 && node.GetAttributeName(0) == name;
                return node.GetNodeName() == name && node.GetText() == "d";
            });
            // Checks both directions: a name that is written but not read back would corrupt a
            // document, and one refused though readable would be needlessly lost.
            EXPECT_EQ(written, read) << "kind " << kind;
            if (written) {
                EXPECT_EQ(xml, text);
            }
        }
    }
}

struct UnwritableCase {
    std::string_view name;
    std::function<RefPtr<IXmlNode>(IXmlNode&)> build; // answers the unwritable node
    // The full text of the error, which must be the same whichever ancestor is written.
    std::string message;
};

std::vector<UnwritableCase> UnwritableCases() {
    const std::string comment = Formatted(Msg::CommentNotWritable);
    return {
        {"ElementNameWithBlank", [](IXmlNode& e) { return e.AppendNewElement("a b"); },
         Formatted(Msg::NameNotWritable, {"a b"})},
        {"EmptyElementName", [](IXmlNode& e) { return e.AppendNewElement(""); },
         Formatted(Msg::NameNotWritable, {""})},
        {"AttributeNameWithMarkup",
         [](IXmlNode& e) {
             auto a = e.AppendNewElement("a");
             // Written unchecked, this name would give x="1" y="2", two attributes where the tree
             // has one.
             a->SetAttribute("x=\"1\" y", "2");
             return a;
         },
         Formatted(Msg::NameNotWritable, {"x=\"1\" y"})},
        {"EmptyAttributeName",
         [](IXmlNode& e) {
             auto a = e.AppendNewElement("a");
             a->SetAttribute("", "2");
             return a;
         },
         Formatted(Msg::NameNotWritable, {""})},
        {"InstructionTarget",
         [](IXmlNode& e) { return e.AppendNewProcessingInstruction("1pi", "d"); },
         Formatted(Msg::NameNotWritable, {"1pi"})},
        {"CommentWithTerminator", [](IXmlNode& e) { return e.AppendNewComment("a-->b"); }, comment},
        {"CommentOfTerminator", [](IXmlNode& e) { return e.AppendNewComment("-->"); }, comment},
        {"InstructionDataWithTerminator",
         [](IXmlNode& e) { return e.AppendNewProcessingInstruction("pi", "a?>b"); },
         Formatted(Msg::InstructionNotWritable, {"pi"})},
        {"InstructionDataAfterBlank",
         [](IXmlNode& e) { return e.AppendNewProcessingInstruction("pi", " a"); },
         Formatted(Msg::InstructionNotWritable, {"pi"})},
        {"InstructionDataAfterTab",
         [](IXmlNode& e) { return e.AppendNewProcessingInstruction("pi", "\ta"); },
         Formatted(Msg::InstructionNotWritable, {"pi"})},
    };
}

// Whatever would load as other nodes is refused with the output's own error, in both layouts,
// by the node itself, its ancestors, its child list and Save, which writes nothing.
TEST(Output, RefusesWhatWouldNotReadBack) {
    for (const auto& c : UnwritableCases()) {
        SCOPED_TRACE(c.name);
        for (const bool preserve : {false, true}) {
            auto doc = NewXmlDocument("root");
            doc->SetPreserveWhiteSpace(preserve);
            auto inner = doc->GetDocumentElement()->AppendNewElement("inner");
            RefPtr<IXmlNode> node = c.build(*inner);
            // One matcher serves every way of writing the tree, so the ancestors must pass on the
            // node's own error unchanged.
            const auto raises = testing::ThrowsMessage<Exception>(testing::Eq(c.message));
            EXPECT_THAT([&] { node->GetXml(); }, raises);
            EXPECT_THAT([&] { inner->GetXml(); }, raises);
            EXPECT_THAT([&] { inner->GetChildNodes()->GetXml(); }, raises);
            EXPECT_THAT([&] { doc->GetXml(); }, raises);
            StringStream stream;
            EXPECT_THAT([&] { doc->Save(stream); }, raises);
            // The document has valid output before the bad node, so a size of 0 shows that nothing
            // reaches the stream until the whole text has been made.
            EXPECT_EQ(stream.GetSize(), 0);
            EXPECT_EQ(IndentDepth, 0);
        }
    }
}

// What comes near the refused texts reads back to the same nodes.
TEST(Output, TextsNearTheTerminatorsReadBack) {
    auto doc = NewXmlDocument();
    doc->SetPreserveWhiteSpace(true);
    auto e = doc->AppendNewElement("e");
    // A comment may end in "-": no "-->" starts before the closing one.
    for (const char* text : {"", "-", "--", "---", "a-", "a--", "-a", "a--b", "->", "- >", ">"})
        e->AppendNewComment(text);
    // Data ending in "?" puts two question marks before the ">", and only the second belongs to
    // the terminator. Trailing blanks and line breaks are data too and must survive.
    for (const char* data : {"a?", "?", "a ?", "a? >", "x\r\n", "a ", ">?"})
        e->AppendNewProcessingInstruction("pi", data);
    e->AppendNewProcessingInstruction("pi", "");
    const std::string xml = doc->GetXml();
    // Read without the empty texts between the nodes.
    auto again = NewXmlDocument();
    again->LoadXML(xml);
    RefPtr<IXmlNodeList> children = again->GetDocumentElement()->GetChildNodes();
    // The loop below uses one index for both lists, so differing counts have to end the test here.
    ASSERT_EQ(children->GetCount(), e->GetChildNodes()->GetCount());
    for (int32_t i = 0; i < children->GetCount(); ++i) {
        RefPtr<IXmlNode> original = e->GetChildNodes()->GetItem(i);
        EXPECT_EQ(children->GetItem(i)->GetNodeType(), original->GetNodeType()) << i;
        EXPECT_EQ(children->GetItem(i)->GetText(), original->GetText()) << i;
    }
    // Set only now, after loading: the load ran without the flag, and the flag now turns layout
    // off so that the output can match the first one.
    again->SetPreserveWhiteSpace(true);
    EXPECT_EQ(again->GetXml(), xml);
}

// CDATA data holding "]]>" is split into sections that read back to the same text.
TEST(Output, SplitCDATAReadsBackToTheSameText) {
    for (const std::string data : {"]]>", "a]]>b", "]]>]]>", "]]]>>", "x]]"}) {
        SCOPED_TRACE(data);
        auto doc = NewXmlDocument();
        doc->SetPreserveWhiteSpace(true);
        doc->AppendNewElement("e")->AppendNewCDATASection(data);
        const std::string xml = doc->GetXml();
        auto again = NewXmlDocument();
        again->SetPreserveWhiteSpace(true);
        again->LoadXML(xml);
        std::string joined;
        RefPtr<IXmlNodeList> sections = again->GetDocumentElement()->GetChildNodes();
        // With the flag on, text nodes can stand between the sections. They have to be empty, or
        // the split would have added characters to the content.
        for (int32_t i = 0; i < sections->GetCount(); ++i) {
            if (sections->GetItem(i)->GetNodeType() == kCDATASectionNode)
                joined += sections->GetItem(i)->GetText();
            else
                EXPECT_EQ(sections->GetItem(i)->GetText(), "");
        }
        EXPECT_EQ(joined, data);
        EXPECT_EQ(again->GetXml(), xml);
    }
}

TEST(Output, AttributeValuesReadBackByteForByte) {
    // Standard XML readers turn tabs and line breaks in attribute values into blanks; this one is
    // expected to give them back unchanged, along with control bytes and a final zero byte.
    const std::string value = "both \" and ' quotes\ttab\nLF\rCR\r\n<&>\x01\xC0"s + '\0';
    for (const bool preserve : {false, true}) {
        auto doc = NewXmlDocument();
        doc->SetPreserveWhiteSpace(preserve);
        auto e = doc->AppendNewElement("e");
        e->SetAttribute("a", value);
        e->SetAttribute("b", "'");
        auto again = NewXmlDocument();
        again->LoadXML(doc->GetXml());
        EXPECT_EQ(again->GetDocumentElement()->GetAttribute("a", ""), value);
        EXPECT_EQ(again->GetDocumentElement()->GetAttribute("b", ""), "'");
    }
}

// ---- Deep trees ---------------------------------------------------------------------------

// A chain of elements depth deep below the document.
RefPtr<IXmlDocument> Chain(int32_t depth, bool preserve) {
    auto doc = NewXmlDocument();
    doc->SetPreserveWhiteSpace(preserve);
    // The name is looked up once and its ID reused, so a chain of 100000 elements does not repeat
    // the lookup.
    const int32_t id = doc->GetNameTable()->GetNameID("e");
    RefPtr<IXmlNode> node = doc;
    for (int32_t i = 0; i < depth; ++i)
        node = node->AppendNewElement(id);
    return doc;
}

TEST(Output, WritesTheNestingALoadAccepts) {
    for (const bool preserve : {false, true}) {
        SCOPED_TRACE(preserve);
        // The document itself does not count as a level: a chain of exactly kMaxNestingDepth
        // elements below it must pass both the writer and the parser.
        auto doc = Chain(kMaxNestingDepth, preserve);
        const std::string xml = doc->GetXml();
        auto again = NewXmlDocument();
        again->SetPreserveWhiteSpace(preserve);
        again->LoadXML(xml);
        EXPECT_EQ(again->GetXml(), xml);

        // One level more fails to write, as it would fail to load; below the top element the
        // depth counts from the node written.
        RefPtr<IXmlNode> top = doc->GetChildNodes()->GetItem(0);
        RefPtr<IXmlNode> innermost = top;
        while (innermost->GetChildNodes()->GetCount() > 0)
            innermost = innermost->GetChildNodes()->GetItem(0);
        innermost->AppendNewElement("deeper");
        const auto tooDeep = testing::ThrowsMessage<Exception>(
            testing::Eq(Formatted(Msg::NestingTooDeep, {std::to_string(kMaxNestingDepth)})));
        EXPECT_THAT([&] { doc->GetXml(); }, tooDeep);
        EXPECT_THAT([&] { top->GetXml(); }, tooDeep);
        StringStream stream;
        EXPECT_THAT([&] { doc->Save(stream); }, tooDeep);
        EXPECT_EQ(stream.GetSize(), 0);
        EXPECT_EQ(IndentDepth, 0);
        // A file saved before keeps its bytes.
        const std::string file = testing::TempDir() + "deep.xml";
        // Puts a good file in place first. If the failing save opened or cut the file before
        // making its text, the load below would not find the root "kept".
        NewXmlDocument("kept")->Save(file);
        EXPECT_THAT([&] { doc->Save(file); }, tooDeep);
        auto kept = NewXmlDocument();
        kept->Load(file);
        EXPECT_EQ(kept->GetDocumentElement()->GetNodeName(), "kept");
        std::remove(file.c_str());
        // The chain from the top element now has one level too many, but from its child on it has
        // exactly the limit. That part can be written alone, and so can the top's child list,
        // which starts at the same level.
        RefPtr<IXmlNode> second = top->GetChildNodes()->GetItem(0);
        again->LoadXML(second->GetXml());
        EXPECT_EQ(again->GetXml(), second->GetXml());
        EXPECT_NO_THROW(top->GetChildNodes()->GetXml());
    }
}

TEST(Output, HundredThousandDeepChainFailsWithoutRecursion) {
    auto doc = Chain(100000, true);
    EXPECT_THAT([&] { doc->GetXml(); },
                testing::ThrowsMessage<Exception>(testing::Eq(
                    Formatted(Msg::NestingTooDeep, {std::to_string(kMaxNestingDepth)}))));
    // Also takes the chain apart at its full depth, inside the test, rather than leaving that to
    // the release of the document.
    doc->RemoveAllChildren();
}

TEST(Output, DeepChainIndented) {
    // Below the nesting limit, since the write has to succeed, yet deep enough for the tabs alone
    // to run to millions of bytes.
    constexpr int kDepth = 2000;
    auto doc = NewXmlDocument();
    const int32_t id = doc->GetNameTable()->GetNameID("e");
    RefPtr<IXmlNode> node = doc;
    for (int i = 0; i < kDepth; ++i)
        node = node->AppendNewElement(id);
    node->AppendNewText("x");
    std::string expected;
    for (int i = 0; i < kDepth; ++i)
        expected += "\r\n" + std::string(i, '\t') + "<e>";
    expected += "x</e>";
    // Starts at kDepth - 2 because the innermost element holds only "x" and closes on its own
    // line. With a depth of 3 the closing lines would carry one tab, then none.
    for (int i = kDepth - 2; i >= 0; --i)
        expected += "\r\n" + std::string(i, '\t') + "</e>";
    EXPECT_EQ(doc->GetXml(), expected);
    EXPECT_EQ(IndentDepth, 0);
}

} // namespace
} // namespace lattica
