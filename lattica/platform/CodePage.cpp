/*
 * Converts text between code page 1251, UTF-16 and UTF-8, and classifies, case-maps and compares
 * single bytes of that page. Everything about the page comes from kUpperUnits: the compiler
 * inverts it into kReverse for the way back and folds the case and letter rules into kTables, so
 * at run time the byte functions only index constant arrays. UTF-8 input goes through DecodeUtf8,
 * whose verdict IsValidUtf8 extends to a whole text and DisplayUtf8 uses to choose between keeping
 * and converting it. The tables are constant, so calls share no changing state and need no order.
 */
#include "CodePage.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace lattica {

namespace {

// UTF-16 units of the bytes 0x80..0xFF.
constexpr char16_t kUpperUnits[128] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, // 80
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F, // 88
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, // 90
    0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, // 98 (0x98 is undefined)
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7, // A0
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407, // A8
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7, // B0
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457, // B8
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417, // C0
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F, // C8
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427, // D0
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F, // D8
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437, // E0
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F, // E8
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447, // F0
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F, // F8
};

// c must be below 256, or the index leaves the table. Callers therefore turn a char into unsigned
// char first: where char is signed, byte 0xC0 would otherwise arrive as a huge number.
constexpr char16_t UnitOf(unsigned c) {
    return c < 0x80 ? static_cast<char16_t>(c) : kUpperUnits[c - 0x80];
}

struct UnitByte {
    char16_t unit;
    unsigned char byte;
};

// The upper half sorted by unit, for the way back.
constexpr std::array<UnitByte, 128> MakeReverse() {
    std::array<UnitByte, 128> r{};
    for (unsigned i = 0; i < 128; ++i)
        r[i] = {kUpperUnits[i], static_cast<unsigned char>(0x80 + i)};
    // Insertion sort: std::sort is not constexpr-friendly on every library we build with.
    for (size_t i = 1; i < r.size(); ++i)
        for (size_t j = i; j > 0 && r[j - 1].unit > r[j].unit; --j) {
            // Moves the smaller unit one place down; the entries before i are already in order.
            // Cp1251FromUnit's binary search depends on the finished order.
            UnitByte t = r[j];
            r[j] = r[j - 1];
            r[j - 1] = t;
        }
    return r;
}
constexpr auto kReverse = MakeReverse();

// Gives -1 for a unit the page lacks, which no byte value can be mistaken for. The linear scan
// costs nothing at run time, since only MakeTables calls it, during compilation.
constexpr int ByteOfUnit(char16_t unit) {
    if (unit < 0x80)
        return unit;
    for (const auto& e : kReverse)
        if (e.unit == unit)
            return e.byte;
    return -1;
}

// Letters are the ASCII ones, everything in the Cyrillic block and MICRO SIGN: that is exactly
// what the Unicode letter categories say of the page's characters.
constexpr bool IsLetterUnit(char16_t u) {
    return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= 0x0400 && u <= 0x04FF) ||
           u == 0x00B5;
}

constexpr char16_t UpperUnit(char16_t u) {
    if (u >= 'a' && u <= 'z')
        return static_cast<char16_t>(u - 0x20);
    // The basic alphabet keeps its cases 0x20 apart (0x0430 to 0x0410), while the letters from
    // 0x0450 on lie 0x50 above their capitals (0x0451 to 0x0401), hence two ranges.
    if (u >= 0x0430 && u <= 0x044F)
        return static_cast<char16_t>(u - 0x20);
    if (u >= 0x0450 && u <= 0x045F)
        return static_cast<char16_t>(u - 0x50);
    if (u == 0x0491)
        return 0x0490;
    return u;
}

constexpr char16_t LowerUnit(char16_t u) {
    if (u >= 'A' && u <= 'Z')
        return static_cast<char16_t>(u + 0x20);
    if (u >= 0x0410 && u <= 0x042F)
        return static_cast<char16_t>(u + 0x20);
    if (u >= 0x0400 && u <= 0x040F)
        return static_cast<char16_t>(u + 0x50);
    if (u == 0x0490)
        return 0x0491;
    return u;
}

// Separate bits, so one flags byte answers both questions.
enum : unsigned char { kAlpha = 1, kDigit = 2 };

struct CharTables {
    unsigned char flags[256];
    unsigned char upper[256];
    unsigned char lower[256];
};

// Case is mapped by way of UTF-16: byte 0xE0 is unit 0x0430, its capital is 0x0410, and that
// unit's byte is 0xC0.
constexpr CharTables MakeTables() {
    CharTables t{};
    for (unsigned c = 0; c < 256; ++c) {
        char16_t u = UnitOf(c);
        t.flags[c] = static_cast<unsigned char>((IsLetterUnit(u) ? kAlpha : 0) |
                                                (c >= '0' && c <= '9' ? kDigit : 0));
        // A case partner outside the page (MICRO SIGN's) leaves the byte as it is.
        int up = ByteOfUnit(UpperUnit(u));
        int low = ByteOfUnit(LowerUnit(u));
        t.upper[c] = static_cast<unsigned char>(up < 0 ? c : static_cast<unsigned>(up));
        t.lower[c] = static_cast<unsigned char>(low < 0 ? c : static_cast<unsigned>(low));
    }
    return t;
}
constexpr CharTables kTables = MakeTables();

// Checks a pair from the 0x50 range, in both directions.
static_assert(kTables.upper[0xB8] == 0xA8 && kTables.lower[0xA8] == 0xB8);
static_assert(kTables.upper[0xE0] == 0xC0 && kTables.upper[0xB5] == 0xB5);
static_assert((kTables.flags[0x98] & kAlpha) == 0 && (kTables.flags[0xB5] & kAlpha) != 0);

// Writes the shortest form: 0x0410 becomes 0xC0 | 0x10 and 0x80 | 0x10, the bytes D0 90.
void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

} // namespace

char16_t Cp1251ToUnit(unsigned char byte) noexcept {
    return UnitOf(byte);
}

// A unit outside the page becomes "?", so the result alone does not tell a replacement from a real
// question mark.
char Cp1251FromUnit(char16_t unit) noexcept {
    if (unit < 0x80)
        return static_cast<char>(unit);
    auto it = std::lower_bound(kReverse.begin(), kReverse.end(), unit,
                               [](const UnitByte& e, char16_t u) { return e.unit < u; });
    if (it != kReverse.end() && it->unit == unit)
        return static_cast<char>(it->byte);
    return '?';
}

std::u16string Cp1251ToUtf16(std::string_view text) {
    std::u16string result(text.size(), u'\0');
    for (size_t i = 0; i < text.size(); ++i)
        result[i] = UnitOf(static_cast<unsigned char>(text[i]));
    return result;
}

std::string Utf16ToCp1251(std::u16string_view text) {
    // One byte per unit: a surrogate pair gives two "?", as the page has no such character.
    std::string result(text.size(), '\0');
    for (size_t i = 0; i < text.size(); ++i)
        result[i] = Cp1251FromUnit(text[i]);
    return result;
}

std::string Cp1251ToUtf8(std::string_view text) {
    std::string result;
    // Two bytes per character is an estimate: units from 0x0800 up, such as 0x20AC, take three,
    // and the string then grows.
    result.reserve(text.size() * 2);
    for (char c : text)
        AppendUtf8(result, UnitOf(static_cast<unsigned char>(c)));
    return result;
}

// Needs p < end, as the first byte is read unchecked. Returns the sequence's length, or 0 if it is
// malformed or cut short; cp may then hold a partial value.
int DecodeUtf8(const char* p, const char* end, char32_t& cp) noexcept {
    const auto* s = reinterpret_cast<const unsigned char*>(p);
    const unsigned c = s[0];
    if (c < 0x80) {
        cp = c;
        return 1;
    }
    int extra;
    char32_t min;
    // C0 and C1 are left out because they could only start overlong forms of ASCII.
    if (c >= 0xC2 && c <= 0xDF) {
        extra = 1;
        cp = c & 0x1F;
        min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        extra = 2;
        cp = c & 0x0F;
        min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        extra = 3;
        cp = c & 0x07;
        min = 0x10000;
    } else {
        return 0;
    }
    // The sequence needs extra + 1 bytes, so having just extra left is too few.
    if (end - p <= extra)
        return 0;
    for (int i = 1; i <= extra; ++i) {
        const unsigned cc = s[i];
        if ((cc & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (cc & 0x3F);
    }
    // Catches what the lead byte alone cannot: E0 80 80 decodes to 0, below its minimum 0x800, and
    // F4 90 80 80 to 0x110000. Encoded surrogates are refused too.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return extra + 1;
}

bool IsValidUtf8(std::string_view text) noexcept {
    const char* p = text.data();
    const char* end = p + text.size();
    char32_t cp;
    while (p < end) {
        const int length = DecodeUtf8(p, end, cp);
        if (length == 0)
            return false;
        p += length;
    }
    return true;
}

// The choice covers the whole text: a single malformed sequence makes every byte be read as code
// page 1251. Plain ASCII comes out the same either way.
std::string DisplayUtf8(std::string_view text) {
    if (IsValidUtf8(text))
        return std::string(text);
    return Cp1251ToUtf8(text);
}

bool IsCharAlpha(unsigned char c) noexcept {
    return (kTables.flags[c] & kAlpha) != 0;
}

bool IsCharAlphaNumeric(unsigned char c) noexcept {
    // Any set bit counts, so a further flag in this table would change the answer here.
    return kTables.flags[c] != 0;
}

unsigned char UpperCase1251(unsigned char c) noexcept {
    return kTables.upper[c];
}

unsigned char LowerCase1251(unsigned char c) noexcept {
    return kTables.lower[c];
}

// Orders by the byte values of the capitals, not by alphabet: 0xB8 compares as 0xA8 and so sorts
// before 0xC0. Only the sign of the result has meaning; when one text begins the other, the
// shorter comes first.
int CompareTextCi(std::string_view a, std::string_view b) noexcept {
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        int ca = kTables.upper[static_cast<unsigned char>(a[i])];
        int cb = kTables.upper[static_cast<unsigned char>(b[i])];
        if (ca != cb)
            return ca - cb;
    }
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

} // namespace lattica
