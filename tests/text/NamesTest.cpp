#include "lattica/Lattica.h"
#include "lattica/nodes/CharacterData.h"
#include "lattica/nodes/Document.h"
#include "lattica/nodes/Element.h"
#include "lattica/nodes/NameChars.h"
#include "lattica/platform/Streams.h"
#include "lattica/text/Parser.h"
#include "lattica/text/Sources.h"
#include "lattica/values/Messages.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

using namespace lattica;
using testing::StrEq;
using testing::ThrowsMessage;

namespace {

std::string Message(Msg id, std::initializer_list<std::string_view> args = {}) {
    return FormatMessage(MessageText(id), args);
}

/// A text and the length of the name at its start (0: no name starts there).
struct NameCase {
    std::string_view name;
    std::string_view text;
    size_t length;
};

void PrintTo(const NameCase& c, std::ostream* os) {
    *os << c.name;
}

const NameCase kNameCases[] = {
    {"Ascii", "_a.b-c:d9", 9},
    {"DigitFirst", "1a", 0},
    {"DashFirst", "-a", 0},
    // UTF-8 names.
    {"CyrillicOfWindows1251Letters", "имя", 6}, // each byte is a windows-1251 letter too
    {"Cyrillic", "книга", 10},
    {"Greek", "λόγος", 10},
    {"Cjk", "数据", 6},
    {"AccentedLatin", "café", 5},
    {"Diaeresis", "naïve", 6},
    {"FourBytes", "x\xF0\x9D\x94\x98", 5}, // U+1D518
    {"ZeroWidthNonJoiner",
     "a\xE2\x80\x8C"
     "b",
     5},                                                  // U+200C, a start character
    {"NameCharsAfterTheFirst", "a\xC2\xB7\xCC\x81-1", 7}, // U+00B7, U+0301
    // A name character that cannot start a name: its lead byte alone is a letter.
    {"MiddleDotFirst", "\xC2\xB7", 1},
    // windows-1251 names and mixed ones.
    {"Windows1251", "\xC8\xEC\xFF", 3},
    {"Windows1251LeadsWithoutContinuation", "\xD0\xE0\xF0", 3},
    {"Windows1251ThenUtf8", "\xC8\xEC\xFF\xC3\xA9", 5},
    {"Utf8ThenWindows1251", "\xC3\xA9\xC8\xEC\xFF", 5},
    {"Utf8RunThenWindows1251", "\xC3\xA9\xC3\xA9\xC8\xEC", 6},
    {"InvalidFourBytesOfLetters",
     "a\xF0\x90\x80"
     "A",
     5},
    // Outside the name ranges, or no valid UTF-8: the bytes count as windows-1251 alone.
    {"Symbol", "a\xE2\x98\xBA", 2}, // U+263A
    {"SymbolFirst", "\xE2\x98\xBA", 1},
    {"MultiplicationSign", "a\xC3\x97", 2}, // U+00D7
    {"CyrillicThenMultiplicationSign", "книга\xC3\x97", 11},
    {"PlaneFifteen", "a\xF3\xB0\x80\x80", 2}, // U+F0000
    {"PlaneFifteenCut", "a\xF3\xB0\x80x", 2},
    {"Surrogate", "a\xED\xA0\x80", 2},  // U+D800
    {"Overlong", "caf\xE0\x83\xA9", 5}, // U+00E9 in three bytes
    {"CutAtTheEnd", "ab\xE2\x98", 3},
    {"Continuation85", "a\x85", 1},
    {"Continuation99",
     "a\x99"
     "b",
     1},
    {"ContinuationA9", "a\xA9", 1},
    {"NoBreakSpace",
     "a\xA0"
     "b",
     1},
    {"ContinuationFirst",
     "\x85"
     "a",
     0},
    {"CopyrightFirst", "\xA9", 0},
};

} // namespace

class NameCharsTest : public testing::TestWithParam<NameCase> {};

TEST_P(NameCharsTest, IsXmlNameTakesTheWholeText) {
    const NameCase& c = GetParam();
    EXPECT_EQ(XmlNameLength(c.text), c.length);
    EXPECT_EQ(IsXmlName(c.text), c.length == c.text.size());
    EXPECT_EQ(IsXmlName(std::string(c.text) + " "), false);
}

// The scanners read what XmlNameLength measures, through the window and step by step, with
// block boundaries at every offset of a UTF-8 sequence; the source stands on the first byte
// after the name, even where a look at a cut sequence has passed it.
TEST_P(NameCharsTest, SourcesReadTheSameName) {
    const NameCase& c = GetParam();
    for (size_t blanks = 0; blanks < 4; ++blanks) {
        const std::string text = std::string(blanks, ' ') + std::string(c.text);
        for (int32_t blockSize : {0, 1, 2, 3, 4, 5, 64}) {
            SCOPED_TRACE(testing::Message() << "blanks " << blanks << ", block " << blockSize);
            StringStream stream(text);
            std::unique_ptr<TXmlSource> source;
            if (blockSize == 0)
                source = std::make_unique<TXmlStrSource>(text);
            else
                source = std::make_unique<TXmlStmSource>(stream, blockSize);
            source->SkipBlanks();
            if (c.length == 0) {
                EXPECT_THAT([&] { source->ReadNameView(); },
                            ThrowsMessage<Exception>(StrEq(Message(Msg::NameMustStartWithLetter))));
                continue;
            }
            EXPECT_EQ(std::string(source->ReadNameView()), c.text.substr(0, c.length));
            std::string rest;
            for (; !source->AtEnd(); source->Next())
                rest += source->CurrentChar();
            EXPECT_EQ(rest, c.text.substr(c.length));
            EXPECT_EQ(source->CurrentChar(), '\0');
        }
    }
}

namespace {

std::string Describe(TXmlDocument& document) {
    std::string result;
    for (TXmlNode* node : *document.GetChildNodeList()) {
        const std::string name(node->NameTable()->NameRef(node->GetNodeNameID()));
        if (node->NodeType() == kProcessingInstructionNode) {
            result +=
                "P:" + name + "\"" + static_cast<TXmlProcessingInstruction*>(node)->Data() + "\"";
            continue;
        }
        result += "E:" + name;
        for (const TXmlAttrData& a : node->Attrs())
            result += "[" + std::string(node->NameTable()->NameRef(a.nameID)) + "=" +
                      std::string(a.value.StringView()) + "]";
    }
    return result;
}

/// The top-level nodes the text loads into, or the load's message; from a string and from
/// streams of small blocks, which must agree.
std::string Load(const std::string& text) {
    std::string expected;
    for (int32_t blockSize : {0, 1, 2, 3, 5}) {
        SCOPED_TRACE(blockSize);
        RefPtr<IXmlDocument> document = NewXmlDocument();
        auto& tree = static_cast<TXmlDocument&>(*NodeOf(document.get()));
        std::string result;
        try {
            if (blockSize == 0) {
                document->LoadXML(text);
            } else {
                StringStream stream(text);
                TXmlStmSource source(stream, blockSize);
                ParseXmlContent(*tree.GetChildNodeList(), source, *tree.NameTable(), false);
            }
            result = Describe(tree);
        } catch (const Exception& e) {
            result = e.what();
        }
        if (blockSize == 0)
            expected = result;
        else
            EXPECT_EQ(result, expected);
    }
    return expected;
}

} // namespace

// Element names, attribute names and instruction targets follow the same rule; a name that
// ends early meets today's messages.
TEST_P(NameCharsTest, LoadsReadTheSameName) {
    const NameCase& c = GetParam();
    const std::string text(c.text);
    const std::string name(c.text.substr(0, c.length));
    const bool whole = c.length == c.text.size();

    const std::string element = Load("<" + text + "/>");
    if (whole)
        EXPECT_EQ(element, "E:" + text);
    else if (c.length == 0)
        EXPECT_EQ(element, Message(Msg::NameMustStartWithLetter));
    else
        EXPECT_EQ(element, Message(Msg::BadCharInElementName));

    const std::string attribute = Load("<e " + text + "='1'/>");
    if (whole)
        EXPECT_EQ(attribute, "E:e[" + text + "=1]");
    else if (c.length == 0)
        EXPECT_EQ(attribute, Message(Msg::CharExpected, {">"}));
    else
        EXPECT_EQ(attribute, Message(Msg::CharExpected, {"="}));

    // The instruction's data begins right after its target.
    const std::string instruction = Load("<?" + text + " d?>");
    if (c.length == 0)
        EXPECT_EQ(instruction, Message(Msg::NameMustStartWithLetter));
    else
        EXPECT_EQ(instruction,
                  "P:" + name + "\"" + (whole ? "" : text.substr(c.length) + " ") + "d\"");
}

INSTANTIATE_TEST_SUITE_P(Names, NameCharsTest, testing::ValuesIn(kNameCases),
                         [](const auto& p) { return std::string(p.param.name); });

namespace {

std::string ReadFixture(const std::string& name) {
    std::ifstream in(std::string(LATTICA_TEST_DATA_DIR) + "/text/" + name, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

} // namespace

// A UTF-8 document reads and writes back byte for byte, and its names select children.
TEST(NameChars, Utf8DocumentRoundTrips) {
    const std::string text = ReadFixture("utf8-names.xml");
    ASSERT_FALSE(text.empty());
    RefPtr<IXmlDocument> document = NewXmlDocument();
    document->LoadXML(text);
    EXPECT_EQ(document->GetXml(), text);
    RefPtr<IXmlElement> root = document->GetDocumentElement();
    ASSERT_TRUE(root);
    EXPECT_EQ(root->GetNodeName(), "библиотека");
    RefPtr<IXmlNode> book = root->SelectSingleNode("書籍");
    ASSERT_TRUE(book);
    EXPECT_EQ(book->GetAttribute("著者", ""), "夏目漱石");
    RefPtr<IXmlNode> cafe = root->SelectSingleNode("café");
    ASSERT_TRUE(cafe);
    EXPECT_EQ(cafe->GetAttribute("δ:λόγος", ""), "α");
}
