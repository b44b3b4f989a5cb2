/*
 * Checks the trees and errors that the text parser produces, by writing each tree as a compact
 * string and comparing it with the expected one. Two parameterized tables cover single constructs:
 * valid inputs with their trees, and broken inputs with their message and the nodes left behind.
 * The separate tests cover the nesting bound, the IDs given to names and the point at which
 * ParseXmlContent stops. The last test parses each text from a string first and takes that tree
 * and error as the standard for stream sources of several block sizes.
 */
#include "lattica/text/Parser.h"

#include "lattica/Lattica.h"
#include "lattica/nodes/CharacterData.h"
#include "lattica/nodes/Document.h"
#include "lattica/nodes/Element.h"
#include "lattica/platform/Streams.h"
#include "lattica/text/Sources.h"
#include "lattica/values/Messages.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

using namespace lattica;
using testing::StrEq;
using testing::ThrowsMessage;

namespace {

// kErrorCases calls this while the file's globals are being initialized, before main, so
// MessageText and FormatMessage mustn't depend on anything that is set up later.
std::string Message(Msg id, std::initializer_list<std::string_view> args = {}) {
    return FormatMessage(MessageText(id), args);
}

// Escapes nothing: quotes and line breaks inside the text appear as they are, and expected trees
// are written the same way.
std::string Quoted(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}

// Gives "[x=1,y=2]" in stored order, or nothing without attributes. The order matters to
// RepeatedAttribute: x='1' y='2' x='3' must give [x=3,y=2], the last value in the first place.
std::string DumpAttributes(const TXmlNode& node) {
    if (node.Attrs().Empty())
        return "";
    std::string result = "[";
    for (const TXmlAttrData& a : node.Attrs()) {
        // The opening bracket makes the length 1, so anything longer already holds an attribute
        // and needs a comma.
        if (result.size() > 1)
            result += ",";
        result += std::string(node.NameTable()->NameRef(a.nameID)) + "=" +
                  std::string(a.value.StringView());
    }
    return result + "]";
}

// Declared ahead because DumpChildren and Dump call each other.
std::string Dump(TXmlNode& node);

std::string DumpChildren(const TXmlNode& node) {
    std::string result;
    for (TXmlNode* child : node.Children()) {
        if (!result.empty())
            result += ",";
        result += Dump(*child);
    }
    return result;
}

/// E:name[attrs](children), T"text", D"cdata", C"comment", P:target[attrs]"data".
std::string Dump(TXmlNode& node) {
    // Attribute values and names are copied as raw bytes, so names in a single-byte encoding
    // compare exactly.
    const std::string name(node.NameTable()->NameRef(node.GetNodeNameID()));
    // The node type decides which class the node is cast to below, so each static_cast is valid
    // only under its own label.
    switch (node.NodeType()) {
    case kElementNode:
        return "E:" + name + DumpAttributes(node) +
               (node.HasChildren() ? "(" + DumpChildren(node) + ")" : "");
    case kTextNode:
        return "T" + Quoted(static_cast<TXmlText&>(node).Value().StringView());
    case kCDATASectionNode:
        return "D" + Quoted(static_cast<TXmlCDATASection&>(node).Data());
    case kCommentNode:
        return "C" + Quoted(static_cast<TXmlComment&>(node).Data());
    case kProcessingInstructionNode:
        return "P:" + name + DumpAttributes(node) +
               Quoted(static_cast<TXmlProcessingInstruction&>(node).Data());
    default:
        // A document has no mark of its own, so its dump is the list of its top-level nodes, and
        // an empty document gives an empty string.
        return DumpChildren(node);
    }
}

RefPtr<TXmlDocument> NewDocument(bool preserveWhiteSpace) {
    RefPtr<IXmlDocument> document = NewXmlDocument();
    // Must come before the load, since it decides whether blank text becomes nodes while the tree
    // is built.
    document->SetPreserveWhiteSpace(preserveWhiteSpace);
    return RefPtr<TXmlDocument>(static_cast<TXmlDocument*>(NodeOf(document.get())));
}

std::string Parse(std::string_view text, bool preserveWhiteSpace = false) {
    RefPtr<TXmlDocument> document = NewDocument(preserveWhiteSpace);
    document->LoadXML(text);
    return Dump(*document);
}

std::string ReadFixture(const std::string& name) {
    // Binary mode keeps CR LF pairs as they are in the file on platforms that would otherwise turn
    // them into LF.
    std::ifstream in(std::string(LATTICA_TEST_DATA_DIR) + "/text/" + name, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// One text and the dump it must give. The views point at string literals, which live as long as
// the program. Where a zero byte occurs, the row states the length itself, 9 for the text and 10
// for the tree, as the view would otherwise end at the zero.
struct ParseCase {
    // Becomes part of the test's name, so it has to be unique within the table and made of letters
    // and digits.
    std::string_view name;
    std::string_view text;
    // If false, text made only of blanks is dropped, even when it comes from references such as
    // "&#32;", while text with other characters keeps its blanks. If true, the text before a tag
    // becomes a node even when empty: "<a><b/></a>" gives T"",E:a(T"",E:b,T"").
    bool preserveWhiteSpace;
    std::string_view tree;
};

class ParseXmlTest : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseXmlTest, BuildsTheTree) {
    const ParseCase& c = GetParam();
    EXPECT_EQ(Parse(c.text, c.preserveWhiteSpace), c.tree);
}

// Several rows pin lenient behaviour that a change could easily break: several roots are accepted,
// an end tag at the top level ends the parse without an error, and a document type ends at its
// first ">", so the rest of an internal subset, "]>", becomes text.
const ParseCase kParseCases[] = {
    {"Empty", "", false, ""},
    {"Declaration",
     "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\r\n<root a='1'>text<b/></root>\r\n", false,
     "P:xml[version=1.0,encoding=windows-1251]\"\",E:root[a=1](T\"text\",E:b)"},
    {"DeclarationPreserved",
     "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\r\n<root a='1'>text<b/></root>\r\n", true,
     "T\"\",P:xml[version=1.0,encoding=windows-1251]\"\",T\"\r\n\",E:root[a=1](T\"text\",E:b,"
     "T\"\"),T\"\r\n\""},
    {"TextKeepsItsBlanks", "<a>  hello  </a>", false, "E:a(T\"  hello  \")"},
    {"BlankReferenceDropped", "<a>&#32;&#10;</a>", false, "E:a"},
    {"BlankReferenceKept", "<a>&#32;</a>", true, "T\"\",E:a(T\" \")"},
    {"EmptyRunsPreserved", "<a><b/></a>", true, "T\"\",E:a(T\"\",E:b,T\"\")"},
    {"EmptyElementPreserved", "<a/>", true, "T\"\",E:a"},
    {"References", "<a x='&lt;&amp;&#x41;'>1 &lt; 2 &gt; 0 &quot;&apos;</a>", false,
     "E:a[x=<&A](T\"1 < 2 > 0 \"'\")"},
    {"RawGreaterThan", "a > b ]]> c", false, "T\"a > b ]]> c\""},
    {"Instruction", "<?foo  bar ?>", false, "P:foo\"bar \""},
    {"InstructionWithoutData", "<?foo?>", false, "P:foo\"\""},
    {"UpperCaseXmlIsOrdinary", "<?XML version='1'?>", false, "P:XML\"version='1'\""},
    {"InstructionWithQuestionMarks", "<?p a?b? ?>", false, "P:p\"a?b? \""},
    {"Comment", "<!-- x -- y -->", false, "C\" x -- y \""},
    {"CommentEndingInDashes", "<!--a--->", false, "C\"a-\""},
    {"CData", "<![CDATA[a<b&c]]>", false, "D\"a<b&c\""},
    {"CDataBrackets", "<![CDATA[x]]]>", false, "D\"x]\""},
    {"DocTypeEndsAtFirstGreaterThan", "<!DOCTYPE a [<!ENTITY e 'v'>]><a/>", false, "T\"]>\",E:a"},
    {"DocTypeSystem", "<!DOCTYPE a SYSTEM \"a.dtd\">\n<a/>", false, "E:a"},
    {"SeveralRoots", "<a/><b/>", false, "E:a,E:b"},
    {"TextBeforeRoot", "text<a/>", false, "T\"text\",E:a"},
    {"EndTagWithBlanks", "<a></a  >", false, "E:a"},
    {"EndTagWithLineBreak", "<a>x</a\r\n>", false, "E:a(T\"x\")"},
    {"ByteOrderMark", "\xEF\xBB\xBF<a/>", false, "T\"\xEF\xBB\xBF\",E:a"},
    {"TopLevelEndTagStops", "<a/></x><b/>", false, "E:a"},
    {"LoneLessThanAtEnd", "x<", false, "T\"x\""},
    {"LessThanBangAtEnd", "<a/><!", false, "E:a"},
    {"AttributesWithoutBlanks", "<a x='1'y=\"2\"/>", false, "E:a[x=1,y=2]"},
    {"RepeatedAttribute", "<a x='1' y='2' x='3'/>", false, "E:a[x=3,y=2]"},
    {"AttributeBlanks", "<a x = '1'\r\n\ty\t=\t\"a\r\nb\" >t</a>", false,
     "E:a[x=1,y=a\r\nb](T\"t\")"},
    {"Nested", "<a><b><c>x</c></b><d/></a>", false, "E:a(E:b(E:c(T\"x\")),E:d)"},
    {"ZeroBytesInText", std::string_view("<a>x\0</a>", 9), false,
     std::string_view("E:a(T\"x\0\")", 10)},
    {"Windows1251Names", "<\xC8\xEC\xFF \xE0='\xFF'/>", false, "E:\xC8\xEC\xFF[\xE0=\xFF]"},
    {"DeclarationNotFirst", "<a/><?xml version='1.0'?>", false, "E:a,P:xml[version=1.0]\"\""},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ParseCase. Without it a failure would print the struct as raw bytes.
void PrintTo(const ParseCase& c, std::ostream* os) {
    *os << c.name;
}

// The lambda names each test after its row instead of its index, so one row can be picked with a
// filter and keeps its name when rows are added before it.
INSTANTIATE_TEST_SUITE_P(XmlParser, ParseXmlTest, testing::ValuesIn(kParseCases),
                         [](const auto& p) { return std::string(p.param.name); });

// One broken text, the message it must raise and the tree that remains in the document.
struct ErrorCase {
    std::string_view name;
    std::string_view text;
    // An owned string, unlike the views beside it, because Message builds its result at run time.
    std::string message;
    std::string_view treeAfter; // the nodes begun before the error
};

class ParseErrorTest : public testing::TestWithParam<ErrorCase> {};

TEST_P(ParseErrorTest, RaisesTheMessageAndKeepsWhatWasBegun) {
    const ErrorCase& c = GetParam();
    RefPtr<TXmlDocument> document = NewDocument(false);
    // ThrowsMessage also accepts classes derived from Exception, so the ParseError raised here
    // matches; StrEq demands the whole message.
    EXPECT_THAT([&] { document->LoadXML(c.text); }, ThrowsMessage<Exception>(StrEq(c.message)));
    // The document must stay usable after the error and hold what was added up to then, without a
    // rollback.
    EXPECT_EQ(Dump(*document), c.treeAfter);
}

// The trees show when a node is added. An element appears once its name has ended properly: "<a"
// leaves nothing, "<a " leaves E:a. An attribute appears once its value is complete, so "<a y='1'
// x='<'/>" leaves E:a[y=1]. Text waits for the end of its run, so "<a>x&" leaves E:a without the
// x, while an instruction is there before its data is.
const ErrorCase kErrorCases[] = {
    // element
    {"BlankAfterLessThan", "< a>", Message(Msg::NameMustStartWithLetter), ""},
    {"DigitAfterLessThan", "<1a>", Message(Msg::NameMustStartWithLetter), ""},
    {"EqualsAfterLessThan", "<=", Message(Msg::NameMustStartWithLetter), ""},
    {"EndAfterName", "<a", Message(Msg::ElementNotFinished), ""},
    {"BadCharAfterName", "<a=1>", Message(Msg::BadCharInElementName), ""},
    {"SlashWithoutGreaterThan", "<a/ >", Message(Msg::TextExpected, {">"}), "E:a"},
    {"NeitherSlashNorGreaterThan", "<a x='1' ?>", Message(Msg::CharExpected, {">"}), "E:a[x=1]"},
    {"EndInsideStartTag", "<a ", Message(Msg::CharExpected, {">"}), "E:a"},
    {"EndInsideContent", "<a>", Message(Msg::CharExpected, {"/"}), "E:a"},
    {"EndInsideNestedContent", "<a><b>text", Message(Msg::CharExpected, {"/"}),
     "E:a(E:b(T\"text\"))"},
    {"LessThanAtEndInsideContent", "<a><", Message(Msg::CharExpected, {"/"}), "E:a"},
    // end tag
    {"OtherEndTag", "<a></b>", Message(Msg::TextExpected, {"a"}), "E:a"},
    {"EndTagCase", "<a></A>", Message(Msg::TextExpected, {"a"}), "E:a"},
    {"EndTagDiffersLater", "<abc></abd>", Message(Msg::TextExpected, {"c"}), "E:abc"},
    {"EndTagCutShort", "<abc></ab", Message(Msg::TextExpected, {"c"}), "E:abc"},
    {"EndTagLonger", "<a></ab>", Message(Msg::CharExpected, {">"}), "E:a"},
    {"EndTagBlankBeforeName", "<a></ a>", Message(Msg::TextExpected, {"a"}), "E:a"},
    {"EndTagTrailingText", "<a></a b>", Message(Msg::CharExpected, {">"}), "E:a"},
    {"EndTagAtEnd", "<a></a", Message(Msg::CharExpected, {">"}), "E:a"},
    // attribute
    {"NoEquals", "<a x 'v'/>", Message(Msg::CharExpected, {"="}), "E:a"},
    {"EndAfterEquals", "<a x= ", Message(Msg::AttrValueExpected), "E:a"},
    {"UnquotedValue", "<a x=v/>", Message(Msg::StringConstantExpected), "E:a"},
    {"LessThanInValue", "<a y='1' x='<'/>", Message(Msg::AttrLessThan), "E:a[y=1]"},
    {"EndInsideValue", "<a x=\"v", Message(Msg::TextExpected, {"\""}), "E:a"},
    // processing instruction and declaration
    {"InstructionWithoutName", "<? x?>", Message(Msg::NameMustStartWithLetter), ""},
    {"InstructionAtEnd", "<?", Message(Msg::NameMustStartWithLetter), ""},
    {"DeclarationNotClosed", "<?xml version='1' >", Message(Msg::TextExpected, {"?>"}),
     "P:xml[version=1]\"\""},
    {"DeclarationAtEnd", "<?xml version='1'", Message(Msg::TextExpected, {"?>"}),
     "P:xml[version=1]\"\""},
    {"DeclarationOnlyQuestionMark", "<?xml ?", Message(Msg::TextExpected, {">"}), "P:xml\"\""},
    {"InstructionNotClosed", "<?pi data ?", Message(Msg::TextExpected, {"?>"}), "P:pi\"\""},
    // comment, CDATA, document type
    {"CommentSingleDash", "<!-x-->", Message(Msg::TextExpected, {"-"}), ""},
    {"CommentNotClosed", "<a><!-- text --", Message(Msg::TextExpected, {"-->"}), "E:a"},
    {"CDataLowerCase", "<![cdata[x]]>", Message(Msg::TextExpected, {"CDATA["}), ""},
    {"CDataNotClosed", "<![CDATA[x]]", Message(Msg::TextExpected, {"]]>"}), ""},
    {"OtherDeclaration", "<!ELEMENT a>", Message(Msg::TextExpected, {"DOCTYPE"}), ""},
    {"DocTypeMisspelt", "<!DOCTYPX a>", Message(Msg::TextExpected, {"E"}), ""},
    {"DocTypeNotClosed", "<!DOCTYPE a", Message(Msg::TextExpected, {">"}), ""},
    // reference
    {"EndAfterAmpersand", "<a>x&", Message(Msg::ReferenceNameExpected), "E:a"},
    {"EndAfterHash", "<a>&#", Message(Msg::NumberExpected), "E:a"},
    {"NoDecimalDigit", "&#a;", Message(Msg::NumberExpected), ""},
    {"NoHexDigit", "<a x='&#xg;'/>", Message(Msg::HexNumberExpected), "E:a"},
    {"BlankAfterAmpersand", "a & b", Message(Msg::NameMustStartWithLetter), ""},
    {"NoSemicolon", "&amp ", Message(Msg::CharExpected, {";"}), ""},
    {"UnknownEntity", "<a>&nbsp;</a>", Message(Msg::BadReferenceName), "E:a"},
};

void PrintTo(const ErrorCase& c, std::ostream* os) {
    *os << c.name;
}

INSTANTIATE_TEST_SUITE_P(XmlParser, ParseErrorTest, testing::ValuesIn(kErrorCases),
                         [](const auto& p) { return std::string(p.param.name); });

std::string Nested(int32_t depth, std::string_view inner = "") {
    std::string text;
    // Each level takes 7 bytes, 3 for "<e>" and 4 for "</e>".
    text.reserve(static_cast<size_t>(depth) * 7 + inner.size());
    for (int32_t i = 0; i < depth; ++i)
        text += "<e>";
    text += inner;
    for (int32_t i = 0; i < depth; ++i)
        text += "</e>";
    return text;
}

// Counts the levels below root by following first children, in a loop, so that the deepest trees
// cost no stack. It gives the full depth only for trees shaped like those from Nested, where the
// first child is the only one.
int32_t Depth(TXmlNode& root) {
    int32_t depth = 0;
    for (TXmlNode* node = &root; node->HasChildren(); node = node->Children().Item(0))
        ++depth;
    return depth;
}

TEST(XmlParser, NestingBound) {
    RefPtr<TXmlDocument> document = NewDocument(false);
    document->LoadXML(Nested(kMaxNestingDepth, "x"));
    // The elements fill the bound exactly, and the text "x" inside the last one adds one level.
    EXPECT_EQ(Depth(*document), kMaxNestingDepth + 1);

    const std::string tooDeep = Message(Msg::NestingTooDeep, {std::to_string(kMaxNestingDepth)});
    EXPECT_THAT([&] { document->LoadXML(Nested(kMaxNestingDepth + 1)); },
                ThrowsMessage<Exception>(StrEq(tooDeep)));
    // The element beyond the bound is refused before it is added, so the allowed ones remain. That
    // the depth fell by one also shows that the load replaced the earlier tree, text included.
    EXPECT_EQ(Depth(*document), kMaxNestingDepth);

    // A million open elements give the same error, never a stack overflow.
    std::string million;
    // No end tags are needed, as the bound stops the parse long before the end of the input.
    for (int i = 0; i < 1000000; ++i)
        million += "<e>";
    EXPECT_THAT([&] { document->LoadXML(million); }, ThrowsMessage<Exception>(StrEq(tooDeep)));
}

TEST(XmlParser, NamesGoIntoTheDocumentsTable) {
    RefPtr<TXmlNameTable> table = MakeRef<TXmlNameTable>(64);
    RefPtr<IXmlDocument> document = NewXmlDocument("", "", "", table.get());
    // Read after the document is made, so names that are in the table by then don't count as added
    // by the parse.
    const int32_t before = table->NameCount();
    document->LoadXML("<root attr='v'><?target data?><child/></root>");
    EXPECT_EQ(NodeOf(document.get())->NameTable(), table.get());
    // The four new names are root, attr, target and child. The value "v" and the instruction's
    // data are not names and must not enter the table.
    EXPECT_EQ(table->NameCount(), before + 4);
    EXPECT_GE(table->FindNameID("target"), 0);
    EXPECT_EQ(document->GetDocumentElement()->GetNodeNameID(), table->FindNameID("root"));
}

// Names that share their length, their first and last eight bytes or their middle must
// each keep their own ID, in a fresh table and in one that already holds some of them.
TEST(XmlParser, SimilarNamesKeepTheirOwnIDs) {
    // The names are split at blanks, which gives 25 of them. The pairs differ in a single byte at
    // the start, middle or end, or only in the order of their letters, so a comparison that skips
    // a part would merge two of them.
    std::istringstream words(
        "a b ab ba aa abc acb abcd abdc abcde abcdf abcdefg abcdefgh "
        "abcdefgi bbcdefgh abcdefghi abcdefgh_abcdefgh abcdefgh-abcdefgh "
        "abcdefgh_x_abcdefgh abcdefgh_y_abcdefgh \xC0\xC1 \xC0\xC2 x:y x.y x-y");
    const std::vector<std::string> names{std::istream_iterator<std::string>(words), {}};
    std::string text = "<root>";
    // The first round enters each name and the later two must find it again. A name serves as
    // element, attribute, value and text, and once more in the end tag, which has a blank before
    // its ">".
    for (int round = 0; round < 3; ++round)
        for (const std::string& name : names)
            text += "<" + name + " " + name + "='" + name + "'>" + name + "</" + name + " >";
    text += "</root>";
    for (bool primed : {false, true}) {
        SCOPED_TRACE(primed);
        // A single bucket brings all names together, so only the comparison of the names
        // themselves can keep them apart.
        RefPtr<TXmlNameTable> table = MakeRef<TXmlNameTable>(1);
        if (primed)
            for (size_t i = 0; i < names.size(); i += 3)
                table->GetNameID(names[i]);
        RefPtr<IXmlDocument> document = NewXmlDocument("", "", "", table.get());
        document->LoadXML(text);
        const TXmlNodeSpan children = NodeOf(document->GetDocumentElement().get())->Children();
        ASSERT_EQ(children.Count(), static_cast<int32_t>(names.size() * 3));
        for (int32_t i = 0; i < children.Count(); ++i) {
            // The children repeat the list three times, so child 25 has the first name again.
            const std::string& name = names[static_cast<size_t>(i) % names.size()];
            TXmlNode& child = *children.Item(i);
            EXPECT_EQ(table->NameRef(child.GetNodeNameID()), name);
            EXPECT_EQ(DumpAttributes(child), "[" + name + "=" + name + "]");
        }
        // The extra one is "root". The total is the same with and without names entered
        // beforehand, as those must be found and not added twice.
        EXPECT_EQ(table->NameCount(), kSpecialNameCount + static_cast<int32_t>(names.size()) + 1);
    }
}

TEST(XmlParser, ParseXmlStopsOnTheSlashOfAnEndTag) {
    RefPtr<TXmlDocument> document = NewDocument(false);
    // The end tag is cut off on purpose: nothing after its slash may be read, so its lack of a ">"
    // raises no error.
    TXmlStrSource source("<a/>t</rest");
    ParseXmlContent(*document->GetChildNodeList(), source, *document->NameTable(), false);
    EXPECT_EQ(Dump(*document), "E:a,T\"t\"");
    // The "<" has been consumed but the slash has not, so a caller can tell an end tag from the
    // end of the input and go on from there. The text before the tag is already in the tree.
    EXPECT_EQ(source.CurrentChar(), '/');
}

// Runs over the window must read blocks exactly where stepping would: a stream source with
// blocks of any size gives the string source's tree and error.
TEST(XmlParser, StreamBlocksOfAnySizeGiveTheSameTree) {
    // One text never closes its comment, so that errors are compared too. In the instruction, \x3F
    // is a second question mark: typed plainly, two of them before ">" form a trigraph where those
    // are enabled.
    std::vector<std::string> texts = {
        ReadFixture("fontconfig-metric-aliases.xml"),
        ReadFixture("fontconfig-hinting-slight.xml"),
        ReadFixture("polkit-catalog.xml"),
        "<a x='&lt;&#65;' y=\"\">1&amp;2<!-- c -- --><![CDATA[]]]]>]]><?p d?\x3F></a  >",
        "<a>\r\n  <b/>   </a>",
        "<a><!-- unterminated --",
        // Runs longer than a 16-byte search block, their ends at varied offsets; one document
        // over three lines.
        // NOLINTNEXTLINE(bugprone-suspicious-missing-comma)
        "<abcdefghijklmnopq v='0123456789abcdefghij&amp;0123456789abcdef' "
        "w=\"0123456789abcdefghijk'\">\n                    \n  text over sixteen bytes&lt;"
        "                    &#32;                 <x/>                    </abcdefghijklmnopq"
        "                    >",
        "<a>                         <b>                                      </b></a>",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text.substr(0, 40));
        // Both modes are run because blank runs take different ways: dropped in one, kept as nodes
        // in the other.
        for (bool preserve : {false, true}) {
            RefPtr<TXmlDocument> expected = NewDocument(preserve);
            // Stays empty if the load succeeds. The check below then covers both outcomes: the
            // stream must succeed where the string did and fail with the same message where it
            // failed.
            std::string expectedError;
            try {
                expected->LoadXML(text);
            } catch (const Exception& e) {
                expectedError = e.what();
            }
            // Size 1 puts a block boundary after every byte, the small odd sizes move it through
            // names, references and closing marks, and 4096 lets short texts fit in one block.
            for (int32_t blockSize : {1, 2, 3, 7, 64, 4096}) {
                SCOPED_TRACE(blockSize);
                RefPtr<TXmlDocument> document = NewDocument(preserve);
                StringStream stream(text);
                std::string error;
                try {
                    TXmlStmSource source(stream, blockSize);
                    // The flag is passed here as well as set on the document, because
                    // ParseXmlContent takes it as an argument; the two must agree for the trees to
                    // be comparable.
                    ParseXmlContent(*document->GetChildNodeList(), source, *document->NameTable(),
                                    preserve);
                } catch (const Exception& e) {
                    error = e.what();
                }
                EXPECT_EQ(error, expectedError);
                // Compared after errors too, so a stream must leave the same unfinished tree as
                // the string.
                EXPECT_EQ(Dump(*document), Dump(*expected));
            }
        }
    }
}

} // namespace
