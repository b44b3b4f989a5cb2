#pragma once

// Readers and writers of binary XML images and the encodings of the values they are made of:
// compact integers, 8-bit and 16-bit strings, strings by option and typed values.

#include "lattica/platform/SmallCopy.h"
#include "lattica/values/Variant.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace lattica {

class Stream;

/// The block size every binary load and save uses.
inline constexpr int32_t kBinBufferSize = 65536;
/// Bit of the options word: strings by option are 16-bit strings.
inline constexpr int32_t kBinOptionUtf16 = 1;

/// Reads the bytes of an image. The bytes from Next() to Next() + Buffered() are already in
/// memory, so the value functions read them in place and call the virtual Read only when a
/// value crosses the end of what is buffered.
class TBinXmlReader {
public:
    virtual ~TBinXmlReader() = default;
    TBinXmlReader(const TBinXmlReader&) = delete;
    TBinXmlReader& operator=(const TBinXmlReader&) = delete;

    /// Puts the next count bytes into buffer; raises "Ошибка чтения данных." when the image
    /// has fewer left, consuming nothing. Errors of the image are ParseErrors at the offset of
    /// the read.
    virtual void Read(void* buffer, int32_t count) = 0;

    /// The options word of the image.
    int32_t Options() const noexcept { return options_; }
    /// Bytes of the image not yet handed out, those in memory included.
    int64_t BytesLeft() const noexcept { return (end_ - cursor_) + beyond_; }
    /// The offset of the next byte from the image's first, the signature's.
    int64_t Offset() const noexcept { return imageEnd_ - BytesLeft(); }
    /// The offset just past the image's last byte.
    int64_t ImageEnd() const noexcept { return imageEnd_; }

    const uint8_t* Next() const noexcept { return cursor_; }
    int32_t Buffered() const noexcept { return static_cast<int32_t>(end_ - cursor_); }
    /// Hands out count buffered bytes (count <= Buffered()).
    void Consume(int32_t count) noexcept { cursor_ += count; }

protected:
    TBinXmlReader() = default;

    const uint8_t* cursor_ = nullptr;
    const uint8_t* end_ = nullptr;
    int64_t beyond_ = 0; // bytes of the input after end_
    int64_t imageEnd_ = 0;
    int32_t options_ = 0;
};

/// Reads an image from a stream through a block buffer. The stream stands right after the
/// signature; it is read in blocks, never beyond the size it had when the reader was made.
class TStmXmlReader final : public TBinXmlReader {
public:
    TStmXmlReader(Stream& stream, int32_t bufferSize);

    void Read(void* buffer, int32_t count) override;

private:
    Stream& stream_;
    std::unique_ptr<uint8_t[]> buffer_;
    int32_t bufferSize_;
};

/// Reads an image held in memory. The first 14 bytes (the signature's place) are skipped
/// unread; the caller keeps the text alive while the reader lives.
class TStrXmlReader final : public TBinXmlReader {
public:
    explicit TStrXmlReader(std::string_view text);
    /// The reader keeps no copy: a temporary string would die under it.
    explicit TStrXmlReader(std::string&&) = delete;

    void Read(void* buffer, int32_t count) override;
};

/// Writes the bytes of an image through a block. A writer begins the image with the signature
/// and the options word.
class TBinXmlWriter {
public:
    virtual ~TBinXmlWriter() = default;
    TBinXmlWriter(const TBinXmlWriter&) = delete;
    TBinXmlWriter& operator=(const TBinXmlWriter&) = delete;

    virtual void Write(const void* buffer, int32_t count) = 0;

    int32_t Options() const noexcept { return options_; }

    /// Write, with the bytes copied in place while they fit in the block.
    void Put(const void* buffer, int32_t count) {
        if (limit_ - cursor_ >= count) {
            if (count > 0)
                std::memcpy(cursor_, buffer, static_cast<size_t>(count));
            cursor_ += count;
        } else {
            Write(buffer, count);
        }
    }
    void PutByte(uint8_t byte) {
        if (cursor_ < limit_)
            *cursor_++ = byte;
        else
            Write(&byte, 1);
    }

    /// The place for the next count bytes in the block, written there and handed over with
    /// Advance; null when they cannot be placed so (then they go through Put or Write).
    [[gnu::always_inline]] uint8_t* Room(size_t count) {
        if (static_cast<size_t>(limit_ - cursor_) >= count) [[likely]]
            return cursor_;
        return MakeRoom(count);
    }
    /// Hands over the bytes written from the cursor up to next.
    void Advance(uint8_t* next) noexcept { cursor_ = next; }
    /// The free part of the block, for a caller that keeps its own copy of the cursor
    /// (handed back with Advance before any other call).
    uint8_t* Cursor() const noexcept { return cursor_; }
    uint8_t* Limit() const noexcept { return limit_; }

protected:
    TBinXmlWriter(int32_t options, int32_t bufferSize);
    /// A writer that sets up its block itself.
    explicit TBinXmlWriter(int32_t options) noexcept;
    /// The signature and the options word; called by the kinds' constructors.
    void WriteHeader();
    /// Room when the block has too little left: room for count bytes at the cursor after
    /// the pending bytes have gone, or null.
    virtual uint8_t* MakeRoom(size_t count) = 0;

    std::unique_ptr<uint8_t[]> block_;
    uint8_t* start_ = nullptr;
    uint8_t* cursor_ = nullptr;
    uint8_t* limit_ = nullptr;
    int32_t bufferSize_ = 0;
    int32_t options_;
};

/// Writes an image to a stream in blocks; pieces larger than the free space go straight to
/// the stream.
class TStmXmlWriter final : public TBinXmlWriter {
public:
    TStmXmlWriter(Stream& stream, int32_t options, int32_t bufferSize);
    /// Writes the pending bytes; a failure here is dropped, so callers that must know call
    /// Flush first.
    ~TStmXmlWriter() override;

    void Write(const void* buffer, int32_t count) override;
    /// Writes the pending bytes to the stream.
    void Flush();

protected:
    uint8_t* MakeRoom(size_t count) override;

private:
    Stream& stream_;
};

/// Collects an image in a string. The bytes are written in place into blocks that grow in
/// size as the image does; Flush appends them to the output in one piece, so the output is
/// copied once, whatever its size.
class TStrXmlWriter final : public TBinXmlWriter {
public:
    TStrXmlWriter(int32_t options, int32_t bufferSize);

    void Write(const void* buffer, int32_t count) override;
    /// Appends the pending bytes to the output.
    void Flush();
    /// The bytes written so far, except those pending.
    const std::string& Output() const noexcept { return output_; }
    std::string TakeOutput() noexcept;

protected:
    uint8_t* MakeRoom(size_t count) override;

private:
    struct Filled {
        std::unique_ptr<uint8_t[]> block;
        size_t size;
    };

    std::string output_;
    std::vector<Filled> filled_; // blocks of pending bytes before the current one
    size_t filledBytes_ = 0;     // their bytes
    size_t nextSize_;            // the size of the next block
};

// --- Values -------------------------------------------------------------------------

// The values as they lie in memory, decoded in place by the reader's functions and the
// binary loader alike. Each decodes at p when its encoding lies before end in full: p moves
// past it and the answer is true. Otherwise p stays and the answer is false.

/// Puts value at p as a fixed 4-byte little-endian integer.
inline void EncodeInt32LE(uint8_t* p, int32_t value) noexcept {
    const auto u = static_cast<uint32_t>(value);
    p[0] = static_cast<uint8_t>(u);
    p[1] = static_cast<uint8_t>(u >> 8);
    p[2] = static_cast<uint8_t>(u >> 16);
    p[3] = static_cast<uint8_t>(u >> 24);
}

/// A fixed 4-byte little-endian integer at p.
inline int32_t DecodeInt32LE(const uint8_t* p) noexcept {
    uint32_t value;
    std::memcpy(&value, p, 4);
    if constexpr (std::endian::native == std::endian::big)
        value = __builtin_bswap32(value);
    return static_cast<int32_t>(value);
}

/// A compact integer: 1 byte for 0..127, 2 for 128..32511, 5 otherwise.
[[gnu::always_inline]] inline bool DecodeCompactInt(const uint8_t*& p, const uint8_t* end,
                                                    int32_t& value) noexcept {
    const ptrdiff_t avail = end - p;
    // With five bytes there, any form fits: one test of the bounds for all three.
    if (avail >= 5) [[likely]] {
        const uint8_t b = p[0];
        if (b < 0x80) {
            value = b;
            p += 1;
        } else if (b != 0xFF) {
            value = ((b - 0x80) << 8) | p[1];
            p += 2;
        } else {
            value = DecodeInt32LE(p + 1);
            p += 5;
        }
        return true;
    }
    if (avail <= 0)
        return false;
    const uint8_t b = p[0];
    if (b < 0x80) {
        value = b;
        p += 1;
        return true;
    }
    if (b == 0xFF || avail < 2)
        return false;
    value = ((b - 0x80) << 8) | p[1];
    p += 2;
    return true;
}

/// An 8-bit string whose length takes one or two bytes: the length, then the bytes. The
/// view points into [p, end).
[[gnu::always_inline]] inline bool DecodeString8(const uint8_t*& p, const uint8_t* end,
                                                 std::string_view& text) noexcept {
    const ptrdiff_t avail = end - p;
    if (avail <= 0)
        return false;
    const uint8_t b = p[0];
    ptrdiff_t n;
    ptrdiff_t head;
    if (b < 0x80) {
        n = b;
        head = 1;
    } else if (b != 0xFF && avail >= 2) {
        n = ((b - 0x80) << 8) | p[1];
        head = 2;
    } else {
        return false;
    }
    if (n > avail - head)
        return false;
    text = std::string_view(reinterpret_cast<const char*>(p + head), static_cast<size_t>(n));
    p += head + n;
    return true;
}

/// The commonest typed values, Empty and 8-bit strings as DecodeString8 takes them, into
/// value, which is Empty.
template <typename StringMaker>
[[gnu::always_inline]] inline bool DecodeValue(const uint8_t*& p, const uint8_t* end,
                                               Variant& value, StringMaker&& makeString) {
    const ptrdiff_t avail = end - p;
    const uint8_t* q;
    std::string_view text;
    // The code of a string, 256, is the compact integer 81 00. With room for the longest string
    // of a one-byte length, such a string takes no further test of the bounds.
    if (avail >= 3 + 0x7F && p[0] == 0x81 && p[1] == 0x00 && p[2] < 0x80) [[likely]] {
        text = std::string_view(reinterpret_cast<const char*>(p + 3), p[2]);
        q = p + 3 + p[2];
    } else {
        if (avail <= 0)
            return false;
        if (p[0] == kVarEmpty) {
            p += 1;
            return true;
        }
        if (p[0] != 0x81 || avail < 3 || p[1] != 0x00)
            return false;
        q = p + 2;
        if (!DecodeString8(q, end, text))
            return false;
    }
    makeString(value, text);
    p = q;
    return true;
}
[[gnu::always_inline]] inline bool DecodeValue(const uint8_t*& p, const uint8_t* end,
                                               Variant& value) {
    return DecodeValue(p, end, value,
                       [](Variant& to, std::string_view text) { to.InitString(text); });
}

/// The compact integer at the reader, read byte by byte: DecodeCompactInt declined it.
int32_t ReadCompactIntSlow(TBinXmlReader& reader);
void WriteCompactIntSlow(TBinXmlWriter& writer, int32_t value);

/// Puts the compact integer at p (at most 5 bytes); answers the place after it.
[[gnu::always_inline]] inline uint8_t* EncodeCompactInt(uint8_t* p, int32_t value) noexcept {
    if (static_cast<uint32_t>(value) < 0x80) {
        *p = static_cast<uint8_t>(value);
        return p + 1;
    }
    if (value >= 0x80 && value <= 0x7EFF) {
        p[0] = static_cast<uint8_t>(0x80 + (value >> 8));
        p[1] = static_cast<uint8_t>(value);
        return p + 2;
    }
    p[0] = 0xFF;
    EncodeInt32LE(p + 1, value);
    return p + 5;
}

/// The longest 8-bit string whose length takes at most two bytes as a compact integer.
inline constexpr size_t kShortString8 = 0x7EFF;
/// Puts a string of at most kShortString8 bytes at p, in at most its size + 2 bytes: its
/// length, then its bytes. Answers the place after it.
[[gnu::always_inline]] inline uint8_t* EncodeShortString8(uint8_t* p,
                                                          std::string_view text) noexcept {
    p = EncodeCompactInt(p, static_cast<int32_t>(text.size()));
    CopyBytes(p, text.data(), text.size());
    return p + text.size();
}
/// Puts a String value of at most kShortString8 bytes at p, in at most its size + 4 bytes:
/// the type code 256 (the compact integer 81 00), then EncodeShortString8.
[[gnu::always_inline]] inline uint8_t* EncodeShortStringValue(uint8_t* p,
                                                              std::string_view text) noexcept {
    p[0] = 0x81;
    p[1] = 0x00;
    return EncodeShortString8(p + 2, text);
}

/// The compact integer at the reader.
inline int32_t ReadCompactInt(TBinXmlReader& reader) {
    const uint8_t* p = reader.Next();
    int32_t value;
    if (DecodeCompactInt(p, p + reader.Buffered(), value)) {
        reader.Consume(static_cast<int32_t>(p - reader.Next()));
        return value;
    }
    return ReadCompactIntSlow(reader);
}

[[gnu::always_inline]] inline void WriteCompactInt(TBinXmlWriter& writer, int32_t value) {
    if (uint8_t* p = writer.Room(5)) [[likely]]
        writer.Advance(EncodeCompactInt(p, value));
    else
        WriteCompactIntSlow(writer, value);
}

/// One byte.
uint8_t ReadByte(TBinXmlReader& reader);
/// A fixed 4-byte little-endian integer.
int32_t ReadInt32LE(TBinXmlReader& reader);
void WriteInt32LE(TBinXmlWriter& writer, int32_t value);

/// Raises the error for a length or count that CheckImageCount refuses, at the count's
/// offset.
[[noreturn]] void RaiseBadCount(int64_t at, int32_t count, int32_t unitSize, int64_t left);

/// Checks a length or count of an image, read at offset at with left bytes after it, before
/// anything is made for it: a negative one raises the bad-length error, one whose
/// count * unitSize bytes exceed the bytes left the read error. The check takes values, not
/// a reader: a loader's cursor whose address reaches no out-of-line function stays in
/// registers.
inline void CheckImageCount(int64_t at, int32_t count, int32_t unitSize, int64_t left) {
    const int64_t bytes = int64_t{count} * unitSize;
    if (count < 0 || bytes > left || bytes > INT32_MAX) [[unlikely]]
        RaiseBadCount(at, count, unitSize, left);
}
inline void CheckImageCount(const TBinXmlReader& reader, int64_t at, int32_t count,
                            int32_t unitSize) {
    CheckImageCount(at, count, unitSize, reader.BytesLeft());
}

std::string ReadString8(TBinXmlReader& reader);
/// WriteString8 when the string does not go in place in one piece.
void WriteString8Slow(TBinXmlWriter& writer, std::string_view text);
[[gnu::always_inline]] inline void WriteString8(TBinXmlWriter& writer, std::string_view text) {
    // Longer strings, and whatever is refused, go the general way.
    if (text.size() <= kShortString8) [[likely]] {
        if (uint8_t* p = writer.Room(text.size() + 2)) [[likely]] {
            writer.Advance(EncodeShortString8(p, text));
            return;
        }
    }
    WriteString8Slow(writer, text);
}
std::u16string ReadString16(TBinXmlReader& reader);
void WriteString16(TBinXmlWriter& writer, std::u16string_view text);

/// A string by option: 8-bit, or with bit 0 of the options 16-bit, converted through the
/// 8-bit character set.
std::string ReadString(TBinXmlReader& reader);
void WriteString(TBinXmlWriter& writer, std::string_view text);

/// A typed value: the type code as a compact integer, then its payload. On failure value is
/// left Empty.
void ReadVariantSlow(TBinXmlReader& reader, Variant& value);
/// WriteVariant for every type.
void WriteVariantSlow(TBinXmlWriter& writer, const Variant& value);
[[gnu::always_inline]] inline void WriteVariant(TBinXmlWriter& writer, const Variant& value) {
    // Nearly every value of a document is a string or Empty.
    const uint16_t type = value.Type();
    if (type == kVarString) [[likely]] {
        const std::string_view text = value.StringView();
        if (text.size() <= kShortString8) [[likely]] {
            if (uint8_t* p = writer.Room(text.size() + 4)) [[likely]] {
                writer.Advance(EncodeShortStringValue(p, text));
                return;
            }
        }
    } else if (type == kVarEmpty) {
        writer.PutByte(kVarEmpty);
        return;
    }
    WriteVariantSlow(writer, value);
}

/// ReadVariant with the values DecodeValue takes read in place.
inline void ReadVariant(TBinXmlReader& reader, Variant& value) {
    value.Clear();
    const uint8_t* p = reader.Next();
    if (DecodeValue(p, p + reader.Buffered(), value)) {
        reader.Consume(static_cast<int32_t>(p - reader.Next()));
        return;
    }
    ReadVariantSlow(reader, value);
}

} // namespace lattica
