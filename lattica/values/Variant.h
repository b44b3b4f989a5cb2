#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace lattica {

/// Type code: no value.
inline constexpr uint16_t kVarEmpty = 0;
/// Type code: the null value.
inline constexpr uint16_t kVarNull = 1;
/// Type code: a 16-bit signed integer.
inline constexpr uint16_t kVarSmallint = 2;
/// Type code: a 32-bit signed integer.
inline constexpr uint16_t kVarInteger = 3;
/// Type code: a 32-bit float.
inline constexpr uint16_t kVarSingle = 4;
/// Type code: a 64-bit float.
inline constexpr uint16_t kVarDouble = 5;
/// Type code: a 64-bit integer holding the amount times 10000.
inline constexpr uint16_t kVarCurrency = 6;
/// Type code: a date-time day count.
inline constexpr uint16_t kVarDate = 7;
/// Type code: a UTF-16 string.
inline constexpr uint16_t kVarOleStr = 8;
/// Type code: an error status code.
inline constexpr uint16_t kVarError = 10;
/// Type code: a Boolean (true is all bits set).
inline constexpr uint16_t kVarBoolean = 11;
/// Type code: an 8-bit signed integer.
inline constexpr uint16_t kVarShortInt = 16;
/// Type code: an 8-bit unsigned integer.
inline constexpr uint16_t kVarByte = 17;
/// Type code: a 16-bit unsigned integer.
inline constexpr uint16_t kVarWord = 18;
/// Type code: a 32-bit unsigned integer.
inline constexpr uint16_t kVarLongWord = 19;
/// Type code: a 64-bit signed integer.
inline constexpr uint16_t kVarInt64 = 20;
/// Type code: an 8-bit string.
inline constexpr uint16_t kVarString = 0x100;
/// Type code: the flag of array types.
inline constexpr uint16_t kVarArray = 0x2000;
/// Type code: a one-dimensional array of Byte.
inline constexpr uint16_t kVarByteArray = 0x2011;

/// A typed value: a 16-bit type code and a value. A value type: copies of strings and arrays
/// are independent. Fixed-size values need no heap; 8-bit strings of up to 14 bytes are held
/// inline, longer ones in one heap block.
class Variant {
public:
    /// An Empty value.
    Variant() noexcept = default;
    /// An Integer value.
    Variant(int32_t value) noexcept { SetPayload(kVarInteger, value); }
    /// A Double value.
    Variant(double value) noexcept { SetPayload(kVarDouble, value); }
    /// True is held as all bits set.
    Variant(bool value) noexcept { SetPayload(kVarBoolean, int16_t(value ? -1 : 0)); }
    /// A String value holding a copy of the bytes.
    Variant(std::string_view value) {
        if (value.size() <= kMaxInline) {
            SetTag(static_cast<uint16_t>(kInlineTag + value.size()));
            if (!value.empty())
                std::memcpy(raw_ + 2, value.data(), value.size());
        } else {
            InitHeapString(value);
        }
    }
    /// A String value holding a copy of the bytes; when they do not fit inline, they go to
    /// a block of the given size that allocate(size) answers, from memory::Allocate or from
    /// an arena page (a value gives its block back with memory::Free, which leaves arena
    /// blocks to their page). Copies take blocks of their own.
    template <typename Allocator>
    static Variant StringIn(std::string_view value, Allocator&& allocate) {
        Variant result;
        result.InitStringIn(value, allocate);
        return result;
    }
    /// StringIn into this value, which is Empty (or holds nothing to free).
    template <typename Allocator> void InitStringIn(std::string_view value, Allocator&& allocate) {
        const size_t length = value.size();
        if (length <= kMaxInline) {
            SetTag(static_cast<uint16_t>(kInlineTag + length));
            CopyShort(raw_ + 2, value.data(), length);
            return;
        }
        auto* block = static_cast<unsigned char*>(allocate(length));
        std::memcpy(block, value.data(), length);
        SetTag(kVarString);
        SetHeapLength(length);
        SetBlock(block);
    }
    /// A String value holding a copy of the bytes.
    Variant(const std::string& value) : Variant(std::string_view(value)) {}
    /// A String value holding a copy of the bytes: the value keeps them in a block of its own
    /// (or inline), so a string handed over is copied all the same.
    Variant(std::string&& value) : Variant(std::string_view(value)) {}
    /// A String value holding a copy of the zero-terminated bytes.
    Variant(const char* value) : Variant(std::string_view(value)) {}
    /// An OleStr value holding a copy of the UTF-16 text.
    Variant(std::u16string_view value);
    /// An OleStr value holding a copy of the UTF-16 text.
    Variant(const std::u16string& value) : Variant(std::u16string_view(value)) {}
    /// An OleStr value holding a copy of the zero-terminated UTF-16 text.
    Variant(const char16_t* value) : Variant(std::u16string_view(value)) {}
    /// An independent copy.
    Variant(const Variant& other);
    /// Takes the other's value over, leaving it Empty.
    Variant(Variant&& other) noexcept {
        std::memcpy(raw_, other.raw_, sizeof raw_);
        other.SetTag(kVarEmpty);
    }
    /// Becomes an independent copy of other.
    Variant& operator=(const Variant& other);
    /// Takes the other's value over, leaving it Empty.
    Variant& operator=(Variant&& other) noexcept {
        if (this != &other) {
            if (OwnsHeap(Tag()))
                ReleaseHeap();
            std::memcpy(raw_, other.raw_, sizeof raw_);
            other.SetTag(kVarEmpty);
        }
        return *this;
    }
    /// Frees the value's heap block, if any.
    ~Variant() {
        if (OwnsHeap(Tag()))
            ReleaseHeap();
    }

    /// A Null value.
    static Variant Null() noexcept;
    /// A Smallint value.
    static Variant Smallint(int16_t value) noexcept;
    /// A Single value.
    static Variant Single(float value) noexcept;
    /// The amount times 10000, as held.
    static Variant Currency(int64_t scaled) noexcept;
    /// A Date value of the day count.
    static Variant Date(double dayCount) noexcept;
    /// A ShortInt value.
    static Variant ShortInt(int8_t value) noexcept;
    /// A Byte value.
    static Variant Byte(uint8_t value) noexcept;
    /// A Word value.
    static Variant Word(uint16_t value) noexcept;
    /// A LongWord value.
    static Variant LongWord(uint32_t value) noexcept;
    /// An Int64 value.
    static Variant Int64(int64_t value) noexcept;
    /// A Boolean holding the raw 16-bit value (0 false; true is made as all bits set).
    static Variant BooleanRaw(int16_t raw) noexcept;
    /// An Error value (code 10) holding a status code; it converts to nothing.
    static Variant Error(int32_t code) noexcept;
    /// A one-dimensional array of Byte with bounds low..high, zero-filled. high may be
    /// low - 1 (no elements); lower bounds raise.
    static Variant ByteArray(int32_t low, int32_t high);
    /// An array of Byte with bounds 0..size-1 holding a copy of the bytes.
    static Variant ByteArray(const void* data, int32_t size);

    /// The type code (kVarEmpty and the others).
    uint16_t Type() const noexcept {
        const uint16_t tag = Tag();
        return tag >= kInlineTag ? kVarString : tag;
    }
    /// True for an Empty value.
    bool IsEmpty() const noexcept { return Type() == kVarEmpty; }
    /// True for the Null value.
    bool IsNull() const noexcept { return Type() == kVarNull; }
    /// Makes the value Empty.
    void Clear() noexcept;
    /// Makes the value the 8-bit string, written in place: no temporary Variant is built and
    /// copied over, which loaders that fill many values would pay for in each.
    void AssignString(std::string_view value) {
        if (OwnsHeap(Tag()))
            ReleaseHeap();
        InitString(value);
    }
    /// AssignString for a value known to be Empty (a loader's fresh value).
    void InitString(std::string_view value) {
        const size_t size = value.size();
        if (size <= kMaxInline) {
            SetTag(static_cast<uint16_t>(kInlineTag + size));
            CopyShort(raw_ + 2, value.data(), size);
        } else {
            SetTag(kVarEmpty); // a failure below leaves an empty value
            InitHeapString(value);
        }
    }
    /// Exchanges two values.
    void swap(Variant& other) noexcept {
        unsigned char tmp[sizeof raw_];
        std::memcpy(tmp, raw_, sizeof raw_);
        std::memcpy(raw_, other.raw_, sizeof raw_);
        std::memcpy(other.raw_, tmp, sizeof raw_);
    }
    /// Exchanges two values.
    friend void swap(Variant& a, Variant& b) noexcept { a.swap(b); }

    // Fixed-size payloads (codes 2-7, 11, 16-20) as little-endian bytes, as Variant holds them.
    /// Payload size of a fixed-size code, or 0 for any other code.
    static int FixedSize(uint16_t type) noexcept;
    /// Copies FixedSize(Type()) little-endian bytes of the payload to out.
    void GetFixedBytes(uint8_t* out) const noexcept;
    /// A value of a fixed-size code from its FixedSize(type) little-endian bytes; Empty for
    /// any other code.
    static Variant FromFixedBytes(uint16_t type, const uint8_t* bytes) noexcept;

    // Direct access by type (the caller checks Type() first; other types answer nothing).
    /// The bytes of a String value.
    std::string_view StringView() const noexcept {
        const uint16_t tag = Tag();
        if (tag >= kInlineTag)
            return {reinterpret_cast<const char*>(raw_ + 2), static_cast<size_t>(tag - kInlineTag)};
        if (tag != kVarString)
            return {};
        // In line, with the length the value holds: a view costs no call and no read of the
        // block before its bytes are wanted.
        return {reinterpret_cast<const char*>(Block()), HeapLength()};
    }
    /// The text of an OleStr value.
    std::u16string_view OleStrView() const noexcept;
    /// The low bound of a byte array.
    int32_t ArrayLow() const noexcept;
    /// The high bound of a byte array.
    int32_t ArrayHigh() const noexcept;
    /// Locks the array for direct access to its bytes (ArrayHigh - ArrayLow + 1 of them).
    uint8_t* ArrayLock();
    /// Locks the array for reading its bytes.
    const uint8_t* ArrayLock() const;
    /// Undoes one ArrayLock.
    void ArrayUnlock() const noexcept;
    /// The number of locks not yet undone.
    int32_t ArrayLockCount() const noexcept;

    // General conversions; a failure raises "Could not convert variant of type (%s) into
    // type (%s)" or the number conversion error.
    /// The general text conversion: strings as they are, integers plain decimal, Empty the
    /// empty text, floats, currency, dates and Booleans in the user's locale; Null raises.
    std::string ToString() const;
    /// The general text conversion as UTF-16.
    std::u16string ToOleStr() const;
    /// Numbers are true when not zero; texts are numbers or "True"/"False" in any case.
    bool ToBool() const;
    /// Fractions round to the nearest integer, halves to the even one.
    int32_t ToInt32() const;
    /// As ToInt32 over the 64-bit range.
    int64_t ToInt64() const;
    /// The value as a 64-bit float; texts are read with the decimal separator in force.
    double ToDouble() const;
    /// The change of type to Date (7).
    Variant ToDate() const;
    /// True for codes 2, 3, 4, 5, 6, 11 and 16 to 20.
    bool IsNumeric() const noexcept;
    /// Two Empty or two Null values are the same; Empty or Null against anything else
    /// differs; otherwise equality in a common type (may raise).
    bool SameValue(const Variant& other) const;
    /// Two texts concatenate; a text and a number add numerically (raises when the text is
    /// no number).
    friend Variant operator+(const Variant& a, const Variant& b);

    /// The type's name as used in conversion messages ("String", "Integer", ...).
    static std::string TypeName(uint16_t type);

private:
    // raw_[0..1]: the tag, which is the type code, or kInlineTag + length for an inline
    // 8-bit string whose bytes are raw_[2..15]. raw_[8..15]: the fixed-size payload in host
    // representation, or the pointer to the heap block of codes 8, 0x100 and 0x2011 (the
    // strings keep their length in raw_[2..7]). An 8-bit string's block holds just its bytes;
    // an OleStr's starts with its length.
    static constexpr uint16_t kInlineTag = 0xFFF0;
    static constexpr size_t kMaxInline = 14;

    uint16_t Tag() const noexcept {
        uint16_t tag;
        std::memcpy(&tag, raw_, sizeof tag);
        return tag;
    }
    void SetTag(uint16_t tag) noexcept { std::memcpy(raw_, &tag, sizeof tag); }
    static bool OwnsHeap(uint16_t tag) noexcept {
        // One compare settles the common tags: Empty, the small codes and inline strings.
        if (static_cast<uint16_t>(tag - kVarOleStr) > kVarByteArray - kVarOleStr)
            return false;
        return tag == kVarString || tag == kVarOleStr || tag == kVarByteArray;
    }
    unsigned char* Block() const noexcept {
        unsigned char* block;
        std::memcpy(&block, raw_ + 8, sizeof block);
        return block;
    }
    void SetBlock(unsigned char* block) noexcept { std::memcpy(raw_ + 8, &block, sizeof block); }
    template <typename T> T Payload() const noexcept {
        T value;
        std::memcpy(&value, raw_ + 8, sizeof value);
        return value;
    }
    template <typename T> void SetPayload(uint16_t tag, T value) noexcept {
        SetTag(tag);
        std::memcpy(raw_ + 8, &value, sizeof value);
    }

    // A heap string (codes 8 and 0x100) keeps its length in raw_[2..7]: releasing it need
    // not read its block.
    void SetHeapLength(size_t length) noexcept {
        for (size_t i = 0; i < 6; ++i)
            raw_[2 + i] = static_cast<unsigned char>(length >> (8 * i));
    }
    size_t HeapLength() const noexcept {
        if constexpr (std::endian::native == std::endian::little && sizeof(size_t) == 8) {
            // One load: the tag's two bytes shift out.
            uint64_t word;
            std::memcpy(&word, raw_, sizeof word);
            return static_cast<size_t>(word >> 16);
        }
        size_t length = 0;
        for (size_t i = 0; i < 6; ++i)
            length |= size_t(raw_[2 + i]) << (8 * i);
        return length;
    }

    void InitHeapString(std::string_view value);
    // Copies size (at most 16) bytes with a few fixed-size moves instead of a call.
    static void CopyShort(unsigned char* to, const char* from, size_t size) noexcept {
        if (size >= 8) {
            std::memcpy(to, from, 8);
            std::memcpy(to + size - 8, from + size - 8, 8);
        } else if (size >= 4) {
            std::memcpy(to, from, 4);
            std::memcpy(to + size - 4, from + size - 4, 4);
        } else if (size > 0) {
            to[0] = static_cast<unsigned char>(from[0]);
            to[size / 2] = static_cast<unsigned char>(from[size / 2]);
            to[size - 1] = static_cast<unsigned char>(from[size - 1]);
        }
    }
    std::string_view HeapStringView() const noexcept;
    void ReleaseHeap() noexcept;

    alignas(8) unsigned char raw_[16] = {};
};

static_assert(sizeof(Variant) == 16, "Variant is 16 bytes");

} // namespace lattica
