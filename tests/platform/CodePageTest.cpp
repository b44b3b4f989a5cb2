/*
 * Checks the windows-1251 conversions to and from UTF-16 and to UTF-8, the UTF-8 validator, and
 * the letter tests, case folding and comparison of that code page. Tables of known characters fix
 * single mappings, while loops over all 256 byte values make sure none is left out. Input in the
 * code page is written as byte escapes and the expected UTF-8 as plain literals, so the tests need
 * narrow literals to be compiled as UTF-8.
 */
#include "lattica/platform/CodePage.h"

#include <gtest/gtest.h>

#include <set>
#include <utility>

namespace lattica {
namespace {

// Each byte value stands at its own index, the zero byte first, so a conversion that stopped at a
// zero would return nothing. The counter is an int because an unsigned char could never reach 256.
std::string AllBytes() {
    std::string bytes(256, '\0');
    for (int b = 0; b < 256; ++b)
        bytes[static_cast<size_t>(b)] = static_cast<char>(b);
    return bytes;
}

TEST(CodePage, RoundTripsAllBytesThroughUtf16) {
    std::string bytes = AllBytes();
    std::u16string units = Cp1251ToUtf16(bytes);
    ASSERT_EQ(units.size(), 256u);
    // If two bytes shared a unit, the way back could not tell them apart.
    EXPECT_EQ(std::set<char16_t>(units.begin(), units.end()).size(), 256u) << "units must differ";
    EXPECT_EQ(Utf16ToCp1251(units), bytes);
}

TEST(CodePage, MapsKnownCharacters) {
    const std::pair<unsigned char, char16_t> cases[] = {
        {0x41, u'A'},   {0x80, 0x0402}, {0x88, 0x20AC}, {0x98, 0x0098},
        {0xA0, 0x00A0}, {0xA8, 0x0401}, {0xB5, 0x00B5}, {0xB8, 0x0451},
        {0xB9, 0x2116}, {0xC0, 0x0410}, {0xFF, 0x044F},
    };
    for (auto [byte, unit] : cases) {
        SCOPED_TRACE(int(byte));
        EXPECT_EQ(Cp1251ToUnit(byte), unit);
        // The cast keeps bytes above 0x7F from comparing as negative numbers where char is signed.
        EXPECT_EQ(static_cast<unsigned char>(Cp1251FromUnit(unit)), byte);
    }
}

TEST(CodePage, UnitsOutsideThePageBecomeQuestionMarks) {
    EXPECT_EQ(Cp1251FromUnit(0x00C0), '?'); // Latin A with grave
    EXPECT_EQ(Cp1251FromUnit(0x0099), '?'); // a C1 control other than the lone 0x98
    EXPECT_EQ(Cp1251FromUnit(0x4E2D), '?');
    // The character outside the basic plane is two UTF-16 units, and each becomes its own question
    // mark: four units in, four bytes out.
    EXPECT_EQ(Utf16ToCp1251(u"a\U0001F600b"), "a??b");
    // A zero unit is ordinary text and must not end the conversion.
    EXPECT_EQ(Utf16ToCp1251(std::u16string(1, u'\0')), std::string(1, '\0'));
}

TEST(CodePage, ConvertsToUtf8) {
    EXPECT_EQ(Cp1251ToUtf8("\xCF\xF0\xE8\xE2\xE5\xF2, \xB8\xEB\xEA\xE0"), "Привет, ёлка");
    // Byte 0x98 maps to U+0098, which takes two bytes in UTF-8.
    EXPECT_EQ(Cp1251ToUtf8("\x98"), "\xC2\x98");
    EXPECT_EQ(Cp1251ToUtf8("\x88\xB9"), "€№");
    std::string all = Cp1251ToUtf8(AllBytes());
    EXPECT_TRUE(IsValidUtf8(all));
}

TEST(CodePage, ValidatesUtf8Strictly) {
    // Limits are tried from both sides: F4 8F BF BF is U+10FFFF, the last code point, and F4 90 80
    // 80 would be 0x110000.
    const std::pair<std::string_view, bool> cases[] = {
        {"", true},
        {"plain", true},
        {"Привет", true},
        {"\xF0\x9F\x98\x80", true}, // U+1F600
        {"\xF4\x8F\xBF\xBF", true}, // U+10FFFF
        {"\xEF\xBF\xBF", true},     // U+FFFF
        {std::string_view("\0", 1), true},
        {"\xC0\x80", false},         // overlong zero
        {"\xC1\xBF", false},         // overlong
        {"\xE0\x80\xAF", false},     // overlong
        {"\xF0\x80\x80\xAF", false}, // overlong
        {"\xED\xA0\x80", false},     // surrogate
        {"\xED\xBF\xBF", false},     // surrogate
        {"\xF4\x90\x80\x80", false}, // above U+10FFFF
        {"\xF5\x80\x80\x80", false},
        {"\x80", false},     // lone continuation
        {"\xC3", false},     // truncated
        {"\xE2\x82", false}, // truncated
        {"\xC3\x28", false}, // bad continuation
        {"\xFF", false},
        {"\xCF\xF0\xE8", false}, // windows-1251 text
    };
    for (auto [text, valid] : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(text)));
        EXPECT_EQ(IsValidUtf8(text), valid);
    }
}

TEST(CodePage, DisplayUtf8KeepsUtf8AndConvertsTheRest) {
    EXPECT_EQ(DisplayUtf8("Привет"), "Привет");
    // CF opens a two-byte sequence but F0 is no continuation byte, so the text is not UTF-8 and is
    // converted from windows-1251.
    EXPECT_EQ(DisplayUtf8("\xCF\xF0\xE8"), "При");
    EXPECT_EQ(DisplayUtf8(""), "");
}

// The letters of the page's upper half, by the Unicode category of their characters.
const std::set<int> kUpperLetters = {
    0x80, 0x81, 0x83, 0x8A, 0x8C, 0x8D, 0x8E, 0x8F, 0x90, 0x9A, 0x9C, 0x9D, 0x9E, 0x9F, 0xA1, 0xA2,
    0xA3, 0xA5, 0xA8, 0xAA, 0xAF, 0xB2, 0xB3, 0xB4, 0xB5, 0xB8, 0xBA, 0xBC, 0xBD, 0xBE, 0xBF};

TEST(CodePage, LetterTestsCoverThePageLetters) {
    for (int c = 0; c < 256; ++c) {
        SCOPED_TRACE(c);
        // From 0xC0 up every byte is a letter; between 0x80 and 0xBF only those in the set are.
        bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c >= 0xC0 ||
                      kUpperLetters.count(c) != 0;
        bool digit = c >= '0' && c <= '9';
        auto byte = static_cast<unsigned char>(c);
        EXPECT_EQ(IsCharAlpha(byte), letter);
        EXPECT_EQ(IsCharAlphaNumeric(byte), letter || digit);
    }
}

TEST(CodePage, FoldsCaseOfThePageLetters) {
    // Upper case first, then lower. These pairs have no common distance and are listed one by one;
    // the two loops below add those that lie 0x20 apart, such as 0xC0 and 0xE0.
    std::set<std::pair<int, int>> pairs = {{0x80, 0x90}, {0x81, 0x83}, {0x8A, 0x9A}, {0x8C, 0x9C},
                                           {0x8D, 0x9D}, {0x8E, 0x9E}, {0x8F, 0x9F}, {0xA1, 0xA2},
                                           {0xA3, 0xBC}, {0xA5, 0xB4}, {0xA8, 0xB8}, {0xAA, 0xBA},
                                           {0xAF, 0xBF}, {0xB2, 0xB3}, {0xBD, 0xBE}};
    for (int c = 'A'; c <= 'Z'; ++c)
        pairs.insert({c, c + 0x20});
    for (int c = 0xC0; c <= 0xDF; ++c)
        pairs.insert({c, c + 0x20});
    std::set<int> paired;
    for (auto [upper, lower] : pairs) {
        SCOPED_TRACE(upper);
        auto u = static_cast<unsigned char>(upper);
        auto l = static_cast<unsigned char>(lower);
        EXPECT_EQ(UpperCase1251(l), u);
        EXPECT_EQ(UpperCase1251(u), u);
        EXPECT_EQ(LowerCase1251(u), l);
        EXPECT_EQ(LowerCase1251(l), l);
        paired.insert(upper);
        paired.insert(lower);
    }
    // The 73 pairs cover 146 bytes; the other 110 must come back unchanged from both functions.
    for (int c = 0; c < 256; ++c) {
        if (paired.count(c))
            continue;
        SCOPED_TRACE(c); // digits, signs and the micro sign keep their byte
        auto b = static_cast<unsigned char>(c);
        EXPECT_EQ(UpperCase1251(b), b);
        EXPECT_EQ(LowerCase1251(b), b);
    }
}

TEST(CodePage, ComparesWithoutRegardToCase) {
    EXPECT_EQ(CompareTextCi("Hello", "hELLO"), 0);
    EXPECT_EQ(CompareTextCi("\xB8\xEB\xEA\xE0", "\xA8\xCB\xCA\xC0"), 0); // ёлка, ЁЛКА
    EXPECT_TRUE(SameTextCi("\xA5\xB2", "\xB4\xB3"));
    // By raw bytes "a" (0x61) would come after "B" (0x42), so this holds only if case is folded
    // before ordering.
    EXPECT_LT(CompareTextCi("a", "B"), 0);
    EXPECT_GT(CompareTextCi("b", "A"), 0);
    EXPECT_LT(CompareTextCi("ab", "abc"), 0);
    EXPECT_GT(CompareTextCi("abc", "AB"), 0);
    EXPECT_EQ(CompareTextCi("", ""), 0);
    // Bytes order as unsigned: a Cyrillic letter comes after every ASCII character.
    EXPECT_GT(CompareTextCi("\xE0", "z"), 0);
    // The view has three bytes with a zero in the middle; a comparison that stopped at the zero
    // would call the two equal.
    EXPECT_NE(CompareTextCi(std::string_view("a\0b", 3), "a"), 0);
    // 0xB5 counts as a letter but has no partner in the other case, so it folds to itself.
    EXPECT_FALSE(SameTextCi("\xB5", "M"));
}

} // namespace
} // namespace lattica
