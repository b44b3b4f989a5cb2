#include "Base64.h"

#include <array>
#include <cstddef>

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

inline void EncodeGroup(const unsigned char* in, char* out) noexcept {
    const uint32_t bits = uint32_t(in[0]) << 16 | uint32_t(in[1]) << 8 | in[2];
    out[0] = kAlphabet[bits >> 18];
    out[1] = kAlphabet[(bits >> 12) & 63];
    out[2] = kAlphabet[(bits >> 6) & 63];
    out[3] = kAlphabet[bits & 63];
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

// Decodes the blank-free characters chars[0..count) into out[0..outLength), which is
// already filled with '*'.
void DecodeGroups(const char* chars, size_t count, char* out, size_t outLength) noexcept {
    size_t pos = 0;
    // Whole groups whose three bytes fit the output.
    while (count - pos >= 4 && pos / 4 * 3 + 3 <= outLength) {
        const char c2 = chars[pos + 2];
        const char c3 = chars[pos + 3];
        const uint32_t bits = uint32_t(kDecode[static_cast<unsigned char>(chars[pos])]) << 18 |
                              uint32_t(kDecode[static_cast<unsigned char>(chars[pos + 1])]) << 12 |
                              uint32_t(kDecode[static_cast<unsigned char>(c2)]) << 6 |
                              kDecode[static_cast<unsigned char>(c3)];
        char* dst = out + pos / 4 * 3;
        dst[0] = char(bits >> 16);
        if (c2 != '=') {
            dst[1] = char(bits >> 8);
            if (c3 != '=')
                dst[2] = char(bits);
        }
        pos += 4;
    }
    // The rest: a group cut by the output length, or an incomplete last group whose missing
    // characters count as 0.
    for (; pos < count; pos += 4) {
        const size_t start = pos / 4 * 3;
        if (start >= outLength)
            break;
        const size_t have = count - pos < 4 ? count - pos : 4;
        uint32_t bits = 0;
        for (size_t i = 0; i < 4; ++i) {
            const uint32_t value = i < have ? kDecode[static_cast<unsigned char>(chars[pos + i])] : 0;
            bits = bits << 6 | value;
        }
        size_t produced = 3;
        if (have > 2 && chars[pos + 2] == '=')
            produced = 1;
        else if (have > 3 && chars[pos + 3] == '=')
            produced = 2;
        if (produced > outLength - start)
            produced = outLength - start;
        for (size_t i = 0; i < produced; ++i)
            out[start + i] = char(bits >> (16 - 8 * i));
    }
}

} // namespace

std::string Base64Decode(std::string_view text) {
    size_t blanks = 0;
    for (const char c : text)
        blanks += static_cast<unsigned char>(c) <= 32;
    std::string compact;
    std::string_view chars = text;
    if (blanks != 0) {
        compact.reserve(text.size() - blanks);
        for (const char c : text)
            if (static_cast<unsigned char>(c) > 32)
                compact.push_back(c);
        chars = compact;
    }
    const size_t count = chars.size();
    if (count < 4)
        return std::string();
    size_t outLength = (count + 3) / 4 * 3;
    if (chars[count - 2] == '=')
        outLength -= 2;
    else if (chars[count - 1] == '=')
        outLength -= 1;
    std::string out(outLength, '*');
    DecodeGroups(chars.data(), count, out.data(), outLength);
    return out;
}

} // namespace lattica
