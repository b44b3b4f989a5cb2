#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace lattica {

// Type codes of Variant.
inline constexpr uint16_t kVarEmpty = 0;
inline constexpr uint16_t kVarNull = 1;
inline constexpr uint16_t kVarSmallint = 2;
inline constexpr uint16_t kVarInteger = 3;
inline constexpr uint16_t kVarSingle = 4;
inline constexpr uint16_t kVarDouble = 5;
inline constexpr uint16_t kVarCurrency = 6;
inline constexpr uint16_t kVarDate = 7;
inline constexpr uint16_t kVarOleStr = 8;
inline constexpr uint16_t kVarError = 10;
inline constexpr uint16_t kVarBoolean = 11;
inline constexpr uint16_t kVarShortInt = 16;
inline constexpr uint16_t kVarByte = 17;
inline constexpr uint16_t kVarWord = 18;
inline constexpr uint16_t kVarLongWord = 19;
inline constexpr uint16_t kVarInt64 = 20;
inline constexpr uint16_t kVarString = 0x100;
inline constexpr uint16_t kVarArray = 0x2000;
inline constexpr uint16_t kVarByteArray = 0x2011;

/// A typed value: a 16-bit type code and a value. A value type: copies of strings and arrays
/// are independent. Fixed-size values need no heap; 8-bit strings of up to 14 bytes are held
/// inline, longer ones in one heap block.
class Variant {
public:
    Variant() noexcept = default;
    Variant(int32_t value) noexcept { SetPayload(kVarInteger, value); }
    Variant(double value) noexcept { SetPayload(kVarDouble, value); }
    /// True is held as all bits set.
    Variant(bool value) noexcept { SetPayload(kVarBoolean, int16_t(value ? -1 : 0)); }
    Variant(std::string_view value) {
        if (value.size() <= kMaxInline) {
            SetTag(static_cast<uint16_t>(kInlineTag + value.size()));
            if (!value.empty())
                std::memcpy(raw_ + 2, value.data(), value.size());
        } else {
            InitHeapString(value);
        }
    }
    Variant(const std::string& value) : Variant(std::string_view(value)) {}
    Variant(const char* value) : Variant(std::string_view(value)) {}
    Variant(std::u16string_view value);
    Variant(const std::u16string& value) : Variant(std::u16string_view(value)) {}
    Variant(const char16_t* value) : Variant(std::u16string_view(value)) {}
    Variant(const Variant& other);
    Variant(Variant&& other) noexcept {
        std::memcpy(raw_, other.raw_, sizeof raw_);
        other.SetTag(kVarEmpty);
    }
    Variant& operator=(const Variant& other);
    Variant& operator=(Variant&& other) noexcept {
        if (this != &other) {
            if (OwnsHeap(Tag()))
                ReleaseHeap();
            std::memcpy(raw_, other.raw_, sizeof raw_);
            other.SetTag(kVarEmpty);
        }
        return *this;
    }
    ~Variant() {
        if (OwnsHeap(Tag()))
            ReleaseHeap();
    }

    static Variant Null() noexcept;
    static Variant Smallint(int16_t value) noexcept;
    static Variant Single(float value) noexcept;
    /// The amount times 10000, as held.
    static Variant Currency(int64_t scaled) noexcept;
    static Variant Date(double dayCount) noexcept;
    static Variant ShortInt(int8_t value) noexcept;
    static Variant Byte(uint8_t value) noexcept;
    static Variant Word(uint16_t value) noexcept;
    static Variant LongWord(uint32_t value) noexcept;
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

    uint16_t Type() const noexcept {
        const uint16_t tag = Tag();
        return tag >= kInlineTag ? kVarString : tag;
    }
    bool IsEmpty() const noexcept { return Type() == kVarEmpty; }
    bool IsNull() const noexcept { return Type() == kVarNull; }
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
    void swap(Variant& other) noexcept {
        unsigned char tmp[sizeof raw_];
        std::memcpy(tmp, raw_, sizeof raw_);
        std::memcpy(raw_, other.raw_, sizeof raw_);
        std::memcpy(other.raw_, tmp, sizeof raw_);
    }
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
    std::string_view StringView() const noexcept {
        const uint16_t tag = Tag();
        if (tag >= kInlineTag)
            return {reinterpret_cast<const char*>(raw_ + 2), static_cast<size_t>(tag - kInlineTag)};
        return tag == kVarString ? HeapStringView() : std::string_view();
    }
    std::u16string_view OleStrView() const noexcept; // kVarOleStr
    int32_t ArrayLow() const noexcept;               // kVarByteArray
    int32_t ArrayHigh() const noexcept;
    /// Locks the array for direct access to its bytes (ArrayHigh - ArrayLow + 1 of them).
    uint8_t* ArrayLock();
    const uint8_t* ArrayLock() const;
    void ArrayUnlock() const noexcept;
    /// The number of locks not yet undone.
    int32_t ArrayLockCount() const noexcept;

    // General conversions; a failure raises "Could not convert variant of type (%s) into
    // type (%s)" or the number conversion error.
    /// The general text conversion: strings as they are, integers plain decimal, Empty the
    /// empty text, floats, currency, dates and Booleans in the user's locale; Null raises.
    std::string ToString() const;
    std::u16string ToOleStr() const;
    bool ToBool() const;
    /// Fractions round to the nearest integer, halves to the even one.
    int32_t ToInt32() const;
    int64_t ToInt64() const;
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
    // representation, or the pointer to the heap block of codes 8, 0x100 and 0x2011 (whose
    // length the strings repeat in raw_[2..7]).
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

    // A heap string (codes 8 and 0x100) also keeps its length in raw_[2..7], so that
    // releasing it need not read its block.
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
