/*
 * Checks the XML character sources, the token buffers and the line counter against known results
 * or against slow byte-by-byte models. The usual path is ScanAll, which runs one scanner over a
 * string source, takes that outcome as the reference, and repeats the scan over stream sources
 * with small blocks, so that block edges fall inside names, references and terminators.
 * CountingStream serves the tests that care how input is fetched rather than what is scanned.
 * Expected error texts go through Message, so failures are compared by complete wording.
 */
#include "lattica/text/Sources.h"

#include "lattica/nodes/Building.h"
#include "lattica/nodes/Element.h"
#include "lattica/nodes/NameTable.h"
#include "lattica/platform/Exceptions.h"
#include "lattica/platform/Streams.h"
#include "lattica/values/Messages.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace lattica;
using testing::StrEq;
using testing::ThrowsMessage;

namespace {

// Builds the expected text from the message table and formatter, so a change of wording there does
// not break the tests, while a wrong message or a wrong argument does.
std::string Message(Msg id, std::initializer_list<std::string_view> args = {}) {
    return FormatMessage(MessageText(id), args);
}

/// A string stream that records the size of every read.
class CountingStream final : public Stream {
public:
    explicit CountingStream(std::string data) : inner_(std::move(data)) {}
    // Logs the size asked for, before the inner stream can deliver less, so the tests see the
    // requests a source makes and not just what it receives.
    int64_t Read(void* buffer, int64_t count) override {
        reads.push_back(count);
        return inner_.Read(buffer, count);
    }
    int64_t Write(const void* buffer, int64_t count) override {
        return inner_.Write(buffer, count);
    }
    int64_t Seek(int64_t offset, SeekOrigin origin) override { return inner_.Seek(offset, origin); }
    int64_t GetSize() override { return inner_.GetSize(); }

    // Requests in call order; stays empty when a source finds nothing to fetch.
    std::vector<int64_t> reads;

private:
    StringStream inner_;
};

/// Runs a scanner over the text through a string source and through stream sources with
/// small blocks, which must all agree; answers the result and the character left current.
struct ScanResult {
    std::string value;
    // '\0' here can mean a zero byte as well as the end of input, which is why ScanAll compares
    // AtEnd separately.
    char rest;
};

// The scanner runs six times, each time on a new source, so it must not carry state from one call
// to the next. It answers a std::string rather than a view, so the result does not depend on the
// source's buffers.
ScanResult ScanAll(const std::string& text, const std::function<std::string(TXmlSource&)>& scan) {
    TXmlStrSource strSource(text);
    // Braced initializers are evaluated left to right, so the scan has finished before CurrentChar
    // is read. With parentheses of a function call that order would not be guaranteed.
    ScanResult expected{scan(strSource), strSource.CurrentChar()};
    // Block size 1 puts an edge between all neighbouring characters; 2, 3 and 5 shift the edges
    // about; 64 holds the short texts whole.
    for (int32_t blockSize : {1, 2, 3, 5, 64}) {
        SCOPED_TRACE(blockSize);
        StringStream stream(text);
        TXmlStmSource stmSource(stream, blockSize);
        EXPECT_EQ(scan(stmSource), expected.value);
        EXPECT_EQ(stmSource.CurrentChar(), expected.rest);
        EXPECT_EQ(stmSource.AtEnd(), strSource.AtEnd());
    }
    return expected;
}

} // namespace

TEST(XmlSource, EmptyInputIsAtEndAtOnce) {
    TXmlStrSource text("");
    EXPECT_TRUE(text.AtEnd());
    EXPECT_EQ(text.CurrentChar(), '\0');
    EXPECT_FALSE(text.Next());
    EXPECT_TRUE(text.AtEnd());

    // With a size of 0 the constructor must not issue even a zero-length read, although the block
    // size is large.
    CountingStream stream("");
    TXmlStmSource source(stream, 0x10000);
    EXPECT_TRUE(source.AtEnd());
    EXPECT_EQ(source.CurrentChar(), '\0');
    EXPECT_FALSE(source.Next());
    EXPECT_TRUE(stream.reads.empty());
}

// Next answers whether a character is current after the step, not whether the step moved. On "a"
// it answers false, yet it does leave the 'a' and reach the end; further calls change nothing.
TEST(XmlSource, OneCharacterInput) {
    StringStream stream("a");
    TXmlStrSource text("a");
    TXmlStmSource blocks(stream, 0x10000);
    for (TXmlSource* source :
         {static_cast<TXmlSource*>(&text), static_cast<TXmlSource*>(&blocks)}) {
        EXPECT_EQ(source->CurrentChar(), 'a');
        EXPECT_FALSE(source->AtEnd());
        EXPECT_FALSE(source->Next());
        EXPECT_EQ(source->CurrentChar(), '\0');
        EXPECT_TRUE(source->AtEnd());
        EXPECT_FALSE(source->Next());
        EXPECT_EQ(source->CurrentChar(), '\0');
    }
}

TEST(XmlSource, ZeroByteIsAnOrdinaryCharacter) {
    // The length is given because the constructor from a plain literal would stop at the zero byte
    // and keep only "a".
    const std::string text("a\0b", 3);
    TXmlStrSource source(text);
    EXPECT_TRUE(source.Next());
    EXPECT_EQ(source.CurrentChar(), '\0');
    // Current character 0 looks the same as the end of input, so only AtEnd can tell the two
    // apart.
    EXPECT_FALSE(source.AtEnd());
    EXPECT_TRUE(source.Next());
    EXPECT_EQ(source.CurrentChar(), 'b');
}

// Requests are full blocks until fewer bytes remain, and the last request is cut to what is left:
// 0x10001 bytes give reads of 0x10000 and 1.
TEST(XmlStmSource, ReadsWholeBlocks) {
    struct Case {
        size_t size;
        std::vector<int64_t> reads;
    };
    for (const Case& c : {Case{0x10000, {0x10000}}, Case{0x10001, {0x10000, 1}},
                          Case{0x20000 + 5, {0x10000, 0x10000, 5}}}) {
        SCOPED_TRACE(c.size);
        std::string data(c.size, 'x');
        data.back() = 'z';
        CountingStream stream(data);
        TXmlStmSource source(stream, 0x10000);
        // The constructor has already fetched the first block, so a current character exists
        // before any call to Next.
        EXPECT_EQ(stream.reads, std::vector<int64_t>{0x10000});
        size_t steps = 0;
        while (source.Next())
            ++steps;
        // The first character is current from the start and the step off the last one answers
        // false, so a text of n characters gives n - 1 successful steps.
        EXPECT_EQ(steps, c.size - 1);
        EXPECT_EQ(stream.reads, c.reads);
        EXPECT_TRUE(source.AtEnd());
    }
}

// After 0xFFFF steps the last of 0x10000 bytes is current. The step past it must end the input
// from the known size, without a second read to discover that nothing is left.
TEST(XmlStmSource, LastByteOfAFullBlockNeedsNoFurtherRead) {
    CountingStream stream(std::string(0x10000, 'x'));
    TXmlStmSource source(stream, 0x10000);
    for (int i = 0; i < 0xFFFF; ++i)
        ASSERT_TRUE(source.Next());
    EXPECT_EQ(source.CurrentChar(), 'x');
    EXPECT_FALSE(source.AtEnd());
    EXPECT_FALSE(source.Next());
    EXPECT_EQ(stream.reads.size(), 1u);
}

TEST(XmlStmSource, ReadsFromThePositionToTheEnd) {
    CountingStream stream("skip<a/>");
    // The source starts at the stream's position, not at its beginning: 8 bytes less the 4 skipped
    // leave 4, and that is the size requested.
    stream.SetPosition(4);
    TXmlStmSource source(stream, 0x10000);
    EXPECT_EQ(stream.reads, std::vector<int64_t>{4});
    EXPECT_EQ(source.CurrentChar(), '<');
    // All four bytes are already in the block, so nothing remains to be fetched although scanning
    // has just begun.
    EXPECT_EQ(source.Remaining(), 0);

    CountingStream past("abc");
    // Position 10 lies beyond the 3 bytes, so size minus position is negative. That must count as
    // empty input and never reach Read as a count.
    past.SetPosition(10);
    TXmlStmSource nothing(past, 0x10000);
    EXPECT_TRUE(nothing.AtEnd());
    EXPECT_TRUE(past.reads.empty());
}

TEST(XmlToken, GrowsExactlyAndKeepsItsCapacity) {
    // One-byte blocks: every name goes through the token stack.
    StringStream names(std::string(33, 'n') + " " + std::string(10, 'm'));
    TXmlStmSource source(names, 1);
    // 33 characters are one more than a new token's capacity of 32, so this name forces the token
    // to grow, to exactly 33.
    EXPECT_EQ(source.ReadNameView(), std::string(33, 'n'));
    source.SkipBlanks();
    EXPECT_EQ(source.ReadNameView(), std::string(10, 'm'));
    // The second name reused the first one's token, so there is still one token, and the push
    // below gets it back with its grown capacity but no content.
    EXPECT_EQ(source.TokenCount(), 1);
    source.PushToken();
    EXPECT_EQ(source.CurrentToken()->Capacity(), 33);
    EXPECT_EQ(source.CurrentToken()->Length(), 0);

    TXmlToken token;
    EXPECT_EQ(token.Capacity(), 32);
    token.AppendChars("0123456789", 10);
    // Appending nothing must leave both length and capacity alone.
    token.AppendChars("", 0);
    EXPECT_EQ(token.Capacity(), 32);
    // 10 + 30 characters need 40, and the capacity becomes exactly that. There is no spare room,
    // so the next two single characters each grow it by one, to 41 and 42.
    token.AppendChars(std::string(30, 'x').data(), 30);
    EXPECT_EQ(token.Capacity(), 40);
    token.AppendChar('y');
    EXPECT_EQ(token.Capacity(), 41);
    token.AppendChar('z');
    EXPECT_EQ(token.Capacity(), 42);
    EXPECT_EQ(token.View(), "0123456789" + std::string(30, 'x') + "yz");
    // Reset drops the content but keeps the buffer for the next use.
    token.Reset();
    EXPECT_EQ(token.Capacity(), 42);
    EXPECT_EQ(token.View(), "");
}

TEST(XmlSource, TokenStackReusesTokensByDepth) {
    TXmlStrSource source("");
    EXPECT_EQ(source.CurrentToken(), nullptr);
    source.PushToken();
    source.AppendChars("outer", 5);
    source.PushToken();
    source.AppendChar('i');
    // Taking the inner token pops it, so the '!' appended next goes to the outer token again and
    // gives "outer!".
    EXPECT_EQ(source.TakeTokenView(), "i");
    source.AppendChar('!');
    EXPECT_EQ(source.TakeTokenView(), "outer!");
    EXPECT_EQ(source.CurrentToken(), nullptr);
    source.PushToken();
    // This push reuses the token that held "outer!", so it must have been emptied on the way.
    EXPECT_EQ(source.TakeTokenView(), "");
    // Counts the tokens created, not those in use: the stack is empty here, but two levels were
    // once open together and both tokens are kept.
    EXPECT_EQ(source.TokenCount(), 2);
}

TEST(XmlSource, ScansNamesUpToTheFirstOtherCharacter) {
    EXPECT_EQ(
        ScanAll("_a-b.c:d9 x", [](TXmlSource& s) { return std::string(s.ReadNameView()); }).rest,
        ' ');
    EXPECT_EQ(ScanAll("abc", [](TXmlSource& s) { return std::string(s.ReadNameView()); }).value,
              "abc");
    // Bytes from 0x80 up are accepted in names, also as the first character. A scanner that treats
    // char as signed must not take them for negative codes.
    EXPECT_EQ(
        ScanAll("\xC0\xFF\xE0=", [](TXmlSource& s) { return std::string(s.ReadNameView()); }).value,
        "\xC0\xFF\xE0");
    // Digits and '-' may follow in a name but not begin one. Empty input fails with the same
    // message.
    for (const char* text : {"", "1a", "-a", " a", "="}) {
        SCOPED_TRACE(text);
        TXmlStrSource source(text);
        EXPECT_THAT([&] { source.ReadNameView(); },
                    ThrowsMessage<Exception>(StrEq(Message(Msg::NameMustStartWithLetter))));
    }
}

TEST(XmlSource, SkipsBlanksUpToCode32) {
    // The explicit length of 7 keeps the zero byte and the space after it; code 0 counts as a
    // blank like all codes up to 32.
    const std::string text(std::string("\x01\t\r\n \0 ", 7) + "x");
    TXmlStrSource source(text);
    source.SkipBlanks();
    EXPECT_EQ(source.CurrentChar(), 'x');
    // The result is dropped because the checks of interest are inside ScanAll, which compares the
    // character reached by each stream source.
    ScanAll(text, [](TXmlSource& s) {
        s.SkipBlanks();
        return std::string();
    });
    // Running out of input while skipping is no error; the source just stands at the end.
    TXmlStrSource blanks("   ");
    blanks.SkipBlanks();
    EXPECT_TRUE(blanks.AtEnd());
}

// The block searches must stop exactly where a byte-by-byte scan does, at every offset in
// and across their 16-byte blocks and for every byte value (high bytes and zero included).
TEST(XmlSource, SearchesStopWhereAByteScanDoes) {
    // The slow reference search. It answers end when no byte stops it, and the searches under test
    // must do the same.
    const auto scan = [](const char* p, const char* end, auto stops) {
        while (p < end && !stops(static_cast<unsigned char>(*p)))
            ++p;
        return p;
    };
    const auto textStop = [](unsigned char b) { return b == '<' || b == '&'; };
    // The unsigned parameter matters: as signed values, bytes from 0x80 up would be negative and
    // pass for blanks.
    const auto nonBlank = [](unsigned char b) { return b > 32; };
    for (int c = 0; c < 256; ++c) {
        // The offsets cover the start, both sides of the first 16-byte edge, the last byte of the
        // second block, and the last byte of the 8-byte tail, since 40 = 2 * 16 + 8.
        for (size_t at : {0, 1, 15, 16, 17, 31, 39}) {
            SCOPED_TRACE(testing::Message() << c << " at " << at);
            std::string text(40, 'a');
            std::string blanks(40, ' ');
            text[at] = static_cast<char>(c);
            blanks[at] = static_cast<char>(c);
            // Starting at 3 moves the block edges relative to the tested byte and leaves a tail of
            // 5. The bytes at offsets 0 and 1 then lie before the range and must not be found.
            for (size_t from : {0, 3}) {
                const char* begin = text.data() + from;
                const char* end = text.data() + text.size();
                EXPECT_EQ(FindTextStop(begin, end), scan(begin, end, textStop));
                // Only the quote passed in ends a value; the other kind is ordinary text, so both
                // are tried against all byte values.
                for (char quote : {'"', '\''}) {
                    const auto valueStop = [quote](unsigned char b) {
                        return b == static_cast<unsigned char>(quote) || b == '<' || b == '&';
                    };
                    EXPECT_EQ(FindValueStop(begin, end, quote), scan(begin, end, valueStop));
                }
                const char* blankBegin = blanks.data() + from;
                const char* blankEnd = blanks.data() + blanks.size();
                EXPECT_EQ(FindNonBlank(blankBegin, blankEnd), scan(blankBegin, blankEnd, nonBlank));
            }
        }
    }
}

TEST(XmlSource, TextRunsDecodeReferencesUpToTheLessThan) {
    struct RunCase {
        std::string text, value;
        char rest;
    };
    // 70 characters exceed even the largest block of 64 used by ScanAll, so pieces of this length
    // are split at all its block sizes.
    const std::string longPiece(70, 'p');
    // A decoded '<' or '&' is content and does not end the run: "a&lt;b&#65;&#x42;c<" gives
    // "a<bABc" and stops at the raw '<'. The end of input also ends a run without an error.
    const RunCase cases[] = {
        {"plain<x", "plain", '<'},
        {"&amp;<", "&", '<'},
        {"a&lt;b&#65;&#x42;c<", "a<bABc", '<'},
        {"&gt;&apos;&quot;", ">'\"", '\0'},
        {"x&amp;", "x&", '\0'},
        {longPiece + "&amp;" + longPiece + "&#59;" + longPiece + "<",
         longPiece + "&" + longPiece + ";" + longPiece, '<'},
    };
    for (const RunCase& c : cases) {
        SCOPED_TRACE(c.text);
        const ScanResult result =
            ScanAll(c.text, [](TXmlSource& s) { return std::string(s.ReadTextRunView()); });
        EXPECT_EQ(result.value, c.value);
        EXPECT_EQ(result.rest, c.rest);
    }
}

// Line ends counted block by block agree with a byte-by-byte count, wherever the first CR of
// a long stretch of LFs falls (the count takes LFs alone until it meets one).
TEST(XmlLineCount, CountsLfCrAndCrLfWhereverTheFirstCrFalls) {
    const auto naive = [](const std::string& text, int64_t& line, int64_t& column) {
        int64_t ends = 0, start = 0;
        for (size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\n' ||
                (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))) {
                ++ends;
                start = static_cast<int64_t>(i) + 1;
            }
        }
        line = ends + 1;
        column = static_cast<int64_t>(text.size()) - start + 1;
    };
    std::string lfs(20000, 'x');
    for (size_t i = 5; i < lfs.size(); i += 37)
        lfs[i] = '\n';
    for (size_t at : {0, 31, 32, 8159, 8160, 8191, 8192, 8193, 16319, 19990, 19999}) {
        for (const char* cr : {"\r", "\r\n", "\r\r"}) {
            std::string text = lfs;
            // At 19999 only one character is left to replace, so a two-character ending makes the
            // text one longer, and "\r" there tests a CR with nothing after it.
            text.replace(at, std::strlen(cr), cr);
            SCOPED_TRACE(testing::Message() << at << " " << std::strlen(cr));
            int64_t line, column, expectedLine, expectedColumn;
            naive(text, expectedLine, expectedColumn);
            // Splitting the text must not change the count. With blocks of 4096, a CR at 8191 is
            // the last byte of one block and its LF the first of the next, yet the pair is still
            // one line end.
            for (size_t block : {size_t{7}, size_t{4096}, text.size()}) {
                // One counter takes the blocks in order, each with its offset in the whole text,
                // so that columns can be worked out across blocks.
                TXmlLineCount count;
                for (size_t from = 0; from < text.size(); from += block)
                    count.Add(text.data() + from, std::min(block, text.size() - from),
                              static_cast<int64_t>(from));
                count.Locate(static_cast<int64_t>(text.size()), -1, line, column);
                EXPECT_EQ(line, expectedLine);
                EXPECT_EQ(column, expectedColumn);
            }
        }
    }
}

TEST(XmlSource, NumbersOfAnyLength) {
    TXmlStrSource decimal("0065x");
    EXPECT_EQ(decimal.ReadDecimal(), 65);
    EXPECT_EQ(decimal.CurrentChar(), 'x');
    TXmlStrSource hex("fF10;");
    EXPECT_EQ(hex.ReadHex(), 0xFF10);
    // 100001 digits overflow every integer type; the value is left open, but reading them must not
    // fail.
    const std::string digits = std::string(100000, '9') + "1;";
    TXmlStrSource longDecimal(digits);
    EXPECT_NO_THROW(longDecimal.ReadDecimal());
    TXmlStrSource longHex("1234567890abcdef41");
    // 18 hex digits do not fit in 64 bits, so the top ones are lost. The low byte must still come
    // from the last two digits, 41, because references decode to that byte.
    EXPECT_EQ(longHex.ReadHex() & 0xFF, 0x41);

    TXmlStrSource none("x");
    EXPECT_THAT([&] { none.ReadDecimal(); },
                ThrowsMessage<Exception>(StrEq(Message(Msg::NumberExpected))));
    TXmlStrSource noHex("g");
    EXPECT_THAT([&] { noHex.ReadHex(); },
                ThrowsMessage<Exception>(StrEq(Message(Msg::HexNumberExpected))));
}

struct ReferenceCase {
    // Becomes part of the test's name, so it must be unique in the table and use only letters and
    // digits.
    std::string_view name;
    std::string_view text;
    std::string_view decoded; // the characters decoded, when no error
    std::string error;        // the message, when the reference fails
};

class ReadReferenceTest : public testing::TestWithParam<ReferenceCase> {};

TEST_P(ReadReferenceTest, MatchesTable) {
    const ReferenceCase& c = GetParam();
    const std::string text(c.text);
    // An empty error marks a case that must succeed, so a failing case always needs its message
    // filled in.
    if (c.error.empty()) {
        const ScanResult result = ScanAll(text, [](TXmlSource& s) {
            std::string decoded;
            // Decodes adjacent references one after another, which lets a single case hold
            // several, as NamedEntities does.
            while (s.CurrentChar() == '&')
                decoded += s.ReadReference();
            return decoded;
        });
        EXPECT_EQ(result.value, c.decoded);
        // Successful texts end in '.', which must be left current. This proves that the semicolon
        // was consumed and nothing after it.
        EXPECT_EQ(result.rest, '.');
    } else {
        TXmlStrSource source(text);
        EXPECT_THAT([&] { source.ReadReference(); }, ThrowsMessage<Exception>(StrEq(c.error)));
    }
}

// A character code is reduced to its low 8 bits: 321 is 256 + 65 and gives 'A', while 256 gives a
// zero byte. Expected zero bytes need an explicit length, or the view would be empty. "&#X41;"
// fails as a decimal number because only a small x introduces hex digits.
const ReferenceCase kReferenceCases[] = {
    {"NamedEntities", "&lt;&gt;&amp;&quot;&apos;.", "<>&\"'", ""},
    {"Decimal", "&#65;.", "A", ""},
    {"Hex", "&#x41;.", "A", ""},
    {"HexUpperDigits", "&#xfF;.", "\xFF", ""},
    {"LowEightBits", "&#321;.", "A", ""},
    {"ZeroByte", "&#0;.", std::string_view("\0", 1), ""},
    {"TwoHundredFiftySix", "&#256;.", std::string_view("\0", 1), ""},
    {"LongDigitRun", "&#0000000000000000000065;.", "A", ""},
    {"EndAfterAmpersand", "&", "", Message(Msg::ReferenceNameExpected)},
    {"EndAfterHash", "&#", "", Message(Msg::NumberExpected)},
    {"NoDigits", "&#;", "", Message(Msg::NumberExpected)},
    {"UpperX", "&#X41;", "", Message(Msg::NumberExpected)},
    {"NoHexDigits", "&#x;", "", Message(Msg::HexNumberExpected)},
    {"UnknownName", "&LT;", "", Message(Msg::BadReferenceName)},
    {"OtherEntity", "&nbsp;", "", Message(Msg::BadReferenceName)},
    {"NoSemicolonAtEnd", "&amp", "", Message(Msg::CharExpected, {";"})},
    {"NoSemicolon", "&#65 ", "", Message(Msg::CharExpected, {";"})},
    {"BlankAfterAmpersand", "& x", "", Message(Msg::NameMustStartWithLetter)},
    // The same failures with more text after them, where a reference is decoded in place.
    {"NoDigitsInText", "&#;.", "", Message(Msg::NumberExpected)},
    {"UpperXInText", "&#X41;.", "", Message(Msg::NumberExpected)},
    {"NoHexDigitsInText", "&#x;.", "", Message(Msg::HexNumberExpected)},
    {"UnknownNameInText", "&LT;.", "", Message(Msg::BadReferenceName)},
    {"PrefixOfAName", "&am;.", "", Message(Msg::BadReferenceName)},
    {"NoSemicolonInText", "&amp .", "", Message(Msg::CharExpected, {";"})},
    {"LongHexRun", "&#x000000000000041;&#x1234567890abcdef41;.", "AA", ""},
};

// Lets the test framework print a case by its name instead of dumping its fields, some of which
// hold zero or high bytes.
void PrintTo(const ReferenceCase& c, std::ostream* os) {
    *os << c.name;
}

INSTANTIATE_TEST_SUITE_P(XmlSource, ReadReferenceTest, testing::ValuesIn(kReferenceCases),
                         [](const auto& p) { return std::string(p.param.name); });

// ExpectText consumes what matches and names only the part still missing: for "[cdata[" the '['
// fits, then 'c' differs from 'C', so the message asks for "CDATA[". Input that ends too early is
// reported in the same way.
TEST(XmlSource, ExpectReportsTheUnmatchedRest) {
    TXmlStrSource cdata("[cdata[");
    EXPECT_THAT([&] { cdata.ExpectText("[CDATA["); },
                ThrowsMessage<Exception>(StrEq(Message(Msg::TextExpected, {"CDATA["}))));
    TXmlStrSource doctype("DOCTYPX");
    EXPECT_THAT([&] { doctype.ExpectText("DOCTYPE"); },
                ThrowsMessage<Exception>(StrEq(Message(Msg::TextExpected, {"E"}))));
    TXmlStrSource shortText("?");
    EXPECT_THAT([&] { shortText.ExpectText("?>"); },
                ThrowsMessage<Exception>(StrEq(Message(Msg::TextExpected, {">"}))));
    TXmlStrSource match("?>x");
    match.ExpectText("?>");
    EXPECT_EQ(match.CurrentChar(), 'x');

    TXmlStrSource end("");
    EXPECT_THAT([&] { end.ExpectChar('>'); },
                ThrowsMessage<Exception>(StrEq(Message(Msg::CharExpected, {">"}))));
    // At the end the current character is 0, yet expecting 0 still fails.
    EXPECT_THAT([&] { end.ExpectChar('\0'); }, ThrowsMessage<Exception>(testing::_));
    TXmlStrSource other("<");
    EXPECT_THAT([&] { other.ExpectChar('='); },
                ThrowsMessage<Exception>(StrEq(Message(Msg::CharExpected, {"="}))));
}

// The in-window compare of an end tag takes names of every length in words; a difference
// at any byte must fall back to the steps that report the unmatched rest.
TEST(XmlSource, EndTagsCompareEveryByteOfTheName) {
    // No 'Z' and no 'v' occurs here, so replacing a letter by 'Z' always makes a difference, and
    // adding 'v' never happens to continue the name.
    const std::string letters = "abcdefghijklmnopqrstu";
    for (size_t length = 1; length <= letters.size(); ++length) {
        const std::string name = letters.substr(0, length);
        SCOPED_TRACE(name);
        const auto expect = [&name](TXmlSource& s) {
            s.ExpectEndTag(name);
            return std::string();
        };
        // The source stands on the '/', as it does once the '<' of an end tag has been passed.
        // Blanks are allowed between the name and the '>'.
        EXPECT_EQ(ScanAll("/" + name + ">x", expect).rest, 'x');
        EXPECT_EQ(ScanAll("/" + name + " \t>x", expect).rest, 'x');
        for (size_t i = 0; i < length; ++i) {
            std::string text = "/" + name + ">";
            // The 1 skips the slash. For the name "abc" and i = 1 the text is "/aZc>", and the
            // message must ask for "bc".
            text[1 + i] = 'Z';
            TXmlStrSource source(text);
            EXPECT_THAT([&] { source.ExpectEndTag(name); },
                        ThrowsMessage<Exception>(
                            StrEq(Message(Msg::TextExpected, {std::string_view(name).substr(i)}))));
        }
        // The whole expected name matches as a prefix, so the complaint is about the missing '>'
        // and not about the name.
        const std::string longerText = "/" + name + "v>";
        TXmlStrSource longer(longerText);
        EXPECT_THAT([&] { longer.ExpectEndTag(name); },
                    ThrowsMessage<Exception>(StrEq(Message(Msg::CharExpected, {">"}))));
    }
}

TEST(XmlSource, QuotedValues) {
    const auto read = [](TXmlSource& s) {
        // The current character is the opening quote and is passed as the one that must close the
        // value.
        return std::string(s.ReadQuotedValueView(s.CurrentChar()));
    };
    EXPECT_EQ(ScanAll("'a\"b'.", read).value, "a\"b");
    EXPECT_EQ(ScanAll("\"a'b\".", read).value, "a'b");
    // Line ends, tabs and double blanks are kept as they are, and '>' is allowed. A '<' is
    // accepted only as a reference; raw, it is the error checked below.
    const ScanResult multiline = ScanAll("\"x\r\n\t> &lt;&#65;  y\".", read);
    EXPECT_EQ(multiline.value, "x\r\n\t> <A  y");
    EXPECT_EQ(multiline.rest, '.');
    EXPECT_EQ(ScanAll("''", read).value, "");

    TXmlStrSource less("'a<b'");
    EXPECT_THAT([&] { less.ReadQuotedValueView('\''); },
                ThrowsMessage<Exception>(StrEq(Message(Msg::AttrLessThan))));
    TXmlStrSource open("\"abc");
    EXPECT_THAT([&] { open.ReadQuotedValueView('"'); },
                ThrowsMessage<Exception>(StrEq(Message(Msg::TextExpected, {"\""}))));
}

struct UntilCase {
    std::string_view text;
    const char* terminator;
    std::string_view result;
    char rest;
};

TEST(XmlSource, ReadUntilKeepsOverlappingPartialMatches) {
    // After a failed match, the characters already seen may still begin the terminator. In "a--->"
    // the third '-' breaks the match, but the last two hyphens still count, so the result is "a-".
    // In "ababac", "aba" is followed by 'b' rather than 'c', and the match goes on from "ab",
    // leaving "ab" as the result.
    const UntilCase cases[] = {
        {" a -- b -->x", "-->", " a -- b ", 'x'},
        {"a--->", "-->", "a-", '\0'},
        {"x]]]>", "]]>", "x]", '\0'},
        {"a?b?>", "?>", "a?b", '\0'},
        {"-->", "-->", "", '\0'},
        {"--", "--", "", '\0'},
        {"a]]b]]]]>c", "]]>", "a]]b]]", 'c'},
        {"ababac abac!", "abac", "ab", ' '},
        {"aaab", "aab", "a", '\0'},
        {"x>y", ">", "x", 'y'},
    };
    for (const UntilCase& c : cases) {
        SCOPED_TRACE(c.text);
        const char* terminator = c.terminator;
        const ScanResult result = ScanAll(std::string(c.text), [terminator](TXmlSource& s) {
            return std::string(s.ReadUntilView(terminator));
        });
        EXPECT_EQ(result.value, c.result);
        EXPECT_EQ(result.rest, c.rest);
    }
    // Unlike ExpectText, this reports the whole terminator even when part of it was seen, as in
    // "abc--".
    for (const char* text : {"abc--", "", "-", "--"}) {
        SCOPED_TRACE(text);
        TXmlStrSource source(text);
        EXPECT_THAT([&] { source.ReadUntilView("-->"); },
                    ThrowsMessage<Exception>(StrEq(Message(Msg::TextExpected, {"-->"}))));
    }
}

TEST(XmlSource, ReadAttributeListSetsStringValuesInOrder) {
    RefPtr<TXmlNameTable> table = MakeRef<TXmlNameTable>(16);
    // Reads an attribute list into a new element and writes it as "name=value;" items, then '|'
    // and the character where reading stopped, so one string checks order, values and position.
    const auto attributes = [&](std::string_view text) {
        RefPtr<TXmlElement> element = MakeRef<TXmlElement>(table.get(), table->GetNameID("e"));
        TXmlStrSource source(text);
        source.ReadAttributeList([&](std::string_view name) { return table->GetNameID(name); },
                                 [&](int32_t nameId, std::string_view value) {
                                     TXmlBuilder::SetAttrFast(*element, nameId, Variant(value));
                                 });
        std::string result;
        for (const TXmlAttrData& a : element->Attrs()) {
            EXPECT_EQ(a.value.Type(), kVarString);
            result += std::string(table->NameRef(a.nameID)) + "=" +
                      std::string(a.value.StringView()) + ";";
        }
        return result + "|" + std::string(1, source.CurrentChar());
    };
    EXPECT_EQ(attributes(" a = 'x' b='y' />"), "a=x;b=y;|/");
    // A repeated name replaces the earlier value instead of adding a second attribute.
    EXPECT_EQ(attributes("a='1' a='2'>"), "a=2;|>");
    // No blank is needed between one value's closing quote and the next name. The list ends at any
    // of '>', '/', '?' or the end of input, and which of them is acceptable is not decided here.
    EXPECT_EQ(attributes("a='1'b=\"2\"?>"), "a=1;b=2;|?");
    EXPECT_EQ(attributes(">"), "|>");
    // At the end the current character is 0. It is appended as a char because a literal "|\0"
    // would be cut at the zero.
    EXPECT_EQ(attributes(""), std::string("|") + '\0');

    struct ErrorCase {
        std::string_view text;
        std::string message;
    };
    // After the '=' and any blanks, the end of input and an unquoted character are different
    // errors: "a= " lacks a value, "a=x" has one that is not a string constant.
    const ErrorCase errors[] = {
        {"a", Message(Msg::CharExpected, {"="})}, {"a 'x'", Message(Msg::CharExpected, {"="})},
        {"a= ", Message(Msg::AttrValueExpected)}, {"a=x", Message(Msg::StringConstantExpected)},
        {"a='<'", Message(Msg::AttrLessThan)},    {"a='x", Message(Msg::TextExpected, {"'"})},
    };
    for (const ErrorCase& e : errors) {
        SCOPED_TRACE(e.text);
        EXPECT_THAT([&] { attributes(e.text); }, ThrowsMessage<Exception>(StrEq(e.message)));
    }
}

// A size of 10 makes the source ask for a first block, and the read delivers nothing. The
// constructor itself must throw, since it fetches that block, rather than leave an apparently
// empty source.
TEST(XmlStmSource, ShortStreamRaisesTheStreamsReadError) {
    // A stream that reports more bytes than it delivers.
    class LyingStream final : public Stream {
    public:
        int64_t Read(void*, int64_t) override { return 0; }
        int64_t Write(const void*, int64_t) override { return 0; }
        int64_t Seek(int64_t, SeekOrigin) override { return 0; }
        int64_t GetSize() override { return 10; }
    } stream;
    EXPECT_THAT([&] { TXmlStmSource source(stream, 4); },
                ThrowsMessage<Exception>(StrEq("Stream read error")));
}
