#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace lattica {

// A name is a run of name characters, the first of them a start character. Below 0x80 a
// character is one byte: a letter or "_", and after the first also a digit, "-", "." or ":".
// At a byte 0x80 or above it is decided at that position, in this order:
//  1. the complete UTF-8 sequence of a code point of the XML 1.0 (fifth edition) name ranges
//     (NameStartChar for the first character, NameChar after it);
//  2. else that byte alone, when it is a windows-1251 letter.
// The rule is per character, so one name may mix both forms. Every UTF-8 lead byte
// (0xC2 to 0xF4) is a windows-1251 letter: whether a name starts or goes on at a byte is
// still that byte's class (IsNameStartChar, IsNameChar), and UTF-8 only decides how many
// bytes the character takes. A name of windows-1251 letters therefore keeps its bytes and
// its end wherever an ASCII byte follows it.
//
// The text parser's scanners and IsXmlName follow this one rule; a check of names for output
// calls IsXmlName or XmlNameLength, so that it accepts exactly what the parser reads as a name.

/// The classes of the code points below U+0800, the two-byte UTF-8 ones: kNameStartPoint for
/// NameStartChar, kNamePoint for NameChar (ASCII entries stay 0).
inline constexpr unsigned char kNameStartPoint = 1;
inline constexpr unsigned char kNamePoint = 2;
extern const std::array<unsigned char, 0x800> kNamePointsBelow800;

/// The length of the name character at p (p < end), the first of a name when start; 0 when
/// none begins there. A UTF-8 sequence cut short by end is no UTF-8 there.
size_t NameCharLength(const char* p, const char* end, bool start) noexcept;

/// The length of the name at the start of text, 0 when text does not begin with one: IsXmlName
/// is true exactly when this is the whole (non-empty) text.
size_t XmlNameLength(std::string_view text) noexcept;

} // namespace lattica
