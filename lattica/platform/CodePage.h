#pragma once

#include <string>
#include <string_view>

namespace lattica {

// The system's 8-bit character set is windows-1251. The conversions are lossless for all 256
// bytes: the one byte the code page leaves undefined, 0x98, maps to U+0098 and back.

/// The UTF-16 unit of one windows-1251 byte.
char16_t Cp1251ToUnit(unsigned char byte) noexcept;
/// The windows-1251 byte of a UTF-16 unit, or '?' when the code page has none.
char Cp1251FromUnit(char16_t unit) noexcept;

/// windows-1251 bytes to UTF-16.
std::u16string Cp1251ToUtf16(std::string_view text);
/// UTF-16 to windows-1251 bytes; units the code page lacks become '?'.
std::string Utf16ToCp1251(std::u16string_view text);

/// windows-1251 bytes to UTF-8.
std::string Cp1251ToUtf8(std::string_view text);
/// The length (1 to 4) of the UTF-8 sequence at p (p < end) with its code point in cp, or 0
/// when the bytes there are no valid UTF-8: a stray continuation byte, an overlong form, a
/// surrogate, a code point above U+10FFFF, or a sequence that end cuts short.
int DecodeUtf8(const char* p, const char* end, char32_t& cp) noexcept;
/// The length of the UTF-8 sequence that lead begins: 2 to 4 for 0xC2 to 0xF4, else 1.
constexpr int Utf8LeadLength(unsigned char lead) noexcept {
    return lead < 0xC2 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : lead < 0xF5 ? 4 : 1;
}
/// True when the bytes are well-formed UTF-8.
bool IsValidUtf8(std::string_view text) noexcept;
/// Text as UTF-8 for display: valid UTF-8 is kept as it is, anything else is read as
/// windows-1251.
std::string DisplayUtf8(std::string_view text);

/// The code page's letter test (ASCII letters, the Cyrillic letters and the page's other
/// letters such as 0xA8 and 0xB8).
bool IsCharAlpha(unsigned char c) noexcept;
/// The letter test or an ASCII digit.
bool IsCharAlphaNumeric(unsigned char c) noexcept;

/// The upper-case letter of a windows-1251 byte, or the byte itself.
unsigned char UpperCase1251(unsigned char c) noexcept;
/// The lower-case letter of a windows-1251 byte, or the byte itself.
unsigned char LowerCase1251(unsigned char c) noexcept;
/// Case-insensitive comparison with the code page's case folding: <0, 0 or >0.
int CompareTextCi(std::string_view a, std::string_view b) noexcept;
/// True when the texts are equal but for letter case.
inline bool SameTextCi(std::string_view a, std::string_view b) noexcept {
    return CompareTextCi(a, b) == 0;
}

} // namespace lattica
