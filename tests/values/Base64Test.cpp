/*
 * Checks Base64Encode and Base64Decode against fixed tables, against each other and against size
 * formulas worked out in the tests. The tables give exact texts for plain encoding, for line
 * breaks and for decoding malformed input. The later tests build many texts in loops and compute
 * the expected length by the same group rule each time: four characters make three bytes, a
 * started last group counts as whole, and padding at the end shortens the result. The tests share
 * constant tables and no mutable state, so they can run in any order.
 */
#include "lattica/values/Base64.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace lattica {
namespace {

// One row pairs raw bytes with their Base64 text. The string_view fields carry their own length,
// so a row may hold zero bytes as long as its length is given explicitly.
struct Base64Case {
    std::string_view name, bytes, text;
};

// Rows with zero bytes pass a length, because a string_view built from a bare literal stops at the
// first zero. HighBytes traced: FF FE FD splits into the six-bit values 63, 63, 59, 61, which are
// the characters "//79". A decoder or encoder that treats char as signed would fail that row.
constexpr Base64Case kRfc4648Cases[] = {
    {"Empty", "", ""},
    {"OneByte", "f", "Zg=="},
    {"TwoBytes", "fo", "Zm8="},
    {"ThreeBytes", "foo", "Zm9v"},
    {"FourBytes", "foob", "Zm9vYg=="},
    {"FiveBytes", "fooba", "Zm9vYmE="},
    {"SixBytes", "foobar", "Zm9vYmFy"},
    {"AllSixBitValues",
     std::string_view("\x00\x10\x83\x10\x51\x87\x20\x92\x8b\x30\xd3\x8f\x41\x14\x93\x51\x55\x97"
                      "\x61\x96\x9b\x71\xd7\x9f\x82\x18\xa3\x92\x59\xa7\xa2\x9a\xab\xb2\xdb\xaf"
                      "\xc3\x1c\xb3\xd3\x5d\xb7\xe3\x9e\xbb\xf3\xdf\xbf",
                      48),
     "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"},
    {"ZeroBytes", std::string_view("\0\0\0\0", 4), "AAAAAA=="},
    {"HighBytes", "\xff\xfe\xfd", "//79"},
};

class Base64RoundTrip : public testing::TestWithParam<Base64Case> {};

TEST_P(Base64RoundTrip, EncodesAndDecodesTable) {
    const Base64Case& c = GetParam();
    // A line length of 0 asks for one unbroken line, so the text can be compared with the table as
    // it stands.
    EXPECT_EQ(Base64Encode(c.bytes.data(), int32_t(c.bytes.size()), 0), c.text);
    EXPECT_EQ(Base64Decode(c.text), c.bytes);
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Base64Case. Without it a failing parameter would not be shown by its name.
void PrintTo(const Base64Case& c, std::ostream* os) {
    *os << c.name;
}

// The lambda turns each row's name into part of the test name, so names must be unique and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Rfc4648, Base64RoundTrip, testing::ValuesIn(kRfc4648Cases),
                         [](const auto& test) { return std::string(test.param.name); });

struct LineCase {
    std::string_view name, bytes;
    int32_t lineLength;
    std::string_view text;
};

// Breaks count output characters, padding included, and may fall inside a group: "abcd" encodes to
// eight characters, and length 5 splits them as "YWJjZ" and "A==". A break stands between lines
// and not after the last one, as EightFitsExactly shows.
constexpr LineCase kLineCases[] = {
    {"FourSplitsBetweenGroups", "abcdef", 4, "YWJj\r\nZGVm"},
    {"EightFitsExactly", "abcdef", 8, "YWJjZGVm"},
    {"LongerThanText", "abcdef", 100, "YWJjZGVm"},
    {"OneCharacterPerLine", "abc", 1, "Y\r\nW\r\nJ\r\nj"},
    {"ThreeSplitsInsideGroups", "abcdef", 3, "YWJ\r\njZG\r\nVm"},
    {"FiveWithPadding", "abcd", 5, "YWJjZ\r\nA=="},
    {"FourWithPadding", "abcd", 4, "YWJj\r\nZA=="},
    {"ZeroIsOneLine", "abcdefabcdef", 0, "YWJjZGVmYWJjZGVm"},
    {"NegativeIsOneLine", "abcdefabcdef", -4, "YWJjZGVmYWJjZGVm"},
};

TEST(Base64Encode, BreaksLinesAfterLineLength) {
    for (const LineCase& c : kLineCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Base64Encode(c.bytes.data(), int32_t(c.bytes.size()), c.lineLength), c.text);
        // Decoding the broken text must give the bytes back, since CR and LF are dropped before
        // groups are formed.
        EXPECT_EQ(Base64Decode(c.text), c.bytes);
    }
}

TEST(Base64Encode, NoLineIsLongerThanLineLength) {
    std::string bytes;
    for (int i = 0; i < 200; ++i)
        bytes += char(i * 7);
    for (int32_t lineLength : {1, 2, 3, 4, 5, 7, 8, 76}) {
        for (size_t size : {size_t(1), size_t(2), size_t(3), size_t(61), size_t(200)}) {
            SCOPED_TRACE(testing::Message() << lineLength << " " << size);
            const std::string text = Base64Encode(bytes.data(), int32_t(size), lineLength);
            // Each started group of three bytes gives four characters: 200 bytes make 67 groups
            // and 268 characters, which at line length 76 are three full lines and one of 40.
            const size_t encoded = (size + 2) / 3 * 4;
            size_t lineStart = 0;
            size_t characters = 0;
            for (size_t pos = 0; pos <= text.size(); ++pos) {
                // The end of the text closes the last line just as CR closes the others, which is
                // why the loop runs up to and including text.size(). A break at the very end would
                // leave a last line of length 0 and fail the check below.
                if (pos == text.size() || text[pos] == '\r') {
                    const size_t length = pos - lineStart;
                    EXPECT_GE(length, 1u);
                    EXPECT_LE(length, size_t(lineLength));
                    characters += length;
                    if (pos < text.size()) {
                        ASSERT_EQ(text[pos + 1], '\n');
                        // A line followed by a break must be full; the last one may be shorter.
                        EXPECT_EQ(length, size_t(lineLength));
                    }
                    lineStart = pos + 2;
                    ++pos;
                }
            }
            EXPECT_EQ(characters, encoded);
            EXPECT_EQ(Base64Decode(text), bytes.substr(0, size));
        }
    }
}

TEST(Base64Encode, NonPositiveSizeGivesNothing) {
    EXPECT_EQ(Base64Encode("abc", 0, 0), "");
    EXPECT_EQ(Base64Encode("abc", -3, 4), "");
}

// A '*' in the expected bytes marks a place that a padded group leaves unwritten: each group owns
// three output bytes, so "YQ==YQ==" gives 'a', two untouched bytes, then 'a'. Padding shortens the
// total length just at the end of the text. Fewer than four characters, counted after blanks are
// dropped, give nothing.
constexpr Base64Case kDecodeCases[] = {
    {"BlanksAnywhere", "abc", " YW\r\n\tJj "},
    {"LineBreakInside", "abc", "YW\r\nJj"},
    {"TwoBytesPadded", "ab", "YWI="},
    {"ThreeCharactersGiveNothing", "", "YWJ"},
    {"ThreeAfterBlanksGiveNothing", "", " Y W\r\nJ "},
    {"OnlyPadding", std::string_view("\0", 1), "===="},
    {"PaddingInsideShortensItsGroup", "a**a", "YQ==YQ=="},
    {"ThirdPaddedFourthNot", "a**a", "YQ=AYQ=="},
    {"FourthPadded", "ab*a", "YWI=YQ=="},
    {"InvalidCharactersCountZero", std::string_view("\0\0\0", 3), "!!!!"},
    {"HighCharactersCountZero", std::string_view("\0\0\0", 3), "\x80\xff\xc0\xc1"},
    {"PaddingFirstCountsZero", std::string_view("\0\0\0", 3), "=AAA"},
    // The last, incomplete group counts as a whole one; its missing characters count as 0.
    {"IncompleteGroupOfTwo", std::string_view("abcd\0\0", 6), "YWJjZA"},
    {"IncompleteGroupOfThree", std::string_view("abcde\0", 6), "YWJjZGU"},
    {"IncompleteGroupOfOne", std::string_view("abcd\0\0", 6), "YWJjZ"},
    {"IncompleteGroupEndsWithPadding", "abcd*", "YWJjZA="},
};

TEST(Base64Decode, FollowsGroupRules) {
    for (const Base64Case& c : kDecodeCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Base64Decode(c.text), c.bytes);
    }
}

TEST(Base64Decode, RemovesExactlyTheCodesUpTo32) {
    for (int code = 0; code < 256; ++code) {
        // '=' is skipped because at position 16, the last one, it would count as padding and
        // shorten the result by one byte.
        if (code == '=')
            continue;
        for (size_t pos : {size_t(0), size_t(7), size_t(8), size_t(16)}) {
            SCOPED_TRACE(testing::Message() << code << " at " << pos);
            std::string text(17, 'A');
            text[pos] = char(code);
            // A dropped character leaves 16, which is 12 bytes; a kept one leaves 17, whose
            // started fifth group raises the size to 15. Codes from 128 up must be compared as
            // unsigned, or they would look smaller than 32 and be dropped.
            const size_t count = code <= 32 ? 16 : 17;
            EXPECT_EQ(Base64Decode(text).size(), (count + 3) / 4 * 3);
        }
    }
}

TEST(Base64Decode, IncompleteGroupsStayInsideTextAndOutput) {
    // Every prefix of a valid text: the output length follows the rule, and nothing is read
    // or written out of bounds (the sanitizer build checks the latter).
    const std::string bytes = "The quick brown fox jumps over the lazy dog";
    const std::string text = Base64Encode(bytes.data(), int32_t(bytes.size()), 0);
    for (size_t length = 0; length <= text.size(); ++length) {
        const std::string prefix = text.substr(0, length);
        const std::string decoded = Base64Decode(prefix);
        if (length < 4) {
            EXPECT_EQ(decoded, "");
            continue;
        }
        size_t expected = (length + 3) / 4 * 3;
        // The next-to-last character is tested first, because "==" also ends in '=' and must take
        // off two bytes, not one.
        if (prefix[length - 2] == '=')
            expected -= 2;
        else if (prefix[length - 1] == '=')
            expected -= 1;
        ASSERT_EQ(decoded.size(), expected) << length;
        // Bytes from complete groups must match the source. At length 6 the size is 6 but just the
        // first 3 bytes are settled; at the full length of 60, whole is 45 and expected is 43,
        // hence the min.
        const size_t whole = length / 4 * 3;
        EXPECT_EQ(decoded.substr(0, std::min(whole, expected)),
                  bytes.substr(0, std::min(whole, expected)));
    }
}

TEST(Base64Decode, SurvivesArbitraryText) {
    // Random mixes of alphabet, padding, blanks and other bytes; the sanitizer build checks
    // that no read or write leaves the text or the output.
    constexpr std::string_view kPieces = "AZaz09+/==== \r\n\t\x01\x80\xff!";
    // The fixed seed makes each run build the same texts, so a reported round can be repeated.
    uint32_t state = 2024;
    for (int round = 0; round < 3000; ++round) {
        state = state * 1664525 + 1013904223;
        // The top six bits give a length from 0 to 63, so texts too short to decode occur too.
        std::string text(state >> 26, '\0');
        for (char& c : text) {
            state = state * 1664525 + 1013904223;
            c = kPieces[(state >> 16) % kPieces.size()];
        }
        std::string kept;
        for (char c : text)
            if (static_cast<unsigned char>(c) > 32)
                kept += c;
        size_t expected = 0;
        if (kept.size() >= 4) {
            expected = (kept.size() + 3) / 4 * 3;
            if (kept[kept.size() - 2] == '=')
                expected -= 2;
            else if (kept.back() == '=')
                expected -= 1;
        }
        ASSERT_EQ(Base64Decode(text).size(), expected) << round;
    }
}

} // namespace
} // namespace lattica
