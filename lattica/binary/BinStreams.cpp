/*
 * Moves the bytes of a binary XML image to and from a stream or memory, and builds compact
 * integers, strings and variants on top of that. Readers offer a window from cursor_ to end_ that
 * the value functions consume in place, falling back to Read when a value crosses its edge;
 * writers gather bytes in a block from cursor_ to limit_. Constructors deal with the image's
 * header, so values can follow at once, and its options word decides whether ReadString and
 * WriteString use one or two bytes per character. Each read function must consume exactly what its
 * write counterpart puts out.
 */
#include "BinStreams.h"

#include "lattica/Lattica.h"
#include "lattica/platform/CodePage.h"
#include "lattica/platform/Streams.h"
#include "lattica/values/Messages.h"
#include "lattica/values/Variant.h"
#include "lattica/values/VariantTypes.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace lattica {

namespace {

// The next size bytes at the reader: in place when buffered, otherwise read into spill.
// The size has been checked against the bytes left.
const uint8_t* TakeBytes(TBinXmlReader& reader, int32_t size, std::string& spill) {
    // The pointer is good only until the next read, which may refill the buffer, or until spill
    // changes.
    if (size <= reader.Buffered()) {
        const uint8_t* p = reader.Next();
        reader.Consume(size);
        return p;
    }
    spill.resize(static_cast<size_t>(size));
    reader.Read(spill.data(), size);
    return reinterpret_cast<const uint8_t*>(spill.data());
}

int32_t CheckedLength(size_t size) {
    // A compact integer holds no more; such a string cannot be stored.
    if (size > static_cast<size_t>(INT32_MAX))
        Raise(Msg::BinaryBadLength);
    return static_cast<int32_t>(size);
}

// An 8-bit string: the bytes in place when buffered, otherwise read into spill.
std::string_view TakeString8(TBinXmlReader& reader, std::string& spill) {
    // The offset is taken before the length, so that a bad length is reported where it stands and
    // not after it.
    const int64_t at = reader.Offset();
    const int32_t n = ReadCompactInt(reader);
    if (n == 0)
        return {};
    CheckImageCount(reader, at, n, 1);
    return {reinterpret_cast<const char*>(TakeBytes(reader, n, spill)), static_cast<size_t>(n)};
}

// A 16-bit string, each unit made a character of Text by convert.
template <typename Text, typename Convert>
Text ReadString16As(TBinXmlReader& reader, Convert convert) {
    const int64_t at = reader.Offset();
    const int32_t n = ReadCompactInt(reader);
    if (n == 0)
        return {};
    CheckImageCount(reader, at, n, 2);
    std::string spill;
    const uint8_t* p = TakeBytes(reader, n * 2, spill);
    const auto count = static_cast<size_t>(n);
    Text text(count, '\0');
    // The low byte comes first: the bytes 41 04 give the unit 0x0441. Joining single bytes also
    // works when p is not aligned for char16_t.
    for (size_t i = 0; i < count; ++i)
        text[i] = convert(static_cast<char16_t>(p[2 * i] | p[2 * i + 1] << 8));
    return text;
}

// A 16-bit string of the units convert makes of the characters of text.
template <typename View, typename Convert>
void WriteString16As(TBinXmlWriter& writer, View text, Convert convert) {
    const int32_t n = CheckedLength(text.size());
    // The size in bytes must fit an int32_t as well, because ReadString16As computes n * 2 in one.
    if (n > INT32_MAX / 2)
        Raise(Msg::BinaryBadLength);
    WriteCompactInt(writer, n);
    // The chunk size is even, so a unit is never split and used meets sizeof chunk exactly. 300
    // characters go out as 512 and then 88 bytes.
    uint8_t chunk[512];
    size_t used = 0;
    for (auto c : text) {
        const char16_t unit = convert(c);
        chunk[used++] = static_cast<uint8_t>(unit);
        chunk[used++] = static_cast<uint8_t>(unit >> 8);
        if (used == sizeof chunk) {
            writer.Put(chunk, static_cast<int32_t>(used));
            used = 0;
        }
    }
    writer.Put(chunk, static_cast<int32_t>(used));
}

// Releases a lock that was taken before the guard was built. A failing ArrayLock is thus not
// followed by an unlock, while a read or write that throws still is.
struct ArrayLockGuard {
    explicit ArrayLockGuard(const Variant& v) : value(v) {}
    ~ArrayLockGuard() { value.ArrayUnlock(); }
    ArrayLockGuard(const ArrayLockGuard&) = delete;
    ArrayLockGuard& operator=(const ArrayLockGuard&) = delete;
    const Variant& value;
};

} // namespace

// --- Readers ------------------------------------------------------------------------

TStmXmlReader::TStmXmlReader(Stream& stream, int32_t bufferSize) : stream_(stream) {
    // beyond_ counts the image bytes not yet taken from the stream, and imageEnd_ is derived from
    // it before the first Read lowers it. bufferSize must be at least 4, as std::clamp needs its
    // bounds in order.
    beyond_ = std::max<int64_t>(0, stream.GetSize() - stream.GetPosition());
    // No larger than the image, and not cleared: bytes are read into it before they are read
    // from it.
    bufferSize_ = static_cast<int32_t>(std::clamp<int64_t>(beyond_, 4, bufferSize));
    buffer_.reset(new uint8_t[static_cast<size_t>(bufferSize_)]);
    // The caller has read the signature, the image's first bytes.
    imageEnd_ = static_cast<int64_t>(BinaryXmlSignature.size()) + beyond_;
    // The window starts empty, so the Read below takes the options word straight from the stream
    // and then fills the buffer for the values.
    cursor_ = end_ = buffer_.get();
    uint8_t bytes[4];
    Read(bytes, 4);
    options_ = DecodeInt32LE(bytes);
}

// Serves a request from the buffer, or drains the buffer, reads the rest directly into the
// caller's memory and refills. With 3 bytes buffered, 20 in the stream and a buffer of 16, a
// request for 8 copies 3, reads 5 and refills with the remaining 15.
void TStmXmlReader::Read(void* buffer, int32_t count) {
    CheckImageCount(*this, Offset(), count, 1);
    auto* out = static_cast<uint8_t*>(buffer);
    const int32_t avail = Buffered();
    if (avail >= count) {
        // memcpy needs valid pointers even for a size of zero, so an empty request skips it.
        if (count > 0)
            std::memcpy(out, cursor_, static_cast<size_t>(count));
        cursor_ += count;
        return;
    }
    if (avail > 0)
        std::memcpy(out, cursor_, static_cast<size_t>(avail));
    // State changes before each stream access: if ReadBuffer throws, the window is empty and
    // offers no stale bytes, and beyond_ already counts the requested ones as taken.
    cursor_ = end_ = buffer_.get();
    const int32_t rest = count - avail;
    beyond_ -= rest;
    stream_.ReadBuffer(out + avail, rest);
    // The refill is cut to what the image still has, so the stream is not asked for bytes past its
    // end.
    const auto n = static_cast<int32_t>(std::min<int64_t>(bufferSize_, beyond_));
    if (n > 0) {
        beyond_ -= n;
        stream_.ReadBuffer(buffer_.get(), n);
        end_ = buffer_.get() + n;
    }
}

TStrXmlReader::TStrXmlReader(std::string_view text) {
    // The window is the caller's text itself, so that text must outlive the reader.
    cursor_ = reinterpret_cast<const uint8_t*>(text.data());
    end_ = cursor_ + text.size();
    imageEnd_ = static_cast<int64_t>(text.size());
    // The signature's place and the options word, read in place.
    constexpr auto kSignatureSize = static_cast<int32_t>(BinaryXmlSignature.size());
    // A text too short for the signature is reported at offset 0, one that lacks only the options
    // word at the place where that word should begin.
    if (Buffered() < kSignatureSize + 4)
        RaiseImageError(Buffered() < kSignatureSize ? 0 : kSignatureSize, Msg::DataReadError);
    options_ = DecodeInt32LE(cursor_ + kSignatureSize);
    cursor_ += kSignatureSize + 4;
}

void TStrXmlReader::Read(void* buffer, int32_t count) {
    // The whole image is in the window from the start, so there is nothing to refill and this
    // check is the only bound on the copy.
    CheckImageCount(*this, Offset(), count, 1);
    if (count > 0)
        std::memcpy(buffer, cursor_, static_cast<size_t>(count));
    cursor_ += count;
}

// --- Writers ------------------------------------------------------------------------

TBinXmlWriter::TBinXmlWriter(int32_t options, int32_t bufferSize)
    // Not zeroed: every byte is written before it is read, and small images would pay for
    // clearing the whole block on each save.
    : block_(new uint8_t[static_cast<size_t>(bufferSize)]), start_(block_.get()), cursor_(start_),
      limit_(start_ + bufferSize), bufferSize_(bufferSize), options_(options) {}

TBinXmlWriter::TBinXmlWriter(int32_t options) noexcept : options_(options) {}

// Called by the constructors of the derived writers and not by the base's, because a virtual call
// made while the base is being built would not reach the derived Write.
void TBinXmlWriter::WriteHeader() {
    Write(BinaryXmlSignature.data(), static_cast<int32_t>(BinaryXmlSignature.size()));
    uint8_t bytes[4];
    EncodeInt32LE(bytes, options_);
    Write(bytes, 4);
}

TStmXmlWriter::TStmXmlWriter(Stream& stream, int32_t options, int32_t bufferSize)
    : TBinXmlWriter(options, bufferSize), stream_(stream) {
    WriteHeader();
}

TStmXmlWriter::~TStmXmlWriter() {
    // Reached after a failure too: the stream then keeps the image up to it. An error of
    // this last write must not escape a destructor.
    try {
        // A failure is swallowed here, so a caller who must know that the image was stored has to
        // call Flush before the writer goes.
        Flush();
    } catch (...) {
    }
}

void TStmXmlWriter::Write(const void* buffer, int32_t count) {
    if (limit_ - cursor_ >= count) {
        if (count > 0)
            std::memcpy(cursor_, buffer, static_cast<size_t>(count));
        cursor_ += count;
        return;
    }
    // Pending bytes go first to keep the image in order. The piece itself then bypasses the block,
    // so it may be larger than bufferSize_.
    Flush();
    stream_.WriteBuffer(buffer, count);
}

uint8_t* TStmXmlWriter::MakeRoom(size_t count) {
    // Null tells the caller that even an emptied block could not hold count bytes in one run.
    if (count > static_cast<size_t>(bufferSize_))
        return nullptr;
    Flush();
    return cursor_;
}

void TStmXmlWriter::Flush() {
    const auto pending = static_cast<int32_t>(cursor_ - start_);
    // Reset first: after a failed write the bytes are not written a second time.
    cursor_ = start_;
    if (pending > 0)
        stream_.WriteBuffer(start_, pending);
}

TStrXmlWriter::TStrXmlWriter(int32_t options, int32_t bufferSize)
    : TBinXmlWriter(options, bufferSize), nextSize_(static_cast<size_t>(bufferSize)) {
    WriteHeader();
}

void TStrXmlWriter::Write(const void* buffer, int32_t count) {
    if (count <= 0)
        return;
    uint8_t* p = Room(static_cast<size_t>(count));
    std::memcpy(p, buffer, static_cast<size_t>(count));
    cursor_ = p + count;
}

uint8_t* TStrXmlWriter::MakeRoom(size_t count) {
    // The blocks double up to a bound: few blocks for a large image, little unused room for
    // a small one.
    constexpr size_t kMaxBlockSize = size_t{8} << 20;
    // After a first block of 4096 bytes come 8192, 16384 and so on up to 8 MiB. A first block
    // above 8 MiB is its own bound, so the size never shrinks.
    nextSize_ = std::min(nextSize_ * 2, std::max(kMaxBlockSize, nextSize_));
    // A single request above the step gets a block of its own size, and nextSize_ is not raised by
    // it.
    const size_t size = std::max(nextSize_, count);
    // Allocated before the old block is touched: if this throws, the bytes written so far are
    // still in place.
    std::unique_ptr<uint8_t[]> block(new uint8_t[size]);
    const auto pending = static_cast<size_t>(cursor_ - start_);
    // Only the used part of the old block counts, and its unused tail is skipped when Flush joins
    // the blocks. A block with nothing in it is not filed, and the assignment below releases it.
    if (pending > 0) {
        filled_.push_back(Filled{std::move(block_), pending});
        filledBytes_ += pending;
    }
    block_ = std::move(block);
    start_ = cursor_ = block_.get();
    limit_ = start_ + size;
    return cursor_;
}

// Joins the blocks in the order they were filled, the current one last, after reserving the whole
// size once. The current block is kept for further writing, and a second Flush appends only what
// was written since the first.
void TStrXmlWriter::Flush() {
    const auto pending = static_cast<size_t>(cursor_ - start_);
    output_.reserve(output_.size() + filledBytes_ + pending);
    for (const Filled& filled : filled_)
        output_.append(reinterpret_cast<const char*>(filled.block.get()), filled.size);
    filled_.clear();
    filledBytes_ = 0;
    output_.append(reinterpret_cast<const char*>(start_), pending);
    cursor_ = start_;
}

// Hands over only what Flush has joined, so Flush must come first; bytes still in the blocks are
// not included. output_ is left empty for the next image part.
std::string TStrXmlWriter::TakeOutput() noexcept {
    return std::exchange(output_, {});
}

// --- Values -------------------------------------------------------------------------

int32_t ReadCompactIntSlow(TBinXmlReader& reader) {
    const uint8_t b = ReadByte(reader);
    // A byte below 0x80 is the value itself. 0x80 to 0xFE open a two-byte form, high part first,
    // reaching 0x7EFF: the bytes 81 2C give 1 << 8 | 0x2C, which is 300. 0xFF announces a full
    // four-byte integer, the only form that can yield a negative value.
    if (b < 0x80)
        return b;
    if (b == 0xFF)
        return ReadInt32LE(reader);
    return ((b - 0x80) << 8) | ReadByte(reader);
}

void WriteCompactIntSlow(TBinXmlWriter& writer, int32_t value) {
    // Five bytes hold the longest form, the 0xFF mark and a four-byte value.
    uint8_t bytes[5];
    writer.Put(bytes, static_cast<int32_t>(EncodeCompactInt(bytes, value) - bytes));
}

uint8_t ReadByte(TBinXmlReader& reader) {
    if (reader.Buffered() > 0) {
        const uint8_t b = *reader.Next();
        reader.Consume(1);
        return b;
    }
    uint8_t b;
    reader.Read(&b, 1);
    return b;
}

int32_t ReadInt32LE(TBinXmlReader& reader) {
    if (reader.Buffered() >= 4) {
        const int32_t value = DecodeInt32LE(reader.Next());
        reader.Consume(4);
        return value;
    }
    uint8_t bytes[4];
    reader.Read(bytes, 4);
    return DecodeInt32LE(bytes);
}

void WriteInt32LE(TBinXmlWriter& writer, int32_t value) {
    uint8_t bytes[4];
    EncodeInt32LE(bytes, value);
    writer.Put(bytes, 4);
}

void RaiseBadCount(int64_t at, int32_t count, int32_t unitSize, int64_t left) {
    // Ten units of 2 bytes with 12 bytes left need 20, so the image is cut short and the read
    // error is raised; a count of -1 is a bad length instead. The product is formed in 64 bits,
    // where it cannot overflow.
    if (count >= 0 && int64_t{count} * unitSize > left)
        RaiseImageError(at, Msg::DataReadError);
    // Negative, or, only in a stream of more than 2 GiB, larger than any single value may be.
    RaiseImageError(at, Msg::BinaryBadLength);
}

std::string ReadString8(TBinXmlReader& reader) {
    std::string spill;
    const std::string_view text = TakeString8(reader, spill);
    // Equal pointers mean the bytes were read into spill, which is returned without a copy.
    // Otherwise the text lies in the reader's buffer and must be copied before the next read. An
    // empty string has a null pointer, which spill's never is.
    if (text.data() == spill.data())
        return spill;
    return std::string(text);
}

void WriteString8Slow(TBinXmlWriter& writer, std::string_view text) {
    const int32_t n = CheckedLength(text.size());
    WriteCompactInt(writer, n);
    if (n > 0)
        writer.Put(text.data(), n);
}

std::u16string ReadString16(TBinXmlReader& reader) {
    return ReadString16As<std::u16string>(reader, [](char16_t unit) { return unit; });
}

void WriteString16(TBinXmlWriter& writer, std::u16string_view text) {
    WriteString16As(writer, text, [](char16_t unit) { return unit; });
}

std::string ReadString(TBinXmlReader& reader) {
    if ((reader.Options() & kBinOptionUtf16) == 0)
        return ReadString8(reader);
    // Straight from the 16-bit units to the 8-bit text, without a UTF-16 string between.
    return ReadString16As<std::string>(reader, Cp1251FromUnit);
}

void WriteString(TBinXmlWriter& writer, std::string_view text) {
    // This test must mirror the one in ReadString: the strings carry no mark of their own, so the
    // options word alone tells which form follows.
    if ((writer.Options() & kBinOptionUtf16) == 0) {
        WriteString8(writer, text);
        return;
    }
    WriteString16As(writer, text,
                    [](char c) { return Cp1251ToUnit(static_cast<unsigned char>(c)); });
}

void ReadVariantSlow(TBinXmlReader& reader, Variant& value) {
    value.Clear();
    const int64_t typeAt = reader.Offset();
    // Only the low 16 bits of the code count.
    const auto type = static_cast<uint16_t>(ReadCompactInt(reader));
    const VarTypeInfo& info = VarTypeOf(type);
    switch (info.encoding) {
    case VarEncoding::CodeOnly:
        // The other code-only types leave the value as Clear made it.
        if (info.kind == VarKind::Null)
            value = Variant::Null();
        return;
    case VarEncoding::Fixed: {
        const int size = info.fixedSize;
        // fixedSize must not exceed these 8 bytes, here and in WriteVariantSlow.
        uint8_t bytes[8];
        if (size <= reader.Buffered()) {
            value = Variant::FromFixedBytes(type, reader.Next());
            reader.Consume(size);
        } else {
            reader.Read(bytes, size);
            value = Variant::FromFixedBytes(type, bytes);
        }
        return;
    }
    case VarEncoding::String16:
        value = Variant(ReadString16(reader));
        return;
    case VarEncoding::String8: {
        std::string spill;
        value.InitString(TakeString8(reader, spill));
        return;
    }
    case VarEncoding::Bytes: {
        const int64_t at = reader.Offset();
        const int32_t n = ReadCompactInt(reader);
        CheckImageCount(reader, at, n, 1);
        // Three bytes give the bounds 0 and 2; none gives 0 and -1, an empty array that is not
        // locked. Only the count is stored, so an array written with bounds 5 and 7 comes back
        // with 0 and 2.
        Variant array = Variant::ByteArray(0, n - 1);
        if (n > 0) {
            uint8_t* bytes = array.ArrayLock();
            ArrayLockGuard guard(array);
            reader.Read(bytes, n);
        }
        // The guard's scope has ended, so the array is unlocked before it is moved. If the read
        // throws, value stays cleared and gets no half-filled array.
        value = std::move(array);
        return;
    }
    case VarEncoding::None:
        break;
    }
    RaiseImageError(typeAt, Msg::ValueReadBadType);
}

void WriteVariantSlow(TBinXmlWriter& writer, const Variant& value) {
    const uint16_t type = value.Type();
    WriteCompactInt(writer, type);
    // Strings skip the table lookup, but the layout must stay the one ReadVariantSlow reads for
    // this type.
    if (type == kVarString) {
        WriteString8Slow(writer, value.StringView());
        return;
    }
    const VarTypeInfo& info = VarTypeOf(type);
    switch (info.encoding) {
    case VarEncoding::CodeOnly:
        return;
    case VarEncoding::Fixed: {
        uint8_t bytes[8];
        value.GetFixedBytes(bytes);
        writer.Put(bytes, info.fixedSize);
        return;
    }
    case VarEncoding::String16:
        WriteString16(writer, value.OleStrView());
        return;
    case VarEncoding::String8:
        WriteString8(writer, value.StringView());
        return;
    case VarEncoding::Bytes: {
        // Bounds 5 and 7 give 7 - 5 + 1 = 3. The sum is done in 64 bits because extreme bounds
        // would overflow 32, and a negative result becomes 0 before the cast to size_t would turn
        // it into a huge number.
        const int64_t n = int64_t{value.ArrayHigh()} - value.ArrayLow() + 1;
        const int32_t count = CheckedLength(static_cast<size_t>(std::max<int64_t>(n, 0)));
        WriteCompactInt(writer, count);
        const uint8_t* bytes = value.ArrayLock();
        ArrayLockGuard guard(value);
        writer.Put(bytes, count);
        return;
    }
    case VarEncoding::None:
        break;
    }
    Raise(Msg::ValueWriteBadType);
}

} // namespace lattica
