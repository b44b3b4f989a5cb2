/*
 * Checks that a failed parse raises a ParseError with the right message, code and place: byte
 * offset, line and column for text, the byte offset alone for binary images. CatchParseError runs
 * one load and hands its error back by value, and the test then compares it with a row of expected
 * values. The text rows go through a string, through streams cut into blocks of many sizes and
 * through streams entered part way, so one row fixes the result for all these routes. The binary
 * rows damage the image from GoldenImage at fixed offsets and so depend on its exact layout.
 * Another test holds the opposite rule: a failing stream raises an Exception that is no
 * ParseError.
 */
#include "tests/text/TrickleStream.h"

#include "lattica/Lattica.h"
#include "lattica/nodes/Document.h"
#include "lattica/nodes/NameTable.h"
#include "lattica/platform/Exceptions.h"
#include "lattica/platform/Streams.h"
#include "lattica/text/Parser.h"
#include "lattica/text/Sources.h"
#include "lattica/values/Messages.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

namespace lattica {
namespace {

// Takes the expected wording from MessageText instead of spelling it out, so a rewording there
// leaves the callers valid: they pin which message is raised and with which argument.
std::string Message(Msg id, std::initializer_list<std::string_view> args = {}) {
    return FormatMessage(MessageText(id), args);
}

// The error that run raises, which must be a ParseError.
ParseError CatchParseError(const std::function<void()>& run) {
    // The ParseError handler must stay first: handlers are tried in order, and the one for
    // std::exception would take a ParseError too.
    try {
        run();
    } catch (const ParseError& e) {
        return e;
    } catch (const std::exception& e) {
        ADD_FAILURE() << "not a ParseError: " << e.what();
        // ADD_FAILURE records the failure but doesn't end the test, so a value is still needed.
        // The places of -1 match no expected one, so the caller's checks fail as well instead of
        // passing by chance.
        return ParseError(ErrorCode::Generic, e.what(), -1, -1, -1);
    }
    ADD_FAILURE() << "nothing raised";
    return ParseError(ErrorCode::Generic, "", -1, -1, -1);
}

RefPtr<TXmlDocument> NewDocument() {
    RefPtr<IXmlDocument> document = NewXmlDocument();
    // ParseXmlContent needs the child list and name table of the implementation class, which the
    // interface pointer doesn't give here. The new RefPtr is built while document still refers to
    // the object.
    return RefPtr<TXmlDocument>(static_cast<TXmlDocument*>(NodeOf(document.get())));
}

struct TextErrorCase {
    const char* name;
    std::string_view text;
    Msg id;
    // An empty view means that the message takes no argument, so a row can't ask for an argument
    // that is itself empty.
    std::string_view arg; // the message's argument, if it has one
    int64_t offset, line, column;
};

// Where each error points: the unexpected byte, or the end of the input.
const TextErrorCase kTextErrors[] = {
    // No fault can lie in the first byte, which is text or "<": the earliest is the second.
    {"SecondByte", "<1", Msg::NameMustStartWithLetter, "", 1, 1, 2},
    {"LastByte", "<a>x</a!", Msg::CharExpected, ">", 7, 1, 8},
    {"EndOfInput", "<a>x</a", Msg::CharExpected, ">", 7, 1, 8},
    {"EmptyElementContent", "<a>", Msg::CharExpected, "/", 3, 1, 4},
    {"ElementNotFinished", "<a", Msg::ElementNotFinished, "", 2, 1, 3},
    {"BadCharAfterName", "<a=1>", Msg::BadCharInElementName, "", 2, 1, 3},
    {"LfLines", "<a>\n  <b>\n    <c d='1' e>\n", Msg::CharExpected, "=", 24, 3, 15},
    {"CrLfLines", "<a>\r\n<b>\r\n</a>", Msg::TextExpected, "b", 12, 3, 3},
    {"CrLines", "<a>\r<b>\r</a>", Msg::TextExpected, "b", 10, 3, 3},
    {"MixedLineEnds", "\n\r\n\r<a", Msg::ElementNotFinished, "", 6, 4, 3},
    {"EndAfterCrLf", "<a\r\n", Msg::CharExpected, ">", 4, 2, 1},
    {"EndAfterCr", "<a\r", Msg::CharExpected, ">", 3, 2, 1},
    {"EndAfterLfCr", "<a\n\r", Msg::CharExpected, ">", 4, 3, 1},
    {"ColumnsCountBytes", "<a>\xD0\x96\xC6</b>", Msg::TextExpected, "a", 8, 1, 9},
    // The lead byte 0xE2 is a letter alone: the name ends at 0x98, which blocks that cut the
    // sequence have looked past.
    {"AfterACutSequence", "\r\n<a\xE2\x98\xBA/>", Msg::BadCharInElementName, "", 5, 2, 4},
    {"XmlDeclaration", "<?xml version='1'>", Msg::TextExpected, "?>", 17, 1, 18},
    {"InstructionUnterminated", "<?p d\r\n", Msg::TextExpected, "?>", 7, 2, 1},
    // Attribute values
    {"LessThanInValue", "<a\n  b='x<y'/>", Msg::AttrLessThan, "", 9, 2, 7},
    {"UnknownEntityInValue", "<a b='1\r\n2&bad;'/>", Msg::BadReferenceName, "", 14, 2, 6},
    {"ValueUnterminated", "<a b=\"1\n2", Msg::TextExpected, "\"", 9, 2, 2},
    {"ValueNotQuoted", "<a b=1/>", Msg::StringConstantExpected, "", 5, 1, 6},
    {"ValueMissing", "<a b= ", Msg::AttrValueExpected, "", 6, 1, 7},
    {"EqualsMissing", "<a b 'x'/>", Msg::CharExpected, "=", 5, 1, 6},
    // References in text
    {"HexDigitsMissing", "<a>&#x;</a>", Msg::HexNumberExpected, "", 6, 1, 7},
    {"DecimalDigitsMissing", "<a>&#X41;</a>", Msg::NumberExpected, "", 5, 1, 6},
    {"AmpersandAtEnd", "<a>&", Msg::ReferenceNameExpected, "", 4, 1, 5},
    {"SemicolonMissing", "<a>&amp</a>", Msg::CharExpected, ";", 7, 1, 8},
    {"UnknownEntityInText", "\r\n<a>&LT;</a>", Msg::BadReferenceName, "", 8, 2, 7},
    // Comments, CDATA, document types
    {"CommentStart", "<!-x", Msg::TextExpected, "-", 3, 1, 4},
    {"CommentUnterminated", "<!-- a\nb -", Msg::TextExpected, "-->", 10, 2, 4},
    {"CdataStart", "<a><![cdata[", Msg::TextExpected, "CDATA[", 6, 1, 7},
    {"CdataUnterminated", "<a><![CDATA[x\r\n]]</a>", Msg::TextExpected, "]]>", 21, 2, 7},
    {"DocTypeMisspelt", "\n<!DOCTYPX a>", Msg::TextExpected, "E", 9, 2, 9},
};

// Compares all five properties with non-fatal checks, so a wrong row shows every difference at
// once and the loops go on to the next row.
void ExpectAt(const ParseError& e, const TextErrorCase& c) {
    const std::string expected = c.arg.empty() ? Message(c.id) : Message(c.id, {c.arg});
    EXPECT_STREQ(e.what(), expected.c_str());
    EXPECT_EQ(e.Code(), CodeOf(c.id));
    EXPECT_EQ(e.Offset(), c.offset);
    EXPECT_EQ(e.Line(), c.line);
    EXPECT_EQ(e.Column(), c.column);
}

TEST(ParseError, TextLoadsPointAtTheFault) {
    for (const TextErrorCase& c : kTextErrors) {
        SCOPED_TRACE(c.name);
        // A new document for each row keeps the nodes that a failed load leaves behind out of the
        // next one.
        RefPtr<IXmlDocument> document = NewXmlDocument();
        ExpectAt(CatchParseError([&] { document->LoadXML(c.text); }), c);
    }
}

// Earlier blocks are gone when the error is found; their line ends were counted as they
// went, across every way of splitting a CR LF.
TEST(ParseError, StreamBlocksOfAnySizeGiveTheSamePlace) {
    for (const TextErrorCase& c : kTextErrors) {
        SCOPED_TRACE(c.name);
        for (int32_t blockSize : {1, 2, 3, 5, 7, 64, 4096, 65536}) {
            SCOPED_TRACE(blockSize);
            RefPtr<TXmlDocument> document = NewDocument();
            StringStream stream{std::string(c.text)};
            ExpectAt(CatchParseError([&] {
                         // The source is built inside the lambda so that an error raised while it
                         // is set up would be caught as well.
                         TXmlStmSource source(stream, blockSize);
                         ParseXmlContent(*document->GetChildNodeList(), source,
                                         *document->NameTable(), false);
                     }),
                     c);
        }
    }
}

// Load(stream) counts from the position the stream had, not from its start; a stream of
// unknown size, read in pieces of a few bytes, too.
TEST(ParseError, StreamLoadsCountFromTheStreamPosition) {
    const std::string before = "<ignored>\r\n\r\n<x a='1'>\n";
    for (const TextErrorCase& c : kTextErrors) {
        SCOPED_TRACE(c.name);
        StringStream stream(before + std::string(c.text));
        stream.SetPosition(static_cast<int64_t>(before.size()));
        // Both loads below use this one document, so the second also shows that a failed load
        // leaves nothing that shifts the next one's places.
        RefPtr<IXmlDocument> document = NewXmlDocument();
        ExpectAt(CatchParseError([&] { document->Load(stream); }), c);
        TrickleStream pipe(before + std::string(c.text));
        pipe.Skip(static_cast<int64_t>(before.size()));
        ExpectAt(CatchParseError([&] { document->Load(pipe); }), c);
    }
}

TEST(ParseError, LongInputsAcrossBlocks) {
    // The line breaks lie in earlier 64 KiB blocks; the last line is longer than a block.
    std::string text = "<root>\r\n";
    for (int i = 0; i < 20000; ++i)
        text += "\t<item n=\"" + std::to_string(i) + "\"/>\r\n";
    const int64_t lastLine = 20000 + 2;
    text += std::string(70000, ' ') + "<item n=\"1\"\r\n";
    // Taken while the final LF is still there, so it is the end of the full text; the shorter text
    // ends at offset - 1.
    const int64_t offset = static_cast<int64_t>(text.size());
    text.pop_back(); // the LF: the input then ends on a CR
    // A CR at the very end already closes its line, so the place is column 1 of the next line
    // although no LF has followed.
    const TextErrorCase crAtEnd{"", "", Msg::CharExpected, ">", offset - 1, lastLine + 1, 1};
    RefPtr<IXmlDocument> document = NewXmlDocument();
    ExpectAt(CatchParseError([&] { document->LoadXML(text); }), crAtEnd);
    StringStream stream(text);
    ExpectAt(CatchParseError([&] { document->Load(stream); }), crAtEnd);

    // With the LF back, the pair must still count as one line end: the offset grows by one while
    // line and column stay the same.
    text += '\n';
    const TextErrorCase atEnd{"", "", Msg::CharExpected, ">", offset, lastLine + 1, 1};
    ExpectAt(CatchParseError([&] { document->LoadXML(text); }), atEnd);
    StringStream lfStream(text);
    ExpectAt(CatchParseError([&] { document->Load(lfStream); }), atEnd);

    // A line of 70000 blanks before the error: the column runs over the block boundary.
    const std::string wide = "<a>\n" + std::string(70000, ' ') + "</b>";
    const TextErrorCase inWideLine{"", "", Msg::TextExpected, "a", 70006, 2, 70003};
    StringStream wideStream(wide);
    ExpectAt(CatchParseError([&] { document->Load(wideStream); }), inWideLine);
}

TEST(ParseError, NestingBoundPointsAtTheNameBeyondIt) {
    std::string text;
    // The "<=" is meant: it writes 4097 start tags, one more than the bound allows.
    for (int32_t i = 0; i <= 4096; ++i)
        text += "<a>";
    // The 4096 allowed tags take 3 bytes each, so the next "<" is at offset 12288 and its name at
    // 12289, column 12290.
    const TextErrorCase c{"", "", Msg::NestingTooDeep, "4096", 4096 * 3 + 1, 1, 4096 * 3 + 2};
    RefPtr<IXmlDocument> document = NewXmlDocument();
    ExpectAt(CatchParseError([&] { document->LoadXML(text); }), c);
}

// A stream that claims more bytes than it holds.
class ShortStream final : public Stream {
public:
    explicit ShortStream(std::string data) : inner_(std::move(data)) {}
    int64_t Read(void* buffer, int64_t count) override { return inner_.Read(buffer, count); }
    int64_t Write(const void* buffer, int64_t count) override {
        return inner_.Write(buffer, count);
    }
    int64_t Seek(int64_t offset, SeekOrigin origin) override { return inner_.Seek(offset, origin); }
    // A reader that goes by this size asks for bytes that Read can't deliver, which is how the
    // test brings about a read error.
    int64_t GetSize() override { return inner_.GetSize() + 100; }

private:
    StringStream inner_;
};

TEST(ParseError, StreamFailuresStayPlainExceptions) {
    // The stream holds 7 bytes but reports 107. With blocks of 4 the first one, "<a><", is full
    // and the data runs out within the second.
    ShortStream stream("<a><b/>");
    RefPtr<TXmlDocument> document = NewDocument();
    try {
        TXmlStmSource source(stream, 4);
        ParseXmlContent(*document->GetChildNodeList(), source, *document->NameTable(), false);
        ADD_FAILURE() << "nothing raised";
    } catch (const Exception& e) {
        // The handler for Exception would accept a ParseError too, so the dynamic type has to be
        // checked to tell a stream failure from a fault in the text.
        EXPECT_EQ(dynamic_cast<const ParseError*>(&e), nullptr);
        EXPECT_EQ(e.Code(), ErrorCode::StreamReadError);
        EXPECT_EQ(e.Describe(), "Stream read error");
    }
}

TEST(ParseError, DescribesTheLineAndColumn) {
    RefPtr<IXmlDocument> document = NewXmlDocument();
    const ParseError e = CatchParseError([&] { document->LoadXML("<a>\n\n\n  <b x='1' y>"); });
    EXPECT_EQ(e.Describe(), "line 4, column 13: " + Message(Msg::CharExpected, {"="}));
    EXPECT_EQ(DescribeError(e), e.Describe());
}

// --- binary images ----------------------------------------------------------------------

// An element a with the attribute b = "c" in a table of the special names, a and b: 129
// bytes, laid out as below.
std::string GoldenImage() {
    // The image includes the name table, so its bytes depend on the bucket count and on the names
    // entered. Another count or document here would move the offsets that kImageErrors relies on.
    RefPtr<TXmlNameTable> table = MakeRef<TXmlNameTable>(TXmlNameTable::kDefaultBucketCount);
    RefPtr<IXmlDocument> document = NewXmlDocument("", "", "", table.get());
    document->LoadXML("<a b='c'/>");
    return document->GetBinaryImage();
}

struct ImageErrorCase {
    const char* name;
    // Works in place on a copy of the golden image, and may change its length as well as its
    // bytes.
    std::function<void(std::string&)> damage;
    Msg id;
    // Where the reader must report the fault, counted in the damaged image. It needn't be the byte
    // that was changed: altering byte 45 is reported at 40, where the reader finds the names
    // wrong.
    int64_t offset;
};

// Replacements by a zero byte pass the length 1 explicitly, because "\x00" read as a C string
// would be empty and would only delete bytes.
const ImageErrorCase kImageErrors[] = {
    {"BadRecordType", [](std::string& b) { b[119] = 2; }, Msg::BinaryReadBadNodeType, 119},
    {"BadElementNameId", [](std::string& b) { b[120] = 7; }, Msg::BinaryBadNameId, 120},
    {"BadAttributeNameId", [](std::string& b) { b[123] = 0x7F; }, Msg::BinaryBadNameId, 123},
    {"BadValueType", [](std::string& b) { b[124] = 0x0C; }, Msg::ValueReadBadType, 124},
    {"StringLongerThanImage", [](std::string& b) { b.resize(127); }, Msg::DataReadError, 126},
    {"EndsInsideATypeCode", [](std::string& b) { b.resize(125); }, Msg::DataReadError, 125},
    {"ChildCountBeyondImage", [](std::string& b) { b[118] = 0x7F; }, Msg::DataReadError, 118},
    {"NegativeAttributeCount", [](std::string& b) { b.replace(122, 1, "\xFF\xFF\xFF\xFF\xFF"); },
     Msg::BinaryBadLength, 122},
    {"SpecialNameChanged", [](std::string& b) { b[45] = 'C'; }, Msg::BinaryBadNameTable, 40},
    {"TooFewNames", [](std::string& b) { b[18] = 4; }, Msg::BinaryBadNameTable, 18},
    {"NoBuckets", [](std::string& b) { b.replace(67, 2, "\x00", 1); }, Msg::BinaryBadNameTable, 67},
    {"BucketIdOutOfRange", [](std::string& b) { b[72] = 9; }, Msg::BinaryBadNameId, 72},
    {"HeaderCut", [](std::string& b) { b.resize(16); }, Msg::DataReadError, 14},
    {"IdInTheWrongBucket", [](std::string& b) { b[72] = 6; }, Msg::BinaryBadNameTable, 72},
    // Bucket 97 lists nothing: a is found missing where the section ends.
    {"NameUnlisted", [](std::string& b) { b.replace(71, 5, "\x00", 1); }, Msg::BinaryBadNameTable,
     113},
};

TEST(ParseError, BinaryLoadsPointAtTheFieldAtFault) {
    const std::string golden = GoldenImage();
    // A fatal check, since the offsets in the table mean nothing once the image has another size
    // or layout.
    ASSERT_EQ(golden.size(), 129u);
    ASSERT_EQ(golden.substr(119, 3), std::string("\x01\x05\x00", 3));
    // Holds 21 bytes, so an offset counted from the start of the stream would be 21 too high.
    const std::string before = "text before the image";
    for (const ImageErrorCase& c : kImageErrors) {
        SCOPED_TRACE(c.name);
        std::string image = golden;
        c.damage(image);
        RefPtr<IXmlDocument> document = NewXmlDocument();
        // All three loads run while the list is built, before the first check, and their errors
        // are kept as copies. The trace names the row but not the route, so a failure here may
        // come from any of the three.
        for (const ParseError& e :
             {CatchParseError([&] { document->LoadXML(image); }), CatchParseError([&] {
                  StringStream stream(before + image);
                  stream.SetPosition(static_cast<int64_t>(before.size()));
                  document->Load(stream);
              }),
              CatchParseError([&] {
                  TrickleStream pipe(before + image);
                  pipe.Skip(static_cast<int64_t>(before.size()));
                  document->Load(pipe);
              })}) {
            EXPECT_STREQ(e.what(), Message(c.id).c_str());
            EXPECT_EQ(e.Code(), CodeOf(c.id));
            EXPECT_EQ(e.Offset(), c.offset);
            EXPECT_EQ(e.Line(), 0);
            EXPECT_EQ(e.Describe(), "offset " + std::to_string(c.offset) + ": " + e.what());
        }
    }
}

TEST(ParseError, ShortImagesEndAtTheirStart) {
    RefPtr<IXmlDocument> document = NewXmlDocument();
    // LoadBinaryXML is called directly because it takes the input as an image whatever its bytes
    // are. Three bytes are too few for one, and the error points at offset 0, not at the end of
    // the input.
    EXPECT_EQ(CatchParseError([&] { document->LoadBinaryXML("abc"); }).Offset(), 0);
}

} // namespace
} // namespace lattica
