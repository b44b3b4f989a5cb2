#include "lattica/text/Output.h"

#include "lattica/Lattica.h"
#include "lattica/nodes/Node.h"
#include "lattica/platform/Conversions.h"
#include "tests/platform/SeparatorScope.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>

namespace lattica {
namespace {

using namespace std::string_literals;

// ---- EscapeXmlText ------------------------------------------------------------------------

struct EscapeCase {
    std::string_view name;
    std::string text, expected;
};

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

TEST_P(EscapeXmlTextTest, MatchesTable) {
    const auto& c = GetParam();
    EXPECT_EQ(EscapeXmlText(c.text), c.expected);
    std::string appended = "x";
    AppendEscapedXmlText(appended, c.text);
    EXPECT_EQ(appended, "x" + c.expected);
}

void PrintTo(const EscapeCase& c, std::ostream* os) {
    *os << c.name;
}

INSTANTIATE_TEST_SUITE_P(Output, EscapeXmlTextTest, testing::ValuesIn(kEscapeCases),
                         [](const auto& tpi) { return std::string(tpi.param.name); });

TEST(EscapeXmlText, ReturnsTheSameStringWhenNothingChanges) {
    std::string text(100, 'a');
    const char* data = text.data();
    std::string result = EscapeXmlText(std::move(text));
    EXPECT_EQ(result.data(), data);
    EXPECT_EQ(result, std::string(100, 'a'));
}

// Markup at every position of texts around the eight-byte blocks the scan reads.
TEST(EscapeXmlText, FindsMarkupAtEveryPosition) {
    for (size_t length = 1; length <= 24; ++length) {
        for (size_t pos = 0; pos < length; ++pos) {
            for (char markup : {'"', '&', '<', '>'}) {
                std::string text(length, '\xBC');
                text[pos] = markup;
                std::string expected = text;
                expected.replace(pos, 1, EscapeXmlText(std::string(1, markup)));
                std::string out;
                AppendEscapedXmlText(out, text);
                ASSERT_EQ(out, expected) << length << " " << pos;
                ASSERT_EQ(EscapeXmlText(text), expected) << length << " " << pos;
            }
        }
    }
}

// ---- Small text functions ---------------------------------------------------------------

TEST(Output, LineBreakTests) {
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
        SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
        EXPECT_EQ(HasLineBreak(c.text), c.has);
        EXPECT_EQ(EndsWithLineBreak(c.text), c.endsWith);
    }
}

TEST(Output, MakeIndentRepeatsIndentString) {
    const int32_t saved = IndentDepth;
    for (auto [depth, expected] : {std::pair{0, ""}, {1, "\t"}, {3, "\t\t\t"}, {-2, ""}}) {
        IndentDepth = depth;
        EXPECT_EQ(MakeIndent(), expected) << depth;
    }
    IndentDepth = saved;
}

struct CDATACase {
    std::string_view name, data, expected;
};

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
    const std::string data = "]]>x]]]>>]]>]]";
    const std::string text = FormatCDATA(data);
    std::string joined;
    size_t pos = 0;
    while (pos < text.size()) {
        ASSERT_EQ(text.compare(pos, 9, "<![CDATA["), 0);
        const size_t end = text.find("]]>", pos + 9);
        ASSERT_NE(end, std::string::npos);
        joined += text.substr(pos + 9, end - pos - 9);
        pos = end + 3;
    }
    EXPECT_EQ(joined, data);
}

TEST(FormatCDATA, ManyTerminatorsNeedNoRecursion) {
    std::string data;
    for (int i = 0; i < 100000; ++i)
        data += "]]>";
    const std::string text = FormatCDATA(data);
    // "<![CDATA[]]]>", then 99999 sections "<![CDATA[]>]]]>", then "<![CDATA[]>]]>".
    EXPECT_EQ(text.size(), 13u + 99999u * 15 + 14);
}

// ---- Attributes ---------------------------------------------------------------------------

TEST(Output, GetAttributesXmlOfANode) {
    auto doc = NewXmlDocument();
    auto e = doc->CreateElement("e");
    EXPECT_EQ(GetAttributesXml(NodeOf(e.get())), "");
    e->SetAttribute("a", "1");
    e->SetAttribute("b", "<\"x\">");
    EXPECT_EQ(GetAttributesXml(NodeOf(e.get())), " a=\"1\" b=\"&lt;&quot;x&quot;&gt;\"");
}

TEST(Output, AttributesXmlOfEachValueType) {
    SeparatorScope comma(',');
    auto doc = NewXmlDocument();
    auto e = doc->CreateElement("e");
    EXPECT_EQ(e->GetXml(), "\r\n<e/>");
    e->SetAttribute("s", "x&\"y\"<>");
    e->SetIntAttribute("i", -5);
    e->SetBoolAttribute("t", true);
    e->SetBoolAttribute("f", false);
    e->SetFloatAttribute("d", 1.5);
    e->SetDateTimeAttribute("dt", 45000.5);
    e->SetVariantAttribute("n", Variant::Null());
    e->SetVariantAttribute("z", Variant());
    e->SetHexAttribute("h", 255, 4);
    EXPECT_EQ(e->GetXml(), "\r\n<e s=\"x&amp;&quot;y&quot;&lt;&gt;\" i=\"-5\" t=\"1\" f=\"0\" "
                           "d=\"1.5\" dt=\"2023-03-15T12-00-00\" n=\"{{null}}\" z=\"\" "
                           "h=\"00FF\"/>");
}

// ---- Element layouts ----------------------------------------------------------------------

struct ElementCase {
    std::string_view name;
    std::function<void(IXmlNode&)> build;
    std::string indented, preserved;
};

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
         auto c = e.AppendNewElement("c");
         c->AppendNewElement("a");
         c->AppendNewComment(" note ");
         c->AppendNewElement("b");
     },
     "\r\n<e>\r\n\t<c>\r\n\t\t<a/><!-- note -->\r\n\t\t<b/>\r\n\t</c>\r\n</e>",
     "<e><c><a/><!-- note --><b/></c></e>"},
    {"MixedContent",
     [](IXmlNode& e) {
         e.AppendNewText("t");
         e.AppendNewElement("a")->SetText("v");
         e.AppendNewProcessingInstruction("pi", "d");
     },
     "\r\n<e>t\r\n\t<a>v</a><?pi d?>\r\n</e>", "<e>t<a>v</a><?pi d?></e>"},
    {"ChildrenHideStoredValue",
     [](IXmlNode& e) {
         e.SetText("stored");
         e.AppendNewElement("a");
     },
     "\r\n<e>\r\n\t<a/>\r\n</e>", "<e><a/></e>"},
    {"ChildWithTextEndingWithCrLf",
     [](IXmlNode& e) {
         e.AppendNewElement("a");
         e.AppendNewText("\r\n");
     },
     "\r\n<e>\r\n\t<a/>\r\n</e>", "<e><a/>\r\n</e>"},
    {"EmptyName", [](IXmlNode& e) { e.AppendNewElement(""); }, "\r\n<e>\r\n\t</>\r\n</e>",
     "<e></></e>"},
};

class ElementXmlTest : public testing::TestWithParam<ElementCase> {};

TEST_P(ElementXmlTest, IndentedLayout) {
    const auto& c = GetParam();
    auto doc = NewXmlDocument();
    auto e = doc->AppendNewElement("e");
    c.build(*e);
    EXPECT_EQ(e->GetXml(), c.indented);
    EXPECT_EQ(IndentDepth, 0);
}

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

TEST(Output, DetachedElementTakesDefaultLayout) {
    auto doc = NewXmlDocument();
    doc->SetPreserveWhiteSpace(true);
    auto e = doc->CreateElement("e");
    e->AppendNewElement("a");
    EXPECT_EQ(e->GetXml(), "\r\n<e>\r\n\t<a/>\r\n</e>");
}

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
    IndentDepth = 2;
    const std::string xml = e->GetXml();
    EXPECT_EQ(IndentDepth, 2);
    IndentDepth = 0;
    EXPECT_EQ(xml, "\r\n\t\t<e>\r\n\t\t\t<a/>\r\n\t\t</e>");
}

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
    auto doc = NewXmlDocument();
    EXPECT_EQ(doc->CreateTextNode("  a<b\r\n ")->GetXml(), "  a&lt;b\r\n ");
    auto t = doc->CreateTextNode("");
    t->SetTypedValue(Variant(-12));
    EXPECT_EQ(t->GetXml(), "-12");
    SeparatorScope comma(',');
    t->SetTypedValue(Variant(2.25));
    EXPECT_EQ(t->GetXml(), "2.25");
}

TEST(Output, CommentIsWrittenAsStored) {
    auto doc = NewXmlDocument();
    EXPECT_EQ(doc->CreateComment("a--b <&>")->GetXml(), "<!--a--b <&>-->");
    EXPECT_EQ(doc->CreateComment("")->GetXml(), "<!---->");
}

TEST(Output, CDATASectionIsSplit) {
    auto doc = NewXmlDocument();
    EXPECT_EQ(doc->CreateCDATASection("]]>")->GetXml(), "<![CDATA[]]]><![CDATA[]>]]>");
}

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
    auto doc = NewXmlDocument("xml", "1.0");
    auto root = doc->GetDocumentElement();
    auto elem = root->AppendNewElement("elem");
    elem->SetAttribute("a1", "elem1 a1");
    elem->SetAttribute("a2", "elem1 a2");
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
    doc->SetPreserveWhiteSpace(true);
    doc->LoadXML(xml);
    EXPECT_EQ(doc->GetXml(), xml);
}

// ---- Deep trees ---------------------------------------------------------------------------

TEST(Output, HundredThousandDeepChainPreserved) {
    constexpr int kDepth = 100000;
    auto doc = NewXmlDocument();
    doc->SetPreserveWhiteSpace(true);
    const int32_t id = doc->GetNameTable()->GetNameID("e");
    RefPtr<IXmlNode> node = doc;
    for (int i = 0; i < kDepth; ++i)
        node = node->AppendNewElement(id);
    std::string expected;
    for (int i = 1; i < kDepth; ++i)
        expected += "<e>";
    expected += "<e/>";
    for (int i = 1; i < kDepth; ++i)
        expected += "</e>";
    EXPECT_EQ(doc->GetXml(), expected);
    node.reset();
    doc->RemoveAllChildren();
}

TEST(Output, DeepChainIndented) {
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
    for (int i = kDepth - 2; i >= 0; --i)
        expected += "\r\n" + std::string(i, '\t') + "</e>";
    EXPECT_EQ(doc->GetXml(), expected);
    EXPECT_EQ(IndentDepth, 0);
}

} // namespace
} // namespace lattica
