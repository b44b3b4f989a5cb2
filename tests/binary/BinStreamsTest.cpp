/*
 * Checks the readers and writers underneath the binary XML format at the level of single bytes:
 * compact integers, 8- and 16-bit strings, typed values and block buffering. Written collects what
 * a writer emits after the 18-byte header, and Header plus hand-made bytes feeds a reader, so the
 * tables test both directions against fixed bytes. A string reader takes the whole image, while a
 * stream reader starts at the options word, so the tests cut off or skip the 14 signature bytes
 * for it. Writers hold bytes back until a flush or their destruction, and the tests therefore
 * flush or close a scope before they look at the output.
 */
#include "lattica/binary/BinStreams.h"

#include "lattica/Lattica.h"
#include "lattica/platform/Streams.h"
#include "lattica/values/Messages.h"
#include "lattica/values/ValueText.h"
#include "lattica/values/Variant.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace lattica {
namespace {

using testing::StrEq;
using testing::ThrowsMessage;

// Takes ints so that values such as 0xC8 need no cast where a table is written; the cast here
// keeps the low 8 bits. Zero bytes survive because the string grows by push_back and is not made
// from a C string.
std::string Bytes(std::initializer_list<int> bytes) {
    std::string s;
    for (int b : bytes)
        s.push_back(static_cast<char>(b));
    return s;
}

// Builds the 18 bytes in front of the data: the 14-byte signature, then the options word, low byte
// first. Header(1) therefore ends in 01 00 00 00. The cast to unsigned comes before the shift so
// that an options value with the top bit set splits cleanly into its four bytes.
std::string Header(int32_t options) {
    std::string s(BinaryXmlSignature);
    for (int i = 0; i < 4; ++i)
        s.push_back(static_cast<char>(static_cast<uint32_t>(options) >> (8 * i)));
    return s;
}

// The bytes that follow the header when fn writes with the given options.
std::string Written(int32_t options, const std::function<void(TBinXmlWriter&)>& fn) {
    // Flush must come before TakeOutput, since a string writer shows nothing of what is still
    // pending. The header check runs on each call, so a wrong header is reported by whichever test
    // meets it first.
    TStrXmlWriter writer(options, kBinBufferSize);
    fn(writer);
    writer.Flush();
    std::string out = writer.TakeOutput();
    EXPECT_EQ(out.substr(0, 18), Header(options));
    return out.substr(18);
}

std::string Message(Msg id) {
    return std::string(MessageText(id));
}

// Compares the whole message text, so a test also fails when an Exception is thrown for a reason
// other than the one it names.
auto Raises(Msg id) {
    return ThrowsMessage<Exception>(StrEq(Message(id)));
}

// --- Compact integers ---------------------------------------------------------------

struct CompactCase {
    const char* name;
    int32_t value;
    std::string bytes;
};

// Values on both sides of each change of form. Up to 127 a single byte is enough. Up to 32511 the
// first byte is 0x80 plus the high bits and the second holds the low 8 bits: 300 is 0x012C, giving
// 81 2C. 32512 is 0x7F00, whose first byte would be 0xFF; that byte marks the long form, so from
// there on, and for negative values, 0xFF is followed by the int32, low byte first.
const CompactCase kCompactCases[] = {
    {"Zero", 0, Bytes({0x00})},
    {"OneByteMax", 127, Bytes({0x7F})},
    {"TwoByteMin", 128, Bytes({0x80, 0x80})},
    {"TwoByte300", 300, Bytes({0x81, 0x2C})},
    {"TwoByteMax", 32511, Bytes({0xFE, 0xFF})},
    {"FiveByteMin", 32512, Bytes({0xFF, 0x00, 0x7F, 0x00, 0x00})},
    {"MinusOne", -1, Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF})},
    {"Int32Min", INT32_MIN, Bytes({0xFF, 0x00, 0x00, 0x00, 0x80})},
    {"Int32Max", INT32_MAX, Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x7F})},
};

TEST(BinCompactInt, WritesAndReadsTable) {
    for (const auto& c : kCompactCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Written(0, [&](TBinXmlWriter& w) { WriteCompactInt(w, c.value); }), c.bytes);
        const std::string image = Header(0) + c.bytes;
        TStrXmlReader reader(image);
        EXPECT_EQ(ReadCompactInt(reader), c.value);
        // The right value alone is not enough: a byte left over here would be taken for the start
        // of the next field in a real image.
        EXPECT_EQ(reader.BytesLeft(), 0);
    }
}

// The reader accepts a form longer than the value needs: 80 05 has no high bits and gives 5,
// although a writer would store 05.
TEST(BinCompactInt, ReadsLongFormOfSmallValue) {
    const std::string image = Header(0) + Bytes({0x80, 0x05});
    TStrXmlReader reader(image);
    EXPECT_EQ(ReadCompactInt(reader), 5);
}

TEST(BinCompactInt, ReadsAcrossBlockEdges) {
    // Every value straddles the 7-byte buffer at some point, so the slow path is taken too.
    std::string image = Header(0);
    std::vector<int32_t> values;
    for (int round = 0; round < 3; ++round)
        for (const auto& c : kCompactCases) {
            values.push_back(c.value);
            image += c.bytes;
        }
    // The 14 signature bytes are cut off because a stream reader expects the stream to stand at
    // the options word.
    StringStream stream(image.substr(14));
    TStmXmlReader reader(stream, 7);
    for (int32_t v : values)
        EXPECT_EQ(ReadCompactInt(reader), v);
    EXPECT_EQ(reader.BytesLeft(), 0);
    // One read past the last value must raise an error and not return leftovers of the buffer.
    EXPECT_THAT([&] { ReadCompactInt(reader); }, Raises(Msg::DataReadError));
}

TEST(BinCompactInt, TruncatedFormsFail) {
    // Three ways to run out of bytes: the second byte of the short pair is missing, the long form
    // has three of its four value bytes, or there is no first byte at all.
    for (const std::string& bytes : {Bytes({0x81}), Bytes({0xFF, 1, 2, 3}), std::string()}) {
        const std::string image = Header(0) + bytes;
        TStrXmlReader reader(image);
        EXPECT_THAT([&] { ReadCompactInt(reader); }, Raises(Msg::DataReadError));
    }
}

// --- Strings ------------------------------------------------------------------------

TEST(BinString, EightAndSixteenBitForms) {
    // A string is its compact length followed by its characters. The 8-bit form counts bytes and
    // may contain zeros; the 16-bit form counts units, not bytes, so u"ab" has length 2 and four
    // bytes of data, low byte first.
    EXPECT_EQ(Written(0, [](TBinXmlWriter& w) { WriteString8(w, ""); }), Bytes({0x00}));
    EXPECT_EQ(Written(0, [](TBinXmlWriter& w) { WriteString8(w, std::string("a\0b", 3)); }),
              Bytes({0x03, 'a', 0x00, 'b'}));
    EXPECT_EQ(Written(0, [](TBinXmlWriter& w) { WriteString16(w, u"ab"); }),
              Bytes({0x02, 'a', 0, 'b', 0}));
    // A length of 200 no longer fits one byte, so the prefix is 80 C8, with 0xC8 being 200.
    const std::string long8(200, 'x');
    EXPECT_EQ(Written(0, [&](TBinXmlWriter& w) { WriteString8(w, long8); }),
              Bytes({0x80, 200}) + long8);

    // Two strings in a row, so the second is right only if the first consumed exactly four bytes.
    // The unit 10 04 is U+0410, low byte first.
    const std::string image = Header(0) + Bytes({0x03, 'a', 0x00, 'b', 0x02, 0x10, 0x04, 'b', 0});
    TStrXmlReader reader(image);
    EXPECT_EQ(ReadString8(reader), std::string("a\0b", 3));
    EXPECT_EQ(ReadString16(reader), u"\u0410b");
}

// WriteString and ReadString look at the options word: with bit 0 clear the bytes go out as they
// are, with bit 0 set they are converted to UTF-16 units. Options 3 also has bit 1 set and still
// gives the 16-bit form.
TEST(BinString, ByOptionFollowsBitZero) {
    EXPECT_EQ(Written(0, [](TBinXmlWriter& w) { WriteString(w, "ab"); }), Bytes({0x02, 'a', 'b'}));
    EXPECT_EQ(Written(1, [](TBinXmlWriter& w) { WriteString(w, "ab"); }),
              Bytes({0x02, 'a', 0, 'b', 0}));
    // windows-1251 "А" (0xC0) is U+0410.
    EXPECT_EQ(Written(3, [](TBinXmlWriter& w) { WriteString(w, "\xC0"); }),
              Bytes({0x01, 0x10, 0x04}));

    const std::string wideBytes = Header(1) + Bytes({0x02, 'a', 0, 'b', 0, 0x01, 0x10, 0x04});
    TStrXmlReader wide(wideBytes);
    EXPECT_EQ(wide.Options(), 1);
    EXPECT_EQ(ReadString(wide), "ab");
    EXPECT_EQ(ReadString(wide), "\xC0");
    const std::string narrowBytes = Header(0) + Bytes({0x02, 'a', 'b'});
    TStrXmlReader narrow(narrowBytes);
    EXPECT_EQ(ReadString(narrow), "ab");
}

// Windows-1251 leaves 0x98 without a character, yet the conversion has to give each of the 256
// byte values a unit of its own that maps back. Otherwise saving with option 1 would change text.
TEST(BinString, EveryByteSurvivesSixteenBitForm) {
    std::string all;
    for (int b = 0; b < 256; ++b)
        all.push_back(static_cast<char>(b));
    const std::string image =
        Header(1) + Written(1, [&](TBinXmlWriter& w) { WriteString(w, all); });
    TStrXmlReader reader(image);
    EXPECT_EQ(ReadString(reader), all);
}

TEST(BinString, LongStringsCrossBlocks) {
    std::string text(100000, 'q');
    // Different first and last characters make a lost or shifted end visible in a text that is
    // otherwise uniform.
    text[0] = 'a';
    text.back() = 'z';
    // The inner scope matters: the writer sends its last pending bytes when it is destroyed, and
    // the stream may be read back only after that. With option 1 the second string takes 200000
    // bytes, 200 times the buffer size.
    StringStream out;
    {
        TStmXmlWriter writer(out, 1, 1000);
        WriteString8(writer, text);
        WriteString(writer, text);
        WriteString16(writer, u"end");
    }
    out.SetPosition(14);
    TStmXmlReader reader(out, 1000);
    EXPECT_EQ(ReadString8(reader), text);
    EXPECT_EQ(ReadString(reader), text);
    EXPECT_EQ(ReadString16(reader), u"end");
    EXPECT_EQ(reader.BytesLeft(), 0);
}

TEST(BinString, MalformedLengthsFail) {
    struct Case {
        const char* name;
        std::string bytes;
        Msg msg;
    };
    // A negative length has an error of its own, while a length larger than the rest of the image
    // counts as missing data. The huge case is INT32_MAX: as 16-bit units it stands for 4294967294
    // bytes, more than an int32 can hold, so the comparison with the bytes left must not wrap.
    const Case cases[] = {
        {"Negative", Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 'a'}), Msg::BinaryBadLength},
        {"BeyondEnd", Bytes({0x05, 'a', 'b'}), Msg::DataReadError},
        {"Huge", Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x7F}), Msg::DataReadError},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string image = Header(0) + c.bytes;
        for (int32_t options : {0, 1}) {
            std::string wide = image;
            // Byte 14 is the low byte of the options word. Changing it in place makes ReadString
            // take the same bytes once as 8-bit and once as 16-bit text.
            wide[14] = static_cast<char>(options);
            TStrXmlReader reader(wide);
            EXPECT_THAT([&] { ReadString(reader); }, Raises(c.msg));
        }
        TStrXmlReader reader(image);
        EXPECT_THAT([&] { ReadString16(reader); }, Raises(c.msg));
    }
}

// --- Typed values -------------------------------------------------------------------

struct VariantCase {
    const char* name;
    Variant value;
    std::string bytes;
};

// A value is its type code as a compact integer, then the payload, low byte first. String is code
// 0x100 and so starts with 81 00; a byte array is 0x2011, giving A0 11. Smallint -2 is FE FF,
// Boolean true is the 16-bit value FFFF, and Currency(10000) stores the raw number 0x2710. The
// byte array with bounds 0 and -1 is empty and stores just its code and a count of 0.
std::vector<VariantCase> VariantCases() {
    return {
        {"Empty", Variant(), Bytes({0x00})},
        {"Null", Variant::Null(), Bytes({0x01})},
        {"Smallint", Variant::Smallint(-2), Bytes({0x02, 0xFE, 0xFF})},
        {"Integer", Variant(0x01020304), Bytes({0x03, 0x04, 0x03, 0x02, 0x01})},
        {"Single", Variant::Single(1.0f), Bytes({0x04, 0x00, 0x00, 0x80, 0x3F})},
        {"Double", Variant(1.0), Bytes({0x05, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F})},
        {"Currency", Variant::Currency(10000), Bytes({0x06, 0x10, 0x27, 0, 0, 0, 0, 0, 0})},
        {"Date", Variant::Date(2.5), Bytes({0x07, 0, 0, 0, 0, 0, 0, 0x04, 0x40})},
        {"OleStr", Variant(std::u16string_view(u"ab")), Bytes({0x08, 0x02, 'a', 0, 'b', 0})},
        {"BooleanTrue", Variant(true), Bytes({0x0B, 0xFF, 0xFF})},
        {"BooleanFalse", Variant(false), Bytes({0x0B, 0x00, 0x00})},
        {"ShortInt", Variant::ShortInt(-1), Bytes({0x10, 0xFF})},
        {"Byte", Variant::Byte(200), Bytes({0x11, 0xC8})},
        {"Word", Variant::Word(0x1234), Bytes({0x12, 0x34, 0x12})},
        {"LongWord", Variant::LongWord(0x89ABCDEF), Bytes({0x13, 0xEF, 0xCD, 0xAB, 0x89})},
        {"Int64", Variant::Int64(-2),
         Bytes({0x14, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})},
        {"String", Variant("ab"), Bytes({0x81, 0x00, 0x02, 'a', 'b'})},
        {"EmptyString", Variant(""), Bytes({0x81, 0x00, 0x00})},
        {"ByteArray", Variant::ByteArray("\x01\x02\x03", 3), Bytes({0xA0, 0x11, 0x03, 1, 2, 3})},
        {"EmptyByteArray", Variant::ByteArray(0, -1), Bytes({0xA0, 0x11, 0x00})},
    };
}

TEST(BinVariant, WritesTable) {
    for (const auto& c : VariantCases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Written(0, [&](TBinXmlWriter& w) { WriteVariant(w, c.value); }), c.bytes);
    }
}

TEST(BinVariant, ReadsTableBack) {
    for (const auto& c : VariantCases()) {
        SCOPED_TRACE(c.name);
        const std::string image = Header(0) + c.bytes;
        TStrXmlReader reader(image);
        // The target already holds a string, so the read has to replace both type and content, for
        // the Empty and Null codes as well.
        Variant v("previous value");
        ReadVariant(reader, v);
        EXPECT_EQ(reader.BytesLeft(), 0);
        EXPECT_EQ(v.Type(), c.value.Type());
        // Written again, the value read gives the same bytes.
        EXPECT_EQ(Written(0, [&](TBinXmlWriter& w) { WriteVariant(w, v); }), c.bytes);
    }
}

// Strings around the one- and two-byte length forms, read in place and across the edges of
// small blocks, where the in-place decoder gives way to the reader's steps.
TEST(BinVariant, StringsReadAlikeInPlaceAndAcrossBlockEdges) {
    std::string image = Header(0);
    std::vector<std::string> texts;
    // The lengths sit on both sides of the form changes: 127 and 128, then 32511 and 32512. Each
    // text repeats its own letter, from 'a' to 'h', so one string cannot pass for another.
    for (size_t length : {0, 1, 2, 127, 128, 300, 32511, 32512}) {
        texts.emplace_back(length, static_cast<char>('a' + texts.size()));
        image += Written(0, [&](TBinXmlWriter& w) { WriteVariant(w, Variant(texts.back())); });
        // An Empty value after each string shows at once when a decoder takes one byte too many or
        // too few.
        image += Bytes({kVarEmpty});
    }
    // Blocks of 1 to 7 bytes split type codes and lengths as well as text. The 65536 block holds
    // nearly the whole image of 65620 bytes behind the options word, so just the last string runs
    // over its end.
    for (int32_t bufferSize : {1, 2, 3, 4, 5, 7, 65536}) {
        SCOPED_TRACE(bufferSize);
        StringStream stream(image.substr(14));
        TStmXmlReader reader(stream, bufferSize);
        for (const std::string& text : texts) {
            Variant v(1);
            ReadVariant(reader, v);
            ASSERT_EQ(v.Type(), kVarString);
            EXPECT_EQ(v.StringView(), text);
            ReadVariant(reader, v);
            EXPECT_TRUE(v.IsEmpty());
        }
        EXPECT_EQ(reader.BytesLeft(), 0);
    }
}

// The image stores a count and no bounds: an array with bounds 5 to 7 is written as three bytes
// and comes back with bounds 0 to 2. Code that needs the old low bound cannot get it from an
// image.
TEST(BinVariant, ByteArrayReadsWithZeroLowBound) {
    Variant source = Variant::ByteArray(5, 7);
    uint8_t* p = source.ArrayLock();
    p[0] = 1, p[1] = 2, p[2] = 3;
    source.ArrayUnlock();
    const std::string bytes = Written(0, [&](TBinXmlWriter& w) { WriteVariant(w, source); });
    EXPECT_EQ(bytes, Bytes({0xA0, 0x11, 0x03, 1, 2, 3}));
    const std::string image = Header(0) + bytes;
    TStrXmlReader reader(image);
    Variant v;
    ReadVariant(reader, v);
    EXPECT_EQ(v.ArrayLow(), 0);
    EXPECT_EQ(v.ArrayHigh(), 2);
}

TEST(BinVariant, TypeCodeKeepsLowSixteenBits) {
    // 0x10003 as a 5-byte compact integer: the Integer code.
    const std::string image = Header(0) + Bytes({0xFF, 0x03, 0x00, 0x01, 0x00, 7, 0, 0, 0});
    TStrXmlReader reader(image);
    Variant v;
    ReadVariant(reader, v);
    EXPECT_EQ(v.Type(), kVarInteger);
    EXPECT_EQ(v.ToInt32(), 7);
}

// A failed read leaves the target Empty, neither with its former string nor with half a value.
// Code 0x2003 is an array of integers, and among arrays the format takes those of bytes. The
// negative counts are -2 and INT32_MIN; the huge one is 0x40000000.
TEST(BinVariant, MalformedValuesFailAndLeaveEmpty) {
    struct Case {
        const char* name;
        std::string bytes;
        Msg msg;
    };
    const Case cases[] = {
        {"UnknownType", Bytes({0x09}), Msg::ValueReadBadType},
        {"IntegerArray", Bytes({0xA0, 0x03, 0x00}), Msg::ValueReadBadType},
        {"ShortInteger", Bytes({0x03, 0x01, 0x02}), Msg::DataReadError},
        {"ShortString", Bytes({0x81, 0x00, 0x04, 'a'}), Msg::DataReadError},
        {"ShortOleStr", Bytes({0x08, 0x02, 'a', 0, 'b'}), Msg::DataReadError},
        {"NegativeArray", Bytes({0xA0, 0x11, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF}), Msg::BinaryBadLength},
        {"HugeArray", Bytes({0xA0, 0x11, 0xFF, 0x00, 0x00, 0x00, 0x40}), Msg::DataReadError},
        {"NegativeString", Bytes({0x81, 0x00, 0xFF, 0x00, 0x00, 0x00, 0x80}), Msg::BinaryBadLength},
        {"NoCode", "", Msg::DataReadError},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string image = Header(0) + c.bytes;
        TStrXmlReader reader(image);
        Variant v("previous value");
        EXPECT_THAT([&] { ReadVariant(reader, v); }, Raises(c.msg));
        EXPECT_TRUE(v.IsEmpty());
    }
}

TEST(BinVariant, EveryCodeReadsAsItsTypeOrFails) {
    // Each 16-bit code followed by zero bytes (a zero payload, or a count of 0): the codes of
    // the types read back as themselves and write the same bytes; every other code fails.
    struct Readable {
        uint16_t code;
        int payload; // the bytes after the code
        std::string_view text;
    };
    const Readable readable[] = {
        {kVarEmpty, 0, ""},     {kVarNull, 0, "{{null}}"},
        {kVarSmallint, 2, "0"}, {kVarInteger, 4, "0"},
        {kVarSingle, 4, "0"},   {kVarDouble, 8, "0"},
        {kVarCurrency, 8, "0"}, {kVarDate, 8, "1899-12-30T00-00-00"},
        {kVarOleStr, 1, ""},    {kVarBoolean, 2, "0"},
        {kVarShortInt, 1, "0"}, {kVarByte, 1, "0"},
        {kVarWord, 2, "0"},     {kVarLongWord, 4, "0"},
        {kVarInt64, 8, "0"},    {kVarString, 1, ""},
        {kVarByteArray, 1, ""},
    };
    // Walks the table in step with the codes, so the table must stay in ascending order. An entry
    // out of place would not be reached, and its code would be reported as wrong.
    const Readable* next = readable;
    std::vector<uint32_t> wrong;
    for (uint32_t code = 0; code <= 0xFFFF; ++code) {
        const std::string codeBytes =
            Written(0, [&](TBinXmlWriter& w) { WriteCompactInt(w, static_cast<int32_t>(code)); });
        // Eight zero bytes are enough for the longest payload; what is left afterwards tells how
        // many of them the reader took.
        const std::string image = Header(0) + codeBytes + std::string(8, '\0');
        TStrXmlReader reader(image);
        Variant v("previous value");
        if (next != std::end(readable) && next->code == code) {
            ReadVariant(reader, v);
            const std::string bytes = codeBytes + std::string(size_t(next->payload), '\0');
            if (v.Type() != code || reader.BytesLeft() != 8 - next->payload ||
                Written(0, [&](TBinXmlWriter& w) { WriteVariant(w, v); }) != bytes ||
                VariantToXmlText(v) != next->text)
                wrong.push_back(code);
            ++next;
            continue;
        }
        // A code outside the table must raise the bad-type error and leave the value empty. Codes
        // that break the rule are collected, so one assertion at the end names them together
        // instead of 65536 separate ones.
        try {
            ReadVariant(reader, v);
            wrong.push_back(code);
        } catch (const Exception& e) {
            if (e.what() != Message(Msg::ValueReadBadType) || !v.IsEmpty())
                wrong.push_back(code);
        }
    }
    EXPECT_THAT(wrong, testing::IsEmpty());
}

// --- Readers ------------------------------------------------------------------------

// A stream that records the sizes asked of it.
class LoggingStream final : public Stream {
public:
    explicit LoggingStream(std::string data) : inner_(std::move(data)) {}
    int64_t Read(void* buffer, int64_t count) override {
        // Logs the size requested, not the size delivered, since the tests check how the reader
        // divides its work.
        reads.push_back(count);
        return inner_.Read(buffer, count);
    }
    int64_t Write(const void* buffer, int64_t count) override {
        writes.push_back(count);
        return inner_.Write(buffer, count);
    }
    int64_t Seek(int64_t offset, SeekOrigin origin) override { return inner_.Seek(offset, origin); }
    int64_t GetSize() override { return inner_.GetSize(); }
    const std::string& Data() const { return inner_.DataString(); }

    std::vector<int64_t> reads;
    std::vector<int64_t> writes;

private:
    StringStream inner_;
};

TEST(BinReader, StringReaderNeedsHeader) {
    // Anything shorter than the 18-byte header is refused, including a complete signature with
    // three of the four option bytes.
    for (size_t size : {0, 13, 14, 17}) {
        SCOPED_TRACE(size);
        const std::string text = Header(0).substr(0, size);
        EXPECT_THAT([&] { TStrXmlReader reader(text); }, Raises(Msg::DataReadError));
    }
    // The signature's place is not compared.
    const std::string image = std::string(14, 'z') + Bytes({0x01, 0, 0, 0x80});
    TStrXmlReader reader(image);
    EXPECT_EQ(reader.Options(), static_cast<int32_t>(0x80000001));
    EXPECT_EQ(reader.BytesLeft(), 0);
}

TEST(BinReader, StreamReaderStopsAtStreamEnd) {
    LoggingStream stream(Header(1));
    stream.SetPosition(14);
    TStmXmlReader reader(stream, kBinBufferSize);
    EXPECT_EQ(reader.Options(), 1);
    EXPECT_EQ(reader.BytesLeft(), 0);
    uint8_t b;
    EXPECT_THAT([&] { reader.Read(&b, 1); }, Raises(Msg::DataReadError));
    // The failed read has not touched the stream: the reader knows that nothing is left and does
    // not ask for more.
    EXPECT_EQ(stream.reads, std::vector<int64_t>({4}));
}

TEST(BinReader, StreamReaderReadsInBlocks) {
    std::string data = Header(0);
    for (int i = 0; i < 30; ++i)
        data.push_back(static_cast<char>(i));
    LoggingStream stream(data);
    stream.SetPosition(14);
    TStmXmlReader reader(stream, 8);
    // The options word goes straight through, then a block of 8 is read.
    EXPECT_EQ(stream.reads, std::vector<int64_t>({4, 8}));
    // BytesLeft counts the bytes in the buffer together with those still in the stream: 8 and 22
    // here.
    EXPECT_EQ(reader.BytesLeft(), 30);
    uint8_t buf[32] = {};
    reader.Read(buf, 3); // from the block
    EXPECT_EQ(stream.reads.size(), 2u);
    reader.Read(buf, 12); // 5 from the block, 7 straight, then a refill of 8
    EXPECT_EQ(stream.reads, std::vector<int64_t>({4, 8, 7, 8}));
    EXPECT_EQ(buf[0], 3);
    EXPECT_EQ(buf[11], 14);
    reader.Read(buf, 14); // 8 from the block, 6 straight, then the last byte 29 alone
    EXPECT_EQ(stream.reads, std::vector<int64_t>({4, 8, 7, 8, 6, 1}));
    EXPECT_EQ(buf[13], 28);
    EXPECT_EQ(reader.BytesLeft(), 1);
    // A read that asks for too much takes nothing: the last byte, 29, is still there for the next
    // call.
    EXPECT_THAT([&] { reader.Read(buf, 2); }, Raises(Msg::DataReadError));
    EXPECT_EQ(ReadByte(reader), 29);
    EXPECT_EQ(stream.GetPosition(), stream.GetSize());
}

// The end of the image is fixed when the reader is created. With "ab" behind the header there are
// two bytes left, whatever is appended to the stream later.
TEST(BinReader, StreamReaderTakesSizeAtStart) {
    // Bytes appended later are not part of the image.
    StringStream stream(Header(0) + "ab");
    stream.SetPosition(14);
    TStmXmlReader reader(stream, kBinBufferSize);
    stream.Seek(0, SeekOrigin::End);
    stream.Write("cd", 2);
    EXPECT_EQ(reader.BytesLeft(), 2);
}

// --- Writers ------------------------------------------------------------------------

TEST(BinWriter, StringWriterHoldsSmallImageUntilFlush) {
    TStrXmlWriter writer(0, kBinBufferSize);
    WriteString8(writer, "abc");
    EXPECT_EQ(writer.Output(), "");
    writer.Flush();
    EXPECT_EQ(writer.Output(), Header(0) + Bytes({3, 'a', 'b', 'c'}));
    WriteCompactInt(writer, 1);
    // Still 22 bytes, 18 of header and 4 of string: what is written after a flush stays hidden
    // until the next one.
    EXPECT_EQ(writer.Output().size(), 22u);
}

TEST(BinWriter, StringWriterKeepsFullBlocksUntilFlush) {
    TStrXmlWriter writer(0, 20);
    EXPECT_EQ(writer.Output(), ""); // the 18 header bytes are pending
    writer.Write("abc", 3);         // 2 free: a new block takes the bytes
    EXPECT_EQ(writer.Output(), "");
    const std::string big(100, 'x'); // larger than any block so far
    writer.Write(big.data(), 100);
    WriteString8(writer, "de");
    EXPECT_EQ(writer.Output(), "");
    writer.Flush();
    EXPECT_EQ(writer.Output(), Header(0) + "abc" + big + Bytes({2, 'd', 'e'}));
    // A flush does not end the writer; later writes continue the same output without a second
    // header.
    writer.Write("f", 1);
    writer.Flush();
    EXPECT_EQ(writer.Output(), Header(0) + "abc" + big + Bytes({2, 'd', 'e'}) + "f");
}

TEST(BinWriter, StreamWriterWritesLargePiecesAtOnce) {
    LoggingStream stream("");
    {
        TStmXmlWriter writer(stream, 5, 32);
        EXPECT_TRUE(stream.writes.empty());
        const std::string big(20, 'x');
        writer.Write(big.data(), 20); // 14 free: the 18 pending go out, then the 20
        EXPECT_EQ(stream.writes, std::vector<int64_t>({18, 20}));
        writer.Write("yz", 2);
        // 38 bytes are the header and the large piece; the two bytes of "yz" wait in the buffer
        // until the scope ends, which gives the third entry in the log.
        EXPECT_EQ(stream.Data().size(), 38u);
    }
    EXPECT_EQ(stream.writes, std::vector<int64_t>({18, 20, 2}));
    EXPECT_EQ(stream.Data(), Header(5) + std::string(20, 'x') + "yz");
}

} // namespace
} // namespace lattica
