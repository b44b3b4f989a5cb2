/*
 * Implements a value whose type is known at run time by its tag. Fixed-size payloads and inline
 * strings lie in the object itself, while other strings, UTF-16 text and byte arrays own a heap
 * block that copies duplicate and ReleaseHeap frees by its recomputed size. Conversions branch on
 * the kind VarTypeOf gives and raise a cast or overflow error where no result exists. SameValue
 * and operator+ settle Empty and Null first, then sort the operands into text and numbers and pass
 * numbers to SameNumbers and AddNumbers, which work exactly on integers and currency and use
 * double last.
 */
#include "Variant.h"

#include "lattica/platform/CodePage.h"
#include "lattica/platform/Conversions.h"
#include "lattica/platform/Exceptions.h"
#include "lattica/platform/Memory.h"
#include "lattica/values/Messages.h"
#include "lattica/values/VariantTypes.h"

#include <cmath>
#include <limits>
#include <new>

namespace lattica {

namespace {

// Heap blocks. A string block is the length (size_t) followed by the units; an array block
// is the header below followed by the bytes.
struct ArrayHeader {
    // Both bounds are inclusive, so an empty array has high == low - 1.
    int32_t low;
    int32_t high;
    // Number of ArrayLock calls not yet undone; a new or copied block starts at 0.
    int32_t locks;
    int32_t reserved;
};
// The bytes of an array start right behind the header, so its size is also their offset in the
// block.
static_assert(sizeof(ArrayHeader) == 16);

constexpr size_t kLengthSize = sizeof(size_t);

// Copies the length out of the raw block instead of reading it through a size_t pointer.
size_t BlockLength(const unsigned char* block) noexcept {
    size_t length;
    std::memcpy(&length, block, sizeof length);
    return length;
}

static_assert(kLengthSize == sizeof(size_t));

// Writes the length and leaves the units for the caller to fill. With an 8-byte size_t, 5 UTF-16
// units take 8 + 5 * 2 = 18 bytes, and ReleaseHeap has to arrive at the same number.
unsigned char* NewStringBlock(size_t length, size_t unitSize) {
    // Dividing the limit avoids the wrap-around that multiplying length by unitSize could cause,
    // which would give a block too small for its text.
    if (length > (std::numeric_limits<size_t>::max() - kLengthSize) / unitSize)
        throw std::bad_alloc();
    auto* block = static_cast<unsigned char*>(memory::Allocate(kLengthSize + length * unitSize));
    std::memcpy(block, &length, sizeof length);
    return block;
}

ArrayHeader& Header(unsigned char* block) noexcept {
    return *reinterpret_cast<ArrayHeader*>(block);
}

// Widened before subtracting: the bounds -2^31 and 2^31 - 1 give 2^32 bytes, which 32 bits cannot
// hold.
int64_t ArrayCount(const ArrayHeader& header) noexcept {
    return int64_t(header.high) - header.low + 1;
}

// Bounds 5..4 give a count of 0 and a block with just the header; 5..3 give -1 and raise. The
// bytes behind the header are left uninitialized, so each caller fills them.
unsigned char* NewArrayBlock(int32_t low, int32_t high) {
    const int64_t count = int64_t(high) - low + 1;
    if (count < 0)
        Raise(Msg::ByteArrayBadBounds, {IntToStr(low), IntToStr(high)});
    auto* block =
        static_cast<unsigned char*>(memory::Allocate(sizeof(ArrayHeader) + size_t(count)));
    new (block) ArrayHeader{low, high, 0, 0};
    return block;
}

[[noreturn]] void RaiseCast(uint16_t from, uint16_t to) {
    const std::string fromName = Variant::TypeName(from);
    const std::string toName = Variant::TypeName(to);
    RaisePlatform(PlatformMsg::VariantTypeCast, {fromName, toName});
}

[[noreturn]] void RaiseOverflow(uint16_t from, uint16_t to) {
    const std::string fromName = Variant::TypeName(from);
    const std::string toName = Variant::TypeName(to);
    RaisePlatform(PlatformMsg::VariantOverflow, {fromName, toName});
}

bool IsText(uint16_t type) noexcept {
    return type == kVarString || type == kVarOleStr;
}

// The types whose value is an integer (Boolean as its raw 16-bit value).
bool IsIntegral(uint16_t type) noexcept {
    return VarTypeOf(type).integer != VarInteger::None;
}

// Rounds to the nearest integer, halves to the even one, independent of the FPU mode.
double RoundHalfEven(double value) noexcept {
    // 2.5 has floor 2, which is even, and gives 2; 3.5 has floor 3 and gives 4; -2.5 has floor -3
    // and gives -2. A NaN fails each comparison and comes back as NaN, which ToInteger then
    // rejects.
    const double floor = std::floor(value);
    const double diff = value - floor;
    if (diff > 0.5)
        return floor + 1;
    if (diff < 0.5)
        return floor;
    return std::fmod(floor, 2.0) == 0 ? floor : floor + 1;
}

// Currency (amount times 10000) to an integer, halves to the even one.
int64_t RoundCurrency(int64_t scaled) noexcept {
    // Division truncates toward zero, so the correction moves away from zero by step. 25000 (2.5)
    // leaves 5000 with an even quotient and stays 2; -35000 (-3.5) has the odd quotient -3 and
    // becomes -4.
    int64_t quotient = scaled / 10000;
    const int64_t remainder = scaled % 10000;
    const int64_t step = scaled < 0 ? -1 : 1;
    const int64_t half = remainder < 0 ? -remainder : remainder;
    if (half > 5000 || (half == 5000 && quotient % 2 != 0))
        quotient += step;
    return quotient;
}

// The exact decimal text of a currency amount, trailing zeros of the fraction dropped.
std::string CurrencyToStr(int64_t scaled, char decimalSeparator) {
    const bool negative = scaled < 0;
    // Negating in unsigned arithmetic also works for the lowest int64_t, whose positive
    // counterpart does not fit the signed type.
    const uint64_t magnitude = negative ? 0 - uint64_t(scaled) : uint64_t(scaled);
    std::string text = negative ? "-" : "";
    text += UIntToStr(magnitude / 10000);
    uint32_t fraction = uint32_t(magnitude % 10000);
    if (fraction != 0) {
        char digits[4];
        // Filling four places from the right keeps the leading zeros of the fraction: 500 gives
        // "0500", which is trimmed to "05", so the amount reads 0.05 with a point as separator.
        for (int i = 3; i >= 0; --i) {
            digits[i] = char('0' + fraction % 10);
            fraction /= 10;
        }
        int length = 4;
        // Stops before running off the front, because a fraction other than 0 has at least one
        // nonzero digit.
        while (digits[length - 1] == '0')
            --length;
        text += decimalSeparator;
        text.append(digits, size_t(length));
    }
    return text;
}

} // namespace

// --- construction ----------------------------------------------------------------------

Variant::Variant(std::u16string_view value) {
    // The length is stored twice: OleStrView reads the one in the block, ReleaseHeap the one in
    // the value. They have to agree, or the block goes back with the wrong size.
    unsigned char* block = NewStringBlock(value.size(), sizeof(char16_t));
    if (!value.empty())
        std::memcpy(block + kLengthSize, value.data(), value.size() * sizeof(char16_t));
    SetTag(kVarOleStr);
    SetHeapLength(value.size());
    SetBlock(block);
}

void Variant::InitHeapString(std::string_view value) {
    // Just the bytes: the value holds the length.
    auto* block = static_cast<unsigned char*>(memory::Allocate(value.size()));
    std::memcpy(block, value.data(), value.size());
    // The tag is set after the allocation, so an allocation that throws leaves no tag claiming a
    // block that was never made.
    SetTag(kVarString);
    SetHeapLength(value.size());
    SetBlock(block);
}

// A deep copy: the two values never share a heap block. The switch is on the storage tag, as
// inline strings carry another tag than heap strings and take the plain-bytes path.
Variant::Variant(const Variant& other) {
    const uint16_t tag = other.Tag();
    switch (tag) {
    case kVarString:
        InitHeapString(other.HeapStringView());
        break;
    case kVarOleStr: {
        const std::u16string_view text = other.OleStrView();
        unsigned char* block = NewStringBlock(text.size(), sizeof(char16_t));
        if (!text.empty())
            std::memcpy(block + kLengthSize, text.data(), text.size() * sizeof(char16_t));
        SetTag(kVarOleStr);
        SetHeapLength(text.size());
        SetBlock(block);
        break;
    }
    case kVarByteArray: {
        const ArrayHeader& header = Header(other.Block());
        // Copies the bounds but not the lock count: the copy has its own block, to which no one
        // holds a pointer yet.
        unsigned char* block = NewArrayBlock(header.low, header.high);
        const int64_t count = ArrayCount(header);
        if (count > 0)
            std::memcpy(block + sizeof(ArrayHeader), other.Block() + sizeof(ArrayHeader),
                        size_t(count));
        SetTag(kVarByteArray);
        SetBlock(block);
        break;
    }
    default:
        // Fixed-size values and inline strings are plain bytes.
        std::memcpy(raw_, other.raw_, sizeof raw_);
        break;
    }
}

// Copies first and swaps afterwards, so when the copy throws, the target keeps its old value.
// After the swap the old value belongs to the local copy.
Variant& Variant::operator=(const Variant& other) {
    if (this != &other) {
        Variant copy(other);
        swap(copy);
    }
    return *this;
}

// Call it only for a tag that owns a heap block, since the default branch reads the block as an
// array header. Each size has to mirror its allocation: bare bytes for String, prefix plus two
// bytes per unit for OleStr, header plus count for arrays. The tag is left as it was, so the
// caller has to replace it.
void Variant::ReleaseHeap() noexcept {
    // Blocks come from the small-object pools, so the size they were made with goes back.
    unsigned char* block = Block();
    size_t size;
    switch (Tag()) {
    case kVarString:
        size = HeapLength();
        break;
    case kVarOleStr:
        size = kLengthSize + HeapLength() * sizeof(char16_t);
        break;
    default: // kVarByteArray
        size = sizeof(ArrayHeader) + size_t(ArrayCount(Header(block)));
        break;
    }
    memory::Free(block, size);
}

// Frees an array even while it is locked, so pointers obtained from ArrayLock end here.
void Variant::Clear() noexcept {
    if (OwnsHeap(Tag()))
        ReleaseHeap();
    SetTag(kVarEmpty);
}

Variant Variant::Null() noexcept {
    Variant v;
    v.SetTag(kVarNull);
    return v;
}

// In this and the following factories the parameter's C++ type decides how many payload bytes are
// written. It has to match the fixed size of the tag, because GetFixedBytes reads that many back.
Variant Variant::Smallint(int16_t value) noexcept {
    Variant v;
    v.SetPayload(kVarSmallint, value);
    return v;
}

Variant Variant::Single(float value) noexcept {
    Variant v;
    v.SetPayload(kVarSingle, value);
    return v;
}

// scaled is the amount times 10000: 1.25 is passed as 12500.
Variant Variant::Currency(int64_t scaled) noexcept {
    Variant v;
    v.SetPayload(kVarCurrency, scaled);
    return v;
}

Variant Variant::Date(double dayCount) noexcept {
    Variant v;
    v.SetPayload(kVarDate, dayCount);
    return v;
}

Variant Variant::ShortInt(int8_t value) noexcept {
    Variant v;
    v.SetPayload(kVarShortInt, value);
    return v;
}

Variant Variant::Byte(uint8_t value) noexcept {
    Variant v;
    v.SetPayload(kVarByte, value);
    return v;
}

Variant Variant::Word(uint16_t value) noexcept {
    Variant v;
    v.SetPayload(kVarWord, value);
    return v;
}

Variant Variant::LongWord(uint32_t value) noexcept {
    Variant v;
    v.SetPayload(kVarLongWord, value);
    return v;
}

Variant Variant::Int64(int64_t value) noexcept {
    Variant v;
    v.SetPayload(kVarInt64, value);
    return v;
}

// Keeps the 16 bits as given, so true may be 1, -1 or another nonzero value. ToBool treats these
// alike, while arithmetic and integer conversions use the raw number.
Variant Variant::BooleanRaw(int16_t raw) noexcept {
    Variant v;
    v.SetPayload(kVarBoolean, raw);
    return v;
}

Variant Variant::Error(int32_t code) noexcept {
    Variant v;
    v.SetPayload(kVarError, code);
    return v;
}

// Zeroes the bytes because NewArrayBlock leaves them uninitialized. high == low - 1 makes an empty
// array.
Variant Variant::ByteArray(int32_t low, int32_t high) {
    unsigned char* block = NewArrayBlock(low, high);
    const int64_t count = ArrayCount(Header(block));
    if (count > 0)
        std::memset(block + sizeof(ArrayHeader), 0, size_t(count));
    Variant v;
    v.SetTag(kVarByteArray);
    v.SetBlock(block);
    return v;
}

// Tests size before computing size - 1, which would overflow for the lowest int32_t; the error
// text widens to 64 bits for the same reason. A size of 0 gives the bounds 0..-1 and does not read
// data.
Variant Variant::ByteArray(const void* data, int32_t size) {
    if (size < 0)
        Raise(Msg::ByteArrayBadBounds, {IntToStr(0), IntToStr(int64_t(size) - 1)});
    unsigned char* block = NewArrayBlock(0, size - 1);
    if (size > 0)
        std::memcpy(block + sizeof(ArrayHeader), data, size_t(size));
    Variant v;
    v.SetTag(kVarByteArray);
    v.SetBlock(block);
    return v;
}

// --- fixed-size payloads -----------------------------------------------------------------

int Variant::FixedSize(uint16_t type) noexcept {
    return VarTypeOf(type).fixedSize;
}

// Writes the payload lowest byte first on every host: a Word of 0x1234 gives 34 12. out needs room
// for FixedSize bytes; for a type without a fixed size nothing is written.
void Variant::GetFixedBytes(uint8_t* out) const noexcept {
    const int size = FixedSize(Tag());
    uint64_t bits = 0;
    switch (size) {
    case 1:
        bits = Payload<uint8_t>();
        break;
    case 2:
        bits = Payload<uint16_t>();
        break;
    case 4:
        bits = Payload<uint32_t>();
        break;
    case 8:
        bits = Payload<uint64_t>();
        break;
    default:
        return;
    }
    for (int i = 0; i < size; ++i)
        out[i] = uint8_t(bits >> (8 * i));
}

// The reverse of GetFixedBytes, reading exactly FixedSize(type) bytes. Signed and floating-point
// values travel as bit patterns of the same width, so no numeric conversion touches them. A type
// without a fixed size is dropped and the value stays as default-constructed.
Variant Variant::FromFixedBytes(uint16_t type, const uint8_t* bytes) noexcept {
    const int size = FixedSize(type);
    uint64_t bits = 0;
    for (int i = 0; i < size; ++i)
        bits |= uint64_t(bytes[i]) << (8 * i);
    Variant v;
    switch (size) {
    case 1:
        v.SetPayload(type, uint8_t(bits));
        break;
    case 2:
        v.SetPayload(type, uint16_t(bits));
        break;
    case 4:
        v.SetPayload(type, uint32_t(bits));
        break;
    case 8:
        v.SetPayload(type, bits);
        break;
    default:
        break;
    }
    return v;
}

// --- direct access ---------------------------------------------------------------------------

std::string_view Variant::HeapStringView() const noexcept {
    // Does not check the tag, unlike OleStrView: valid just for a heap string. The view ends when
    // the value is changed or cleared.
    return {reinterpret_cast<const char*>(Block()), HeapLength()};
}

std::u16string_view Variant::OleStrView() const noexcept {
    if (Tag() != kVarOleStr)
        return {};
    const unsigned char* block = Block();
    return {reinterpret_cast<const char16_t*>(block + kLengthSize), BlockLength(block)};
}

int32_t Variant::ArrayLow() const noexcept {
    return Tag() == kVarByteArray ? Header(Block()).low : 0;
}

// With the low bound 0, the -1 for a value that is no array makes high - low + 1 come out as 0.
int32_t Variant::ArrayHigh() const noexcept {
    return Tag() == kVarByteArray ? Header(Block()).high : -1;
}

// Counts the lock and returns the first byte, whatever the low bound is. Pair each call with
// ArrayUnlock. The count blocks nothing here; it is a tally that ArrayLockCount reports.
uint8_t* Variant::ArrayLock() {
    if (Tag() != kVarByteArray)
        return nullptr;
    ++Header(Block()).locks;
    return Block() + sizeof(ArrayHeader);
}

const uint8_t* Variant::ArrayLock() const {
    // The cast is sound because the lock count lives in the heap block, so the const object's own
    // bytes stay unchanged.
    return const_cast<Variant*>(this)->ArrayLock();
}

void Variant::ArrayUnlock() const noexcept {
    // A surplus unlock is ignored, so the count does not drop below 0.
    if (Tag() == kVarByteArray && Header(Block()).locks > 0)
        --Header(Block()).locks;
}

int32_t Variant::ArrayLockCount() const noexcept {
    return Tag() == kVarByteArray ? Header(Block()).locks : 0;
}

// --- conversions -------------------------------------------------------------------------------

std::string Variant::TypeName(uint16_t type) {
    const VarTypeInfo& info = VarTypeOf(type);
    if (info.kind != VarKind::Unknown)
        return std::string(info.name);
    // The low 12 bits hold the element type. They go through TypeName once more, one level deep
    // since the array bits are masked off. When the element has no name, its text starts with "$"
    // and the whole code is shown in hexadecimal instead.
    if ((type & 0xF000) == kVarArray && (type & 0x0FFF) > kVarNull) {
        std::string element = TypeName(uint16_t(type & 0x0FFF));
        if (element[0] != '$')
            return "Array " + element;
    }
    // Appended rather than "$" + text: g++ 12 -O3 reports a false -Wrestrict overlap in
    // operator+(const char*, std::string&&).
    std::string name(1, '$');
    name += IntToHex(type, 4);
    return name;
}

namespace {

// The payload bits of a fixed-size value, zero-extended.
uint64_t FixedBits(const Variant& v) noexcept {
    // Gives 0 for a type without a fixed size, since GetFixedBytes then leaves the zeroed buffer
    // alone.
    uint8_t bytes[8] = {};
    const int size = Variant::FixedSize(v.Type());
    v.GetFixedBytes(bytes);
    uint64_t bits = 0;
    for (int i = 0; i < size; ++i)
        bits |= uint64_t(bytes[i]) << (8 * i);
    return bits;
}

// The integer of an integral type (a Boolean gives its raw value, so true is -1).
int64_t IntegralValue(const Variant& v, uint16_t type) noexcept {
    const VarTypeInfo& info = VarTypeOf(type);
    const uint64_t bits = FixedBits(v);
    switch (info.integer) {
    case VarInteger::Signed: {
        // Shifts the sign bit to the top and back down to extend it. A Smallint of -2 has the bits
        // 0xFFFE; shifted by 48 both ways they become -2 again. For 8-byte types the shift is 0.
        const int unused = 64 - 8 * info.fixedSize;
        return int64_t(bits << unused) >> unused;
    }
    case VarInteger::Unsigned:
        return int64_t(bits);
    case VarInteger::None:
        break;
    }
    return 0;
}

int64_t CurrencyOf(const Variant& v) noexcept {
    return int64_t(FixedBits(v));
}

// The 8-bit text of a String or OleStr; buffer holds a converted OleStr.
std::string_view TextOf(const Variant& v, std::string& buffer) {
    // The view points into v or into buffer, so both have to outlive it.
    if (v.Type() == kVarString)
        return v.StringView();
    buffer = Utf16ToCp1251(v.OleStrView());
    return buffer;
}

} // namespace

// Follows the process's format settings for the decimal separator and the Boolean words, so the
// text is for display rather than for XML. Empty gives an empty text but Null raises. The switch
// has no default, so compilers that check enum switches can report a kind left out.
std::string Variant::ToString() const {
    const uint16_t type = Type();
    switch (VarTypeOf(type).kind) {
    case VarKind::Empty:
        return std::string();
    case VarKind::String:
        return std::string(StringView());
    case VarKind::OleStr:
        return Utf16ToCp1251(OleStrView());
    case VarKind::Integer:
        return IntToStr(IntegralValue(*this, type));
    case VarKind::Single:
        return FloatToStr(double(Payload<float>()));
    case VarKind::Double:
        return FloatToStr(Payload<double>());
    case VarKind::Currency:
        return CurrencyToStr(Payload<int64_t>(), DecimalSeparator());
    case VarKind::Date:
        return DateTimeToStr(Payload<double>());
    case VarKind::Boolean:
        return Payload<int16_t>() != 0 ? GetFormatSettings().trueText
                                       : GetFormatSettings().falseText;
    case VarKind::Null:
    case VarKind::Error:
    case VarKind::ByteArray:
    case VarKind::Unknown:
        break;
    }
    RaiseCast(type, kVarString);
}

// Null, Error and byte arrays raise here so that the error names OleStr as the target; through
// ToString it would name String.
std::u16string Variant::ToOleStr() const {
    const uint16_t type = Type();
    switch (VarTypeOf(type).kind) {
    case VarKind::OleStr:
        return std::u16string(OleStrView());
    case VarKind::String:
        return Cp1251ToUtf16(StringView());
    case VarKind::Null:
    case VarKind::Error:
    case VarKind::ByteArray:
        RaiseCast(type, kVarOleStr);
    default:
        // A code of no type raises from ToString, naming String.
        return Cp1251ToUtf16(ToString());
    }
}

// Numbers are true when nonzero, which includes NaN. Text is tried as an integer, then as a float,
// then as a word, so "0" is false before any word is compared. The words are the configured ones
// or the English ones, and text that fits none raises.
bool Variant::ToBool() const {
    const uint16_t type = Type();
    switch (VarTypeOf(type).kind) {
    case VarKind::Empty:
        return false;
    case VarKind::Integer:
    case VarKind::Boolean:
        return IntegralValue(*this, type) != 0;
    case VarKind::Single:
        return Payload<float>() != 0;
    case VarKind::Double:
    case VarKind::Date:
        return Payload<double>() != 0;
    case VarKind::Currency:
        return Payload<int64_t>() != 0;
    case VarKind::String:
    case VarKind::OleStr: {
        std::string buffer;
        const std::string_view text = TextOf(*this, buffer);
        int64_t integer = 0;
        if (TryStrToInt64(text, integer))
            return integer != 0;
        double number = 0;
        if (TryStrToFloat(text, DecimalSeparator(), number))
            return number != 0;
        const std::string_view trimmed = TrimView(text);
        const FormatSettings& settings = GetFormatSettings();
        if (SameTextCi(trimmed, settings.trueText) || SameTextCi(trimmed, "True"))
            return true;
        if (SameTextCi(trimmed, settings.falseText) || SameTextCi(trimmed, "False"))
            return false;
        RaiseCast(type, kVarBoolean);
    }
    case VarKind::Null:
    case VarKind::Error:
    case VarKind::ByteArray:
    case VarKind::Unknown:
        break;
    }
    RaiseCast(type, kVarBoolean);
}

namespace {

// Tells text that is too large from text that is no integer. For Integer, "3000000000" does not
// fit but consists of digits, so it raises the overflow error; "12a" and "3.5" raise the cast
// error. Text is therefore not rounded, though a Double of 3.5 is.
int64_t TextToInteger(std::string_view text, uint16_t from, uint16_t to) {
    const std::string_view trimmed = TrimView(text);
    // The integer forms of the platform, "$" and hexadecimal digits giving a bit pattern of
    // the target's width included.
    if (to == kVarInteger) {
        int32_t value = 0;
        if (TryStrToInt(trimmed, value))
            return value;
    } else {
        int64_t value = 0;
        if (TryStrToInt64(trimmed, value))
            return value;
    }
    // A decimal integer beyond the range overflows; anything else is no integer.
    size_t pos = 0;
    if (pos < trimmed.size() && (trimmed[pos] == '-' || trimmed[pos] == '+'))
        ++pos;
    // Starts as false when nothing follows the sign, so an empty text or a lone "-" is a cast
    // error and not an overflow.
    bool digits = pos < trimmed.size();
    for (size_t i = pos; i < trimmed.size(); ++i)
        digits = digits && trimmed[i] >= '0' && trimmed[i] <= '9';
    if (digits)
        RaiseOverflow(from, to);
    RaiseCast(from, to);
}

// The conversion to an integer type; `to` is kVarInteger or kVarInt64.
int64_t ToInteger(const Variant& v, uint16_t to, int64_t min, int64_t max) {
    // min and max have to be the range of the type named by to, since to alone picks the text
    // parser and the bound test for floats. Empty counts as 0.
    const uint16_t type = v.Type();
    int64_t value = 0;
    switch (VarTypeOf(type).kind) {
    case VarKind::Empty:
        return 0;
    case VarKind::Integer:
    case VarKind::Boolean:
        value = IntegralValue(v, type);
        break;
    case VarKind::Single:
    case VarKind::Double:
    case VarKind::Date: {
        // The range is tested after rounding: for Integer, 2147483647.4 becomes 2147483647 and
        // passes, while 2147483647.5 rounds to the even 2147483648 and overflows. The test is
        // written as a negated "in range" so that NaN fails it too, before the cast to int64_t,
        // which is undefined for values out of range.
        const double rounded = RoundHalfEven(v.ToDouble());
        // min and max as doubles: -2^31 and 2^31-1 are exact; 2^63 - 1 becomes 2^63.
        if (!(rounded >= double(min) &&
              (to == kVarInt64 ? rounded < double(max) : rounded <= double(max))))
            RaiseOverflow(type, to);
        value = int64_t(rounded);
        break;
    }
    case VarKind::Currency:
        value = RoundCurrency(CurrencyOf(v));
        break;
    case VarKind::String:
    case VarKind::OleStr: {
        std::string buffer;
        value = TextToInteger(TextOf(v, buffer), type, to);
        break;
    }
    case VarKind::Null:
    case VarKind::Error:
    case VarKind::ByteArray:
    case VarKind::Unknown:
        RaiseCast(type, to);
    }
    // Catches integers and currency too large for the target, such as a LongWord of 4000000000
    // converted to Integer.
    if (value < min || value > max)
        RaiseOverflow(type, to);
    return value;
}

} // namespace

int32_t Variant::ToInt32() const {
    // The narrowing loses nothing, because ToInteger has already held the value to these bounds.
    return int32_t(ToInteger(*this, kVarInteger, std::numeric_limits<int32_t>::min(),
                             std::numeric_limits<int32_t>::max()));
}

int64_t Variant::ToInt64() const {
    return ToInteger(*this, kVarInt64, std::numeric_limits<int64_t>::min(),
                     std::numeric_limits<int64_t>::max());
}

// A Boolean gives its raw value, so a true stored as -1 becomes -1.0. Integers beyond 2^53 may
// lose low digits, which is why comparison and addition try integer arithmetic first. Text is read
// with the process's decimal separator, and text that is no number raises the cast error.
double Variant::ToDouble() const {
    const uint16_t type = Type();
    double value = 0;
    switch (VarTypeOf(type).kind) {
    case VarKind::Empty:
        return 0;
    case VarKind::Integer:
    case VarKind::Boolean:
        return double(IntegralValue(*this, type));
    case VarKind::Single:
        return double(Payload<float>());
    case VarKind::Double:
    case VarKind::Date:
        return Payload<double>();
    case VarKind::Currency:
        return double(Payload<int64_t>()) / 10000.0;
    case VarKind::String:
        if (!TryStrToFloat(StringView(), DecimalSeparator(), value))
            RaiseCast(type, kVarDouble);
        return value;
    case VarKind::OleStr:
        if (!TryStrToFloat(ToString(), DecimalSeparator(), value))
            RaiseCast(type, kVarDouble);
        return value;
    case VarKind::Null:
    case VarKind::Error:
    case VarKind::ByteArray:
    case VarKind::Unknown:
        break;
    }
    RaiseCast(type, kVarDouble);
}

// Numbers are taken as day counts, so an Integer 2 becomes the date with day count 2. Text goes to
// StrToDateTime instead, so numeric text is not treated as a day count here.
Variant Variant::ToDate() const {
    const uint16_t type = Type();
    switch (VarTypeOf(type).kind) {
    case VarKind::Date:
        return *this;
    case VarKind::Empty:
    case VarKind::Integer:
    case VarKind::Boolean:
    case VarKind::Single:
    case VarKind::Double:
    case VarKind::Currency:
        return Date(ToDouble());
    case VarKind::String:
        return Date(StrToDateTime(StringView()));
    case VarKind::OleStr:
        return Date(StrToDateTime(ToString()));
    case VarKind::Null:
    case VarKind::Error:
    case VarKind::ByteArray:
    case VarKind::Unknown:
        break;
    }
    RaiseCast(type, kVarDate);
}

bool Variant::IsNumeric() const noexcept {
    return VarTypeOf(Type()).numeric;
}

namespace {

// Goes from exact comparisons to the double one, so that large integers differing in the last
// digit stay different. Two Booleans compare by truth, so raw 1 equals raw -1; a Boolean against
// an integer compares its raw value, so raw -1 does not equal 1.
bool SameNumbers(const Variant& a, const Variant& b) {
    const uint16_t ta = a.Type();
    const uint16_t tb = b.Type();
    if (ta == kVarBoolean && tb == kVarBoolean)
        return a.ToBool() == b.ToBool();
    if (IsIntegral(ta) && IsIntegral(tb))
        return IntegralValue(a, ta) == IntegralValue(b, tb);
    if (ta == kVarCurrency && tb == kVarCurrency)
        return CurrencyOf(a) == CurrencyOf(b);
    // Divides the currency instead of multiplying the integer, which could overflow. 20000 equals
    // 2; 25000 leaves a remainder and equals no integer.
    if (ta == kVarCurrency && IsIntegral(tb))
        return CurrencyOf(a) % 10000 == 0 && CurrencyOf(a) / 10000 == IntegralValue(b, tb);
    // Swapped once, the operands meet the test above, so the recursion ends there.
    if (tb == kVarCurrency && IsIntegral(ta))
        return SameNumbers(b, a);
    return a.ToDouble() == b.ToDouble();
}

// The bounds are part of the value: the same three bytes at 0..2 and at 1..3 are different arrays.
bool SameArrays(const Variant& a, const Variant& b) {
    if (a.ArrayLow() != b.ArrayLow() || a.ArrayHigh() != b.ArrayHigh())
        return false;
    const int64_t count = int64_t(a.ArrayHigh()) - a.ArrayLow() + 1;
    const uint8_t* bytesA = a.ArrayLock();
    const uint8_t* bytesB = b.ArrayLock();
    // Nothing between the locks and the unlocks throws, so plain calls keep the counts balanced.
    // An empty array skips memcmp.
    const bool same = count <= 0 || std::memcmp(bytesA, bytesB, size_t(count)) == 0;
    a.ArrayUnlock();
    b.ArrayUnlock();
    return same;
}

} // namespace

// Empty and Null equal just their own kind and are settled first, so comparing with them does not
// raise. Other pairs with no common form, such as an array and a number, raise a cast error
// instead of returning false.
bool Variant::SameValue(const Variant& other) const {
    const uint16_t ta = Type();
    const uint16_t tb = other.Type();
    if (ta == kVarEmpty || tb == kVarEmpty)
        return ta == tb;
    if (ta == kVarNull || tb == kVarNull)
        return ta == tb;
    if (ta == kVarByteArray && tb == kVarByteArray)
        return SameArrays(*this, other);
    if (ta == kVarError && tb == kVarError)
        return Payload<int32_t>() == other.Payload<int32_t>();
    const bool numberA = IsNumeric() || ta == kVarDate;
    const bool numberB = other.IsNumeric() || tb == kVarDate;
    if (IsText(ta) && IsText(tb)) {
        if (ta == kVarString && tb == kVarString)
            return StringView() == other.StringView();
        // Widening the 8-bit side is lossless; narrowing UTF-16 is not.
        return ToOleStr() == other.ToOleStr();
    }
    // The text becomes a number, so "2" equals an Integer 2, and text that is no number raises.
    // Against a Boolean it goes through ToBool, which also accepts the words for true and false.
    if (IsText(ta) && numberB) {
        if (tb == kVarBoolean)
            return ToBool() == other.ToBool();
        return SameNumbers(Variant(ToDouble()), other);
    }
    // With the sides exchanged, the text is on the left and the branch above handles it.
    if (numberA && IsText(tb))
        return other.SameValue(*this);
    if (numberA && numberB)
        return SameNumbers(*this, other);
    // An array against a scalar, or a type that converts to nothing.
    const bool oddA = !(numberA || IsText(ta));
    // Names the operand that cannot be converted as the source and the other one as the target. If
    // the left side is text or a number, the right side has to be the odd one.
    RaiseCast(oddA ? ta : tb, oddA ? tb : ta);
}

namespace {

// Integer types that fit 32 bits signed, so that their sum keeps the Integer type.
bool IsSmallIntegral(uint16_t type) noexcept {
    return IsIntegral(type) && type != kVarLongWord && type != kVarInt64;
}

// Picks the result type in order: integers, then Date, then exact currency, then Double. Date
// comes before currency, so a Date plus a Currency is a Date.
Variant AddNumbers(const Variant& a, const Variant& b) {
    const uint16_t ta = a.Type();
    const uint16_t tb = b.Type();
    if (IsIntegral(ta) && IsIntegral(tb)) {
        int64_t sum = 0;
        // A sum beyond 64 bits is returned as a Double, approximate but without wrapping.
        if (__builtin_add_overflow(IntegralValue(a, ta), IntegralValue(b, tb), &sum))
            return Variant(double(IntegralValue(a, ta)) + double(IntegralValue(b, tb)));
        // Integer 2147483647 + 1 leaves the 32-bit range and gives the Int64 2147483648. A
        // LongWord or Int64 operand gives Int64 even for a small sum.
        if (IsSmallIntegral(ta) && IsSmallIntegral(tb) && sum >= INT32_MIN && sum <= INT32_MAX)
            return Variant(int32_t(sum));
        return Variant::Int64(sum);
    }
    if (ta == kVarDate || tb == kVarDate)
        return Variant::Date(a.ToDouble() + b.ToDouble());
    const bool currencyA = ta == kVarCurrency;
    const bool currencyB = tb == kVarCurrency;
    // Stays exact when one side is currency and the other is currency or an integer. Integer 2
    // plus a currency of 12500 is 20000 + 12500 = 32500, that is 3.25. A Single or Double operand
    // leads to the double sum below.
    if ((currencyA || currencyB) && (currencyA || IsIntegral(ta)) &&
        (currencyB || IsIntegral(tb))) {
        int64_t scaledA = currencyA ? CurrencyOf(a) : 0;
        int64_t scaledB = currencyB ? CurrencyOf(b) : 0;
        bool overflow = false;
        if (!currencyA)
            overflow = __builtin_mul_overflow(IntegralValue(a, ta), int64_t(10000), &scaledA);
        if (!currencyB)
            overflow =
                overflow || __builtin_mul_overflow(IntegralValue(b, tb), int64_t(10000), &scaledB);
        int64_t sum = 0;
        // If scaling or adding overflows, control falls through to the double sum rather than
        // raising.
        if (!overflow && !__builtin_add_overflow(scaledA, scaledB, &sum))
            return Variant::Currency(sum);
    }
    return Variant(a.ToDouble() + b.ToDouble());
}

} // namespace

// Null wins over everything, Empty included. Empty is neutral: the other operand comes back
// unchanged, whatever its type.
Variant operator+(const Variant& a, const Variant& b) {
    const uint16_t ta = a.Type();
    const uint16_t tb = b.Type();
    if (ta == kVarNull || tb == kVarNull)
        return Variant::Null();
    if (ta == kVarEmpty)
        return b;
    if (tb == kVarEmpty)
        return a;
    const bool numberA = a.IsNumeric() || ta == kVarDate;
    const bool numberB = b.IsNumeric() || tb == kVarDate;
    // Two texts are joined, not added: "1" + "2" is "12". Unless both are 8-bit, both are widened
    // and the result is an OleStr.
    if (IsText(ta) && IsText(tb)) {
        if (ta == kVarString && tb == kVarString) {
            std::string sum;
            sum.reserve(a.StringView().size() + b.StringView().size());
            sum.append(a.StringView()).append(b.StringView());
            return Variant(sum);
        }
        return Variant(a.ToOleStr() + b.ToOleStr());
    }
    if (IsText(ta) && numberB)
        return AddNumbers(Variant(a.ToDouble()), b);
    if (numberA && IsText(tb))
        return AddNumbers(a, Variant(b.ToDouble()));
    if (numberA && numberB)
        return AddNumbers(a, b);
    // Blames the left operand when it is neither text nor a number, otherwise the right one.
    const bool badA = !(numberA || IsText(ta));
    RaiseCast(badA ? ta : tb, kVarDouble);
}

} // namespace lattica
