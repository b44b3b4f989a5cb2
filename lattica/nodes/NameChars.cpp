/*
 * Decides which bytes make up an XML name in text that may mix UTF-8 and single-byte letters.
 * NameCharLength judges one character, first as a UTF-8 sequence and then as a lone byte;
 * XmlNameLength repeats it along a text, and IsXmlName asks whether the run covers the whole text.
 * Byte classes come from a table filled on first use, two-byte code points from a table computed
 * at compile time, and longer ones from a search of the ranges.
 */
#include "NameChars.h"

#include "lattica/Lattica.h"
#include "lattica/platform/CodePage.h"

namespace lattica {

namespace {

struct NameCharTables {
    bool start[256];
    bool name[256];

    NameCharTables() noexcept {
        for (int i = 0; i < 256; ++i) {
            const auto c = static_cast<unsigned char>(i);
            start[i] = c == '_' || IsCharAlpha(c);
            name[i] = c == '-' || c == '.' || c == ':' || c == '_' || IsCharAlphaNumeric(c);
        }
    }
};

// A function-local static is built once, on the first call, even when several threads arrive
// together.
const NameCharTables& NameChars() noexcept {
    static const NameCharTables tables;
    return tables;
}

struct CodeRange {
    char32_t first, last;
};

// NameStartChar above U+007F, the most frequent scripts first.
constexpr CodeRange kNameStartRanges[] = {
    {0x00C0, 0x00D6}, {0x00D8, 0x00F6}, {0x00F8, 0x02FF}, {0x0370, 0x037D},
    {0x037F, 0x1FFF}, {0x3001, 0xD7FF}, {0x200C, 0x200D}, {0x2070, 0x218F},
    {0x2C00, 0x2FEF}, {0xF900, 0xFDCF}, {0xFDF0, 0xFFFD}, {0x10000, 0xEFFFF},
};
// What NameChar adds to them above U+007F.
constexpr CodeRange kNameOnlyRanges[] = {{0x00B7, 0x00B7}, {0x0300, 0x036F}, {0x203F, 0x2040}};

template <size_t N> constexpr bool InRanges(char32_t cp, const CodeRange (&ranges)[N]) noexcept {
    for (const CodeRange& r : ranges)
        if (cp >= r.first && cp <= r.last)
            return true;
    return false;
}

// Starts at 0x80, so ASCII entries stay 0. A start character gets both bits: U+00C0 gives 3,
// U+00B7 only kNamePoint (2), and U+00D7, in the gap between two ranges, 0.
constexpr std::array<unsigned char, 0x800> MakeNamePoints() {
    std::array<unsigned char, 0x800> bits{};
    for (char32_t cp = 0x80; cp < 0x800; ++cp) {
        const bool start = InRanges(cp, kNameStartRanges);
        bits[cp] = static_cast<unsigned char>((start ? kNameStartPoint | kNamePoint : 0) |
                                              (InRanges(cp, kNameOnlyRanges) ? kNamePoint : 0));
    }
    return bits;
}

} // namespace

constexpr std::array<unsigned char, 0x800> kNamePointsBelow800 = MakeNamePoints();

static_assert(kNamePointsBelow800[0xC0] == (kNameStartPoint | kNamePoint) &&
              kNamePointsBelow800[0xD7] == 0 && kNamePointsBelow800[0xB7] == kNamePoint &&
              kNamePointsBelow800[0x301] == kNamePoint && kNamePointsBelow800[0x37E] == 0);

bool IsNameStartChar(unsigned char c) noexcept {
    return NameChars().start[c];
}

bool IsNameChar(unsigned char c) noexcept {
    return NameChars().name[c];
}

size_t NameCharLength(const char* p, const char* end, bool start) noexcept {
    const auto c = static_cast<unsigned char>(*p);
    const NameCharTables& tables = NameChars();
    if (c >= 0x80) {
        char32_t cp;
        const int length = DecodeUtf8(p, end, cp);
        bool isName = false;
        // A two-byte sequence decodes to a code point below 0x800, so cp is a valid index here.
        if (length == 2)
            isName = (kNamePointsBelow800[cp] & (start ? kNameStartPoint : kNamePoint)) != 0;
        else if (length > 2)
            isName = InRanges(cp, kNameStartRanges) || (!start && InRanges(cp, kNameOnlyRanges));
        if (isName)
            return static_cast<size_t>(length);
    }
    // Reached by ASCII bytes and by high bytes whose sequence is malformed, cut short or no name
    // character. The answer then covers one byte only, and the next call starts at the byte after
    // it.
    return (start ? tables.start[c] : tables.name[c]) ? 1 : 0;
}

size_t XmlNameLength(std::string_view text) noexcept {
    const char* p = text.data();
    const char* end = p + text.size();
    // Only the first pass asks for a start character: "a1 b" gives 2, while "1a" gives 0.
    for (bool start = true; p < end; start = false) {
        const size_t length = NameCharLength(p, end, start);
        if (length == 0)
            break;
        p += length;
    }
    return static_cast<size_t>(p - text.data());
}

bool IsXmlName(std::string_view text) noexcept {
    // Without the empty check, an empty text would pass, since its name length 0 equals its size.
    return !text.empty() && XmlNameLength(text) == text.size();
}

} // namespace lattica
