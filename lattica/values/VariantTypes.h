#pragma once

// The facts about each Variant type code in one table: the conversions, the binary value
// reader and writer and the text forms look a code up here and switch on its kind or
// encoding, so that a code's facts are stated once.

#include "lattica/values/Variant.h"

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>

namespace lattica {

/// What a code's value is, as the conversions and the text form tell values apart.
enum class VarKind : uint8_t {
    Unknown, ///< a code of no type: every conversion raises
    Empty,
    Null,
    Integer, ///< the integer types other than Boolean
    Boolean,
    Single,
    Double,
    Currency,
    Date,
    OleStr,
    Error,
    String,
    ByteArray,
};

/// How a value stands in a binary image after its code.
enum class VarEncoding : uint8_t {
    None,     ///< no binary form: reading and writing raise
    CodeOnly, ///< nothing follows the code
    Fixed,    ///< fixedSize little-endian bytes
    String16, ///< a UTF-16 string
    String8,  ///< an 8-bit string
    Bytes,    ///< a compact count, then the bytes
};

/// Whether the value is an integer, and how its fixed bytes widen to 64 bits.
enum class VarInteger : uint8_t { None, Signed, Unsigned };

struct VarTypeInfo {
    uint16_t code;
    /// The name in conversion messages.
    std::string_view name;
    VarKind kind;
    VarEncoding encoding;
    /// The payload size of a Fixed code, the same in a binary image and in a Variant; else 0.
    uint8_t fixedSize;
    /// A Boolean counts as its raw 16-bit value.
    VarInteger integer;
    /// Variant::IsNumeric.
    bool numeric;
    /// The text form never holds a markup character, so the XML output need not escape it.
    bool plainText;
};

namespace detail {

using K = VarKind;
using E = VarEncoding;
using I = VarInteger;

// In the order of the codes.
inline constexpr VarTypeInfo kVarTypes[] = {
    // code, name, kind, encoding, fixedSize, integer, numeric, plainText
    {kVarEmpty, "Empty", K::Empty, E::CodeOnly, 0, I::None, false, true},
    {kVarNull, "Null", K::Null, E::CodeOnly, 0, I::None, false, true},
    {kVarSmallint, "Smallint", K::Integer, E::Fixed, 2, I::Signed, true, true},
    {kVarInteger, "Integer", K::Integer, E::Fixed, 4, I::Signed, true, true},
    {kVarSingle, "Single", K::Single, E::Fixed, 4, I::None, true, true},
    {kVarDouble, "Double", K::Double, E::Fixed, 8, I::None, true, true},
    {kVarCurrency, "Currency", K::Currency, E::Fixed, 8, I::None, true, true},
    {kVarDate, "Date", K::Date, E::Fixed, 8, I::None, false, true},
    {kVarOleStr, "OleStr", K::OleStr, E::String16, 0, I::None, false, false},
    {kVarError, "Error", K::Error, E::None, 0, I::None, false, false},
    {kVarBoolean, "Boolean", K::Boolean, E::Fixed, 2, I::Signed, true, true},
    {kVarShortInt, "ShortInt", K::Integer, E::Fixed, 1, I::Signed, true, true},
    {kVarByte, "Byte", K::Integer, E::Fixed, 1, I::Unsigned, true, true},
    {kVarWord, "Word", K::Integer, E::Fixed, 2, I::Unsigned, true, true},
    {kVarLongWord, "LongWord", K::Integer, E::Fixed, 4, I::Unsigned, true, true},
    {kVarInt64, "Int64", K::Integer, E::Fixed, 8, I::Signed, true, true},
    {kVarString, "String", K::String, E::String8, 0, I::None, false, false},
    {kVarByteArray, "Array Byte", K::ByteArray, E::Bytes, 0, I::None, false, true},
};

inline constexpr VarTypeInfo kUnknownVarType = {0, "",      K::Unknown, E::None,
                                                0, I::None, false,      false};

inline constexpr size_t kVarTypeCount = std::size(kVarTypes);

// Codes below kVarInt64 + 1 find their entry by index; the two above are compared.
inline constexpr uint16_t kSmallCodeCount = kVarInt64 + 1;

struct SmallCodeIndex {
    const VarTypeInfo* entries[kSmallCodeCount];
};

constexpr SmallCodeIndex MakeSmallCodeIndex() {
    SmallCodeIndex index{};
    for (const VarTypeInfo*& entry : index.entries)
        entry = &kUnknownVarType;
    for (const VarTypeInfo& info : kVarTypes)
        if (info.code < kSmallCodeCount)
            index.entries[info.code] = &info;
    return index;
}

inline constexpr SmallCodeIndex kSmallCodeIndex = MakeSmallCodeIndex();

} // namespace detail

/// The entry of a type code; codes of no type share one entry of kind Unknown (and code 0).
constexpr const VarTypeInfo& VarTypeOf(uint16_t code) noexcept {
    if (code < detail::kSmallCodeCount)
        return *detail::kSmallCodeIndex.entries[code];
    if (code == kVarString)
        return detail::kVarTypes[detail::kVarTypeCount - 2];
    if (code == kVarByteArray)
        return detail::kVarTypes[detail::kVarTypeCount - 1];
    return detail::kUnknownVarType;
}

namespace detail {

// Every code constant has its entry, in order, and the columns agree with each other.
constexpr bool TableIsWhole() {
    constexpr uint16_t codes[] = {
        kVarEmpty,    kVarNull, kVarSmallint, kVarInteger, kVarSingle,  kVarDouble,
        kVarCurrency, kVarDate, kVarOleStr,   kVarError,   kVarBoolean, kVarShortInt,
        kVarByte,     kVarWord, kVarLongWord, kVarInt64,   kVarString,  kVarByteArray};
    if (std::size(codes) != kVarTypeCount)
        return false;
    for (size_t i = 0; i < kVarTypeCount; ++i) {
        const VarTypeInfo& info = kVarTypes[i];
        if (info.code != codes[i] || (i > 0 && codes[i - 1] >= codes[i]) ||
            &VarTypeOf(info.code) != &info || info.name.empty() || info.kind == K::Unknown)
            return false;
        const bool fixed = info.encoding == E::Fixed;
        if (fixed != (info.fixedSize != 0) || info.fixedSize > 8 ||
            (info.fixedSize & (info.fixedSize - 1)) != 0)
            return false;
        if (info.integer != I::None && !fixed)
            return false;
        if ((info.integer != I::None) != (info.kind == K::Integer || info.kind == K::Boolean))
            return false;
    }
    return true;
}

static_assert(TableIsWhole(), "kVarTypes has one consistent entry per type code, in order");

} // namespace detail

} // namespace lattica
