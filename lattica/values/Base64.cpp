#include "Base64.h"

#include <array>
#include <cstddef>
#include <cstring>

namespace lattica {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// 6-bit value of each character; characters outside the alphabet count as 0.
constexpr std::array<uint8_t, 256> MakeDecodeTable() {
    std::array<uint8_t, 256> table{};
    for (int i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<uint8_t>(i);
    return table;
}

constexpr std::array<uint8_t, 256> kDecode = MakeDecodeTable();

// The two characters of every 12-bit value: half the look-ups of one table per character.
struct CharPair {
    char c[2];
};

constexpr std::array<CharPair, 4096> MakePairTable() {
    std::array<CharPair, 4096> table{};
    for (int i = 0; i < 4096; ++i)
        table[size_t(i)] = CharPair{{kAlphabet[i >> 6], kAlphabet[i & 63]}};
    return table;
}

constexpr std::array<CharPair, 4096> kPairs = MakePairTable();

inline void EncodeGroup(const unsigned char* in, char* out) noexcept {
    const uint32_t bits = uint32_t(in[0]) << 16 | uint32_t(in[1]) << 8 | in[2];
    std::memcpy(out, kPairs[bits >> 12].c, 2);
    std::memcpy(out + 2, kPairs[bits & 0xFFF].c, 2);
}

// The last group of 1 or 2 bytes, padded with '='.
inline void EncodeTail(const unsigned char* in, size_t count, char* out) noexcept {
    const unsigned char padded[3] = {in[0], count > 1 ? in[1] : uint8_t(0), 0};
    EncodeGroup(padded, out);
    out[3] = '=';
    if (count == 1)
        out[2] = '=';
}

} // namespace

std::string Base64Encode(const void* buffer, int32_t size, int32_t lineLength) {
    if (size <= 0)
        return std::string();
    const auto* in = static_cast<const unsigned char*>(buffer);
    const size_t count = size_t(size);
    const size_t encodedLength = (count + 2) / 3 * 4;
    const size_t line = lineLength > 0 ? size_t(lineLength) : encodedLength;
    const size_t breaks = line < encodedLength ? (encodedLength - 1) / line : 0;
    std::string text(encodedLength + 2 * breaks, '\0');
    char* out = text.data();
    const size_t fullGroups = count / 3;
    const size_t tail = count % 3;

    if (breaks == 0 || line % 4 == 0) {
        // Breaks, if any, fall between groups.
        const size_t groupsPerLine = breaks == 0 ? fullGroups + 1 : line / 4;
        size_t column = 0;
        for (size_t g = 0; g < fullGroups; ++g) {
            if (column == groupsPerLine) {
                *out++ = '\r';
                *out++ = '\n';
                column = 0;
            }
            EncodeGroup(in + 3 * g, out);
            out += 4;
            ++column;
        }
        if (tail != 0) {
            if (column == groupsPerLine) {
                *out++ = '\r';
                *out++ = '\n';
            }
            EncodeTail(in + 3 * fullGroups, tail, out);
        }
        return text;
    }

    // A line length that splits groups: place each character and count the column.
    size_t column = 0;
    auto put = [&](const char* group) {
        for (int i = 0; i < 4; ++i) {
            if (column == line) {
                *out++ = '\r';
                *out++ = '\n';
                column = 0;
            }
            *out++ = group[i];
            ++column;
        }
    };
    char group[4];
    for (size_t g = 0; g < fullGroups; ++g) {
        EncodeGroup(in + 3 * g, group);
        put(group);
    }
    if (tail != 0) {
        EncodeTail(in + 3 * fullGroups, tail, group);
        put(group);
    }
    return text;
}

namespace {

inline bool IsBlank(char c) noexcept {
    return static_cast<unsigned char>(c) <= 32;
}

// The characters with codes of 32 or less, eight at a time: a byte below 33 keeps its
// high bit in the mask (exact for every byte value).
size_t CountBlanks(std::string_view text) noexcept {
    constexpr uint64_t kOnes = ~uint64_t(0) / 255;
    const char* p = text.data();
    const char* const end = p + text.size();
    size_t blanks = 0;
    for (; end - p >= 8; p += 8) {
        uint64_t x;
        std::memcpy(&x, p, sizeof x);
        const uint64_t mask = (kOnes * (127 + 33) - (x & kOnes * 127)) & ~x & kOnes * 128;
        blanks += size_t(((mask >> 7) * kOnes) >> 56);
    }
    for (; p != end; ++p)
        blanks += IsBlank(*p);
    return blanks;
}

inline uint32_t Sextet(char c) noexcept {
    return kDecode[static_cast<unsigned char>(c)];
}

// Writes a group's bytes at out: 3, or 1 when its third character is '=', or 2 when its
// fourth is; never more than room.
inline void DecodeGroup(const char* c, char* out, size_t room) noexcept {
    const uint32_t bits =
        Sextet(c[0]) << 18 | Sextet(c[1]) << 12 | Sextet(c[2]) << 6 | Sextet(c[3]);
    size_t produced = c[2] == '=' ? 1 : c[3] == '=' ? 2 : 3;
    if (produced > room)
        produced = room;
    for (size_t i = 0; i < produced; ++i)
        out[i] = char(bits >> (16 - 8 * i));
}

// The sextet of each character already moved to its place in a group's 24 bits.
struct ShiftedTables {
    std::array<uint32_t, 256> t[4];
};

constexpr ShiftedTables MakeShiftedTables() {
    ShiftedTables tables{};
    for (size_t c = 0; c < 256; ++c)
        for (size_t i = 0; i < 4; ++i)
            tables.t[i][c] = uint32_t(kDecode[c]) << (18 - 6 * i);
    return tables;
}

constexpr ShiftedTables kShifted = MakeShiftedTables();

// A group that fits the output whole.
inline void DecodeWholeGroup(const char* c, char* out) noexcept {
    const uint32_t bits = kShifted.t[0][static_cast<unsigned char>(c[0])] |
                          kShifted.t[1][static_cast<unsigned char>(c[1])] |
                          kShifted.t[2][static_cast<unsigned char>(c[2])] |
                          kShifted.t[3][static_cast<unsigned char>(c[3])];
    out[0] = char(bits >> 16);
    if (c[2] != '=') {
        out[1] = char(bits >> 8);
        if (c[3] != '=')
            out[2] = char(bits);
    }
}

} // namespace

std::string Base64Decode(std::string_view text) {
    const char* src = text.data();
    const char* const end = src + text.size();
    const size_t blanks = CountBlanks(text);
    const size_t count = text.size() - blanks;
    if (count < 4)
        return std::string();

    // The last two characters that count.
    const char* last = end - 1;
    while (IsBlank(*last))
        --last;
    const char* beforeLast = last - 1;
    while (IsBlank(*beforeLast))
        --beforeLast;
    size_t outLength = (count + 3) / 4 * 3;
    if (*beforeLast == '=')
        outLength -= 2;
    else if (*last == '=')
        outLength -= 1;
    std::string out(outLength, '*');
    char* dst = out.data();

    // Every group but the last has four characters and fits the output whole.
    const size_t groups = (count + 3) / 4;
    char group[4];
    for (size_t g = 0; g + 1 < groups; ++g, dst += 3) {
        if (blanks == 0 || (end - src >= 4 && !IsBlank(src[0]) && !IsBlank(src[1]) &&
                            !IsBlank(src[2]) && !IsBlank(src[3]))) {
            DecodeWholeGroup(src, dst);
            src += 4;
            continue;
        }
        for (char& c : group) {
            while (IsBlank(*src))
                ++src;
            c = *src++;
        }
        DecodeWholeGroup(group, dst);
    }
    // The last group may be incomplete: its missing characters count as 0 ('A').
    size_t have = 0;
    for (; src != end && have < 4; ++src)
        if (!IsBlank(*src))
            group[have++] = *src;
    for (size_t i = have; i < 4; ++i)
        group[i] = 'A';
    DecodeGroup(group, dst, outLength - size_t(dst - out.data()));
    return out;
}

} // namespace lattica
