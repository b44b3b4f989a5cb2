/*
 * Tests saving and loading of whole documents as binary images, from exact reference bytes to
 * images broken on purpose. Well-formed trees are saved with options 0 and 1, loaded from a
 * string, stream or file, and compared by XML text or by saving them again. Malformed images are
 * put together field by field: Image supplies the header, Names, NamesThen or Section the name
 * table, and the case writes the rest. After a failed load the document is used further, because
 * the loader has to leave it in a state that can be read, written and freed. Name IDs run through
 * it all: the five special names have 0 to 4, a document's own names follow from 5.
 */
#include "lattica/binary/BinaryFormat.h"

#include "lattica/Lattica.h"
#include "lattica/binary/BinStreams.h"
#include "lattica/nodes/Document.h"
#include "lattica/nodes/Element.h"
#include "lattica/nodes/NameTable.h"
#include "lattica/platform/Streams.h"
#include "lattica/text/Parser.h"
#include "lattica/values/Messages.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace lattica {
namespace {

using testing::StrEq;
using testing::ThrowsMessage;

std::string Message(Msg id) {
    return std::string(MessageText(id));
}

auto Raises(Msg id) {
    return ThrowsMessage<Exception>(StrEq(Message(id)));
}

std::string ReadFixture(const std::string& name) {
    std::ifstream in(std::string(LATTICA_TEST_DATA_DIR) + "/binary/" + name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Gives the document a name table of its own, so that IDs depend on nothing but the names this
// document uses. In a table shared with other tests the first new name would not reliably get ID
// 5, and the exact images would differ. The local reference to the table ends on return; from then
// on the document keeps it alive.
RefPtr<IXmlDocument> NewOwnDocument() {
    RefPtr<TXmlNameTable> table = MakeRef<TXmlNameTable>(TXmlNameTable::kDefaultBucketCount);
    return NewXmlDocument("", "1.0", "", table.get());
}

// Returns a borrowed pointer, good for as long as the caller's reference keeps the document alive.
TXmlDocument* DocOf(const RefPtr<IXmlDocument>& doc) {
    return static_cast<TXmlDocument*>(NodeOf(doc.get()));
}

TXmlNameTable* TableOf(const RefPtr<IXmlDocument>& doc) {
    return DocOf(doc)->NameTable();
}

// Saves through a stream with a chosen options word; GetBinaryImage takes no options and writes
// the same bytes as options 0.
std::string SavedTo(IXmlDocument& doc, int32_t options) {
    StringStream stream;
    doc.SaveBinary(stream, options);
    return stream.TakeDataString();
}

// The document of the format's reference image: element a with attribute b = "c".
RefPtr<IXmlDocument> ReferenceDocument() {
    RefPtr<IXmlDocument> doc = NewOwnDocument();
    doc->AppendNewElement("a")->SetAttribute("b", "c");
    return doc;
}

// A document with every kind of node and value the format stores.
RefPtr<IXmlDocument> RichDocument() {
    RefPtr<IXmlDocument> doc = NewOwnDocument();
    // The string is raw windows-1251, so C0 E1 E2 are three letters in one byte each. Parsing
    // supplies the node kinds, and the calls below add typed values that XML text alone would
    // yield as plain strings.
    doc->LoadXML("<?xml version=\"1.0\" encoding=\"windows-1251\"?>\r\n"
                 "<!-- top -->\r\n"
                 "<root id=\"7\" name=\"\xC0\xE1\xE2\">\r\n"
                 "  <item>text &amp; more</item>\r\n"
                 "  <![CDATA[raw <data>]]>\r\n"
                 "  <?target some data?>\r\n"
                 "  <empty/>\r\n"
                 "  <mixed>a<b>c</b>d</mixed>\r\n"
                 "</root>\r\n");
    RefPtr<IXmlElement> root = doc->GetDocumentElement();
    root->SetVariantAttribute("int", Variant(-5));
    root->SetVariantAttribute("dbl", Variant(2.5));
    root->SetVariantAttribute("date", Variant::Date(45000.25));
    root->SetVariantAttribute("flag", Variant(true));
    root->SetVariantAttribute("wide", Variant(std::u16string_view(u"\u0416x")));
    root->SetVariantAttribute("bytes", Variant::ByteArray("\x00\xFF", 2));
    root->SetVariantAttribute("null", Variant::Null());
    // An element without children can carry a typed value itself, and so can a text node; the last
    // line puts an attribute on the document node, whose record has an attribute list too.
    root->AppendNewElement("n")->SetTypedValue(Variant::Int64(1));
    root->AppendNewText("")->SetTypedValue(Variant(42));
    doc->SetVariantAttribute("docAttr", Variant("on the document"));
    return doc;
}

// --- The reference image ----------------------------------------------------------------

TEST(BinaryFormat, WritesReferenceImage) {
    RefPtr<IXmlDocument> doc = ReferenceDocument();
    const std::string image = doc->GetBinaryImage();
    // 18 bytes of header, 49 for the count and the seven names, 50 for the buckets and 12 for the
    // records: two for the document and ten for the element with its attribute.
    EXPECT_EQ(image.size(), 129u);
    EXPECT_EQ(image, ReadFixture("two-names.bin"));
    EXPECT_EQ(SavedTo(*doc, 0), image);
    EXPECT_EQ(SavedTo(*doc, 1), ReadFixture("two-names-utf16.bin"));
}

TEST(BinaryFormat, ReadsReferenceImages) {
    const std::string expectedXml = ReferenceDocument()->GetXml();
    for (const char* name : {"two-names.bin", "two-names-utf16.bin"}) {
        SCOPED_TRACE(name);
        const std::string image = ReadFixture(name);
        RefPtr<IXmlDocument> doc = NewXmlDocument();
        doc->LoadBinaryXML(image);
        EXPECT_EQ(doc->GetXml(), expectedXml);
        // The table is fetched after the load, because loading an image gives the document a table
        // other than the shared default one.
        TXmlNameTable* table = TableOf(doc);
        EXPECT_NE(table, DefaultNameTable->GetObject());
        // Five special names plus "a" and "b", which makes "b" ID 6 and the next new name ID 7.
        EXPECT_EQ(table->NameCount(), 7);
        EXPECT_EQ(table->BucketCount(), 4096);
        EXPECT_EQ(table->FindNameID("b"), 6);
        // The loaded table still interns: its buckets are those of the image.
        EXPECT_EQ(table->GetNameID("#document"), kDocumentNameID);
        EXPECT_EQ(table->GetNameID("new"), 7);
    }
}

// --- Round trips --------------------------------------------------------------------------

TEST(BinaryFormat, RoundTripsEveryKindWithBothOptions) {
    RefPtr<IXmlDocument> source = RichDocument();
    const std::string xml = source->GetXml();
    const std::string image = source->GetBinaryImage();
    for (int32_t options : {0, 1}) {
        SCOPED_TRACE(options);
        const std::string saved = SavedTo(*source, options);
        if (options == 0) {
            EXPECT_EQ(saved, image);
        }

        RefPtr<IXmlDocument> fromString = NewXmlDocument();
        // LoadXML is handed a binary image here: the text entry point has to recognise the
        // signature and take the binary path.
        fromString->LoadXML(saved);
        EXPECT_EQ(fromString->GetXml(), xml);
        EXPECT_EQ(fromString->GetAttribute("docAttr", ""), "on the document");
        // The image of the loaded document is the same image: table and tree came back whole.
        EXPECT_EQ(SavedTo(*fromString, options), saved);

        StringStream stream(saved);
        RefPtr<IXmlDocument> fromStream = NewXmlDocument();
        fromStream->Load(stream);
        // GetBinaryImage writes with options 0, so the result equals the first image even when the
        // stream held 16-bit strings.
        EXPECT_EQ(fromStream->GetBinaryImage(), image);
        RefPtr<IXmlElement> root = fromStream->GetDocumentElement();
        ASSERT_TRUE(root);
        EXPECT_EQ(root->GetAttributeType("wide"), kVarOleStr);
        EXPECT_EQ(root->GetAttributeType("bytes"), kVarByteArray);
        EXPECT_EQ(root->GetAttributeType("null"), kVarNull);
        EXPECT_EQ(root->GetIntAttribute("int", 0), -5);
    }
}

TEST(BinaryFormat, StoredValueOnlyWithoutChildren) {
    RefPtr<IXmlDocument> doc = NewOwnDocument();
    RefPtr<IXmlElement> root = doc->AppendNewElement("root");
    root->AppendNewElement("five")->SetTypedValue(Variant(5));
    RefPtr<IXmlElement> parent = root->AppendNewElement("parent");
    parent->AppendNewElement("child");
    // Sets the value on the node object directly, which leaves the element with both a value and a
    // child. The image keeps the child and drops the 7, so the element loads with an empty value.
    static_cast<TXmlElement*>(NodeOf(parent.get()))->SetValue(Variant(7));

    RefPtr<IXmlDocument> loaded = NewXmlDocument();
    loaded->LoadBinaryXML(doc->GetBinaryImage());
    RefPtr<IXmlNode> five = loaded->GetDocumentElement()->SelectSingleNode("five");
    ASSERT_TRUE(five);
    EXPECT_EQ(five->GetDataType(), kVarInteger);
    // The number stays a typed value on the element and does not turn into a child text node.
    EXPECT_EQ(five->GetChildNodes()->GetCount(), 0);
    RefPtr<IXmlNode> loadedParent = loaded->GetDocumentElement()->SelectSingleNode("parent");
    ASSERT_TRUE(loadedParent);
    EXPECT_TRUE(static_cast<TXmlElement*>(NodeOf(loadedParent.get()))->Value().IsEmpty());
    EXPECT_EQ(loadedParent->GetChildNodes()->GetCount(), 1);
}

TEST(BinaryFormat, FilesRoundTrip) {
    RefPtr<IXmlDocument> source = RichDocument();
    const std::string path = testing::TempDir() + "/lattica-binary-roundtrip.bin";
    // Both turns use the same path, so the second save also has to replace the file left by the
    // first.
    for (int32_t options : {0, 1}) {
        source->SaveBinary(path, options);
        RefPtr<IXmlDocument> loaded = NewXmlDocument();
        loaded->Load(path);
        EXPECT_EQ(loaded->GetXml(), source->GetXml());
    }
    std::filesystem::remove(path);
}

// Strings and values of every length up to 300 bytes (one- and two-byte length forms, inline
// and heap strings) in every place, in an image of several 64 KiB blocks, so that records
// cross a stream reader's block ends at many different points.
TEST(BinaryFormat, ValuesOfEveryLengthAcrossBlockEnds) {
    RefPtr<IXmlDocument> source = NewOwnDocument();
    for (int round = 0; round < 4; ++round) {
        for (int32_t n = 0; n <= 300; ++n) {
            const std::string text(static_cast<size_t>(n), static_cast<char>('a' + n % 26));
            RefPtr<IXmlElement> e = source->AppendNewElement("e");
            e->SetAttribute("v", text);
            e->SetTypedValue(Variant(n));
            // The added letter keeps this text from being empty when n is 0; text lengths
            // therefore run from 1 to 301.
            source->AppendNewText(text + "t");
            source->AppendNewComment(text);
            source->AppendNewCDATASection(text);
            source->AppendNewProcessingInstruction("p", text);
            RefPtr<IXmlElement> f = source->AppendNewElement("f");
            f->AppendNewText(text + "u");
            f->SetAttribute("w", text + "x");
        }
    }
    const std::string xml = source->GetXml();
    for (int32_t options : {0, 1}) {
        SCOPED_TRACE(options);
        const std::string image = SavedTo(*source, options);
        // Guards the test itself: with an image of four blocks or fewer, the records would meet
        // fewer block ends than intended.
        ASSERT_GT(image.size(), size_t{4} * kBinBufferSize);
        RefPtr<IXmlDocument> fromImage = NewXmlDocument();
        fromImage->LoadBinaryXML(image);
        EXPECT_EQ(fromImage->GetXml(), xml);
        StringStream stream(image);
        RefPtr<IXmlDocument> fromStream = NewXmlDocument();
        fromStream->Load(stream);
        EXPECT_EQ(fromStream->GetXml(), xml);
        EXPECT_EQ(fromStream->GetBinaryImage(), source->GetBinaryImage());
    }
}

TEST(BinaryFormat, StreamImageEndsWhereItsRecordsEnd) {
    const std::string image = ReferenceDocument()->GetBinaryImage();
    // What follows the image looks like XML on purpose: the loader must stop after the last record
    // it expects and must not go on to parse the rest.
    StringStream stream(image + "<not><part of=\"it\"/></not>");
    RefPtr<IXmlDocument> doc = NewXmlDocument();
    doc->Load(stream);
    EXPECT_EQ(doc->GetXml(), ReferenceDocument()->GetXml());
    // The position is at least the image size and not exactly equal, because a stream reader takes
    // whole blocks and may have read beyond the last record.
    EXPECT_GE(stream.GetPosition(), static_cast<int64_t>(image.size()));
}

TEST(BinaryFormat, StreamWithSignatureOnlyAndIncompleteOptions) {
    // Fifteen bytes are a full signature and one byte of the options word: enough to choose the
    // binary path, too few to read the header. The document still ends up with a table of its own
    // and not the shared one.
    StringStream fifteen(std::string(BinaryXmlSignature) + "x");
    RefPtr<IXmlDocument> doc = NewXmlDocument();
    EXPECT_THAT([&] { doc->Load(fifteen); }, Raises(Msg::DataReadError));
    TXmlNameTable* table = TableOf(doc);
    EXPECT_NE(table, DefaultNameTable->GetObject());

    const std::string short17 = std::string(BinaryXmlSignature) + "abc";
    EXPECT_THAT([&] { doc->LoadBinaryXML(short17); }, Raises(Msg::DataReadError));
}

TEST(BinaryFormat, SignatureTest) {
    EXPECT_TRUE(IsBinaryXml(BinaryXmlSignature));
    EXPECT_TRUE(IsBinaryXml(std::string(BinaryXmlSignature) + "anything"));
    EXPECT_FALSE(IsBinaryXml(BinaryXmlSignature.substr(0, 13)));
    // This text has 14 characters like the signature, so the content must be compared and not just
    // the length.
    EXPECT_FALSE(IsBinaryXml("< BINARY-XML >"));
    EXPECT_FALSE(IsBinaryXml(""));
}

TEST(BinaryFormat, WritingUnknownNodeKindFails) {
    // A document inserted under an element is a child of a kind the format cannot store.
    RefPtr<IXmlDocument> doc = NewOwnDocument();
    RefPtr<IXmlElement> root = doc->AppendNewElement("root");
    RefPtr<IXmlDocument> inner = NewOwnDocument();
    // The test needs a document as a child. Where the tree refuses to take one, the state cannot
    // arise and the test is skipped.
    try {
        root->AppendChild(inner.get());
    } catch (const Exception&) {
        GTEST_SKIP() << "documents cannot be children";
    }
    EXPECT_THAT([&] { doc->GetBinaryImage(); }, Raises(Msg::BinaryWriteBadNodeType));
}

TEST(BinaryFormat, StoredImagesReloadToThemselves) {
    // Every value type, all node kinds, a 16-bit variant; written by an earlier build.
    for (const auto& [name, options] : {std::pair{"rich.bin", 0}, std::pair{"rich-utf16.bin", 1}}) {
        SCOPED_TRACE(name);
        const std::string image = ReadFixture(name);
        RefPtr<IXmlDocument> doc = NewXmlDocument();
        // Goes through the file path overload of Load, while the comparison below uses the bytes
        // read independently by ReadFixture.
        doc->Load(std::string(LATTICA_TEST_DATA_DIR) + "/binary/" + name);
        EXPECT_EQ(SavedTo(*doc, options), image);
        RefPtr<IXmlElement> root = doc->GetDocumentElement();
        ASSERT_TRUE(root);
        EXPECT_EQ(root->GetAttributeType("lw"), kVarLongWord);
        // 4000000000 lies above INT32_MAX, so the value comes back right only if it is read as
        // unsigned and widened to 64 bits.
        EXPECT_EQ(root->GetVariantAttribute("lw", Variant()).ToInt64(), 4000000000);
        EXPECT_EQ(root->GetAttributeType("cur"), kVarCurrency);
        EXPECT_EQ(root->GetAttribute("long", ""), std::string(300, 'L'));
        EXPECT_EQ(root->GetAttribute("name", ""), "\xC0\xE1\xE2");
    }
}

// Golden images and the inputs that once broke the loader (fuzzing crash reproducers) either
// load or raise the library's error.
TEST(BinaryFormat, FixturesLoadOrRaise) {
    for (const auto& entry :
         std::filesystem::directory_iterator(std::string(LATTICA_TEST_DATA_DIR) + "/binary")) {
        SCOPED_TRACE(entry.path().string());
        const std::string image = ReadFixture(entry.path().filename().string());
        RefPtr<IXmlDocument> doc = NewXmlDocument();
        // Only the library's own exception is accepted; an exception of another type leaves the
        // test body and fails it.
        try {
            doc->LoadBinaryXML(image);
        } catch (const Exception&) {
        }
        std::string again;
        // Holds after a failed load as well: whatever part was read must save, and that image must
        // load without an error and save to the same bytes.
        ASSERT_NO_THROW(again = doc->GetBinaryImage());
        RefPtr<IXmlDocument> copy = NewXmlDocument();
        copy->LoadBinaryXML(again);
        EXPECT_EQ(copy->GetBinaryImage(), again);
    }
}

TEST(BinaryFormat, WritesOnlyNameIdsOfTheTable) {
    // IDs are stored without a test against the table; an image must not carry one it lacks.
    RefPtr<IXmlDocument> doc = NewOwnDocument();
    // The table holds the five special names, so ID 500 names nothing. Saving must refuse it,
    // since the loader would reject the image for an ID outside the table.
    RefPtr<IXmlElement> stray = doc->CreateElement(500);
    doc->AppendChild(stray.get());
    EXPECT_THAT([&] { doc->GetBinaryImage(); }, ThrowsMessage<Exception>(StrEq(FormatMessage(
                                                    MessageText(Msg::NameIdOutOfRange), {"500"}))));
    // Any negative ID is the empty name.
    NodeOf(stray.get())->SetNodeNameID(-7);
    RefPtr<IXmlDocument> loaded = NewXmlDocument();
    loaded->LoadBinaryXML(doc->GetBinaryImage());
    EXPECT_EQ(loaded->GetChildNodes()->GetItem(0)->GetNodeNameID(), -1);
}

// --- Malformed images ---------------------------------------------------------------------

// An image: the header, then what body writes.
std::string Image(const std::function<void(TBinXmlWriter&)>& body, int32_t options = 0) {
    TStrXmlWriter writer(options, kBinBufferSize);
    body(writer);
    writer.Flush();
    return writer.TakeOutput();
}

// A valid name table section: the five special names, then "a" (5) and "b" (6).
void Names(TBinXmlWriter& w) {
    RefPtr<TXmlNameTable> table = MakeRef<TXmlNameTable>(TXmlNameTable::kDefaultBucketCount);
    table->GetNameID("a");
    table->GetNameID("b");
    SaveNameTable(w, *table);
}

// The names section with its specials and the given bucket part written by buckets.
void NamesThen(TBinXmlWriter& w, const std::function<void(TBinXmlWriter&)>& buckets) {
    WriteCompactInt(w, 6);
    for (const char* name : {"#text", "#cdata-section", "#comment", "#document", "xml", "a"})
        WriteString(w, name);
    buckets(w);
}

void Ints(TBinXmlWriter& w, std::initializer_list<int32_t> values) {
    for (int32_t v : values)
        WriteCompactInt(w, v);
}

using BucketMap = std::map<int32_t, std::vector<int32_t>>;

// A names section: the specials, then names, each ID in the bucket its name hashes to, as
// edit leaves the buckets.
void Section(TBinXmlWriter& w, const std::vector<std::string>& names, int32_t bucketCount,
             const std::function<void(BucketMap&)>& edit) {
    // The special names come first because their IDs are fixed positions: "xml" has to be 4, and
    // the caller's first name becomes 5.
    std::vector<std::string> all = {"#text", "#cdata-section", "#comment", "#document", "xml"};
    all.insert(all.end(), names.begin(), names.end());
    BucketMap buckets;
    // IDs are added in ascending order, so within a bucket the last entry is the highest ID; one
    // case below relies on that when it removes "xml" with pop_back.
    for (int32_t id = 0; id < int32_t(all.size()); ++id)
        buckets[int32_t(TXmlNameTable::HashName(all[size_t(id)]) % uint32_t(bucketCount))]
            .push_back(id);
    if (edit)
        edit(buckets);
    WriteCompactInt(w, int32_t(all.size()));
    for (const std::string& name : all)
        WriteString(w, name);
    // The bucket part is the bucket count, the number of listed buckets, then for each of them its
    // number, its ID count and the IDs. These IDs are plain 4-byte integers, while the other
    // numbers are compact.
    Ints(w, {bucketCount, int32_t(buckets.size())});
    for (const auto& [number, ids] : buckets) {
        Ints(w, {number, int32_t(ids.size())});
        for (int32_t id : ids)
            WriteInt32LE(w, id);
    }
    Ints(w, {0, 0}); // the document: no attributes, no children
}

// Must use the same formula as Section; otherwise an edit would change a bucket other than the one
// that holds the name.
int32_t BucketOf(std::string_view name, int32_t bucketCount = TXmlNameTable::kDefaultBucketCount) {
    return int32_t(TXmlNameTable::HashName(name) % uint32_t(bucketCount));
}

struct MalformedCase {
    const char* name;
    std::function<void(TBinXmlWriter&)> body;
    Msg msg;
};

// The layout the cases break: the document record is an attribute count, the attributes, a child
// count and the children. An attribute is a name ID and a typed value. An element is its type
// byte, name ID, typed value, attributes and children; a processing instruction has a target ID
// and a string in place of ID and value. A text record is its type and a value, a comment its type
// and a string.
std::vector<MalformedCase> MalformedCases() {
    auto withNames = [](const std::function<void(TBinXmlWriter&)>& rest) {
        // Captures rest by value, because the returned function runs long after the argument has
        // gone.
        return [rest](TBinXmlWriter& w) {
            Names(w);
            rest(w);
        };
    };
    // Stops after the empty value, so the element's attribute count is missing.
    auto root = [](TBinXmlWriter& w) { // document: no attributes, one child: element a
        Ints(w, {0, 1});
        w.PutByte(kElementNode);
        Ints(w, {5});
        w.PutByte(0);
    };
    return {
        {"NoNames",
         [](TBinXmlWriter& w) {
             // Zero names, one bucket, no listed buckets and an empty document record: complete in
             // form, and refused because the special names are missing.
             Ints(w, {0, 1, 0, 0, 0});
         },
         Msg::BinaryBadNameTable},
        {"FourNames",
         [](TBinXmlWriter& w) {
             Ints(w, {4});
             for (const char* name : {"#text", "#cdata-section", "#comment", "#document"})
                 WriteString(w, name);
             Ints(w, {1, 0, 0, 0});
         },
         Msg::BinaryBadNameTable},
        {"WrongSpecialName",
         [](TBinXmlWriter& w) {
             // The fifth name differs from "xml" just in case, so the special names must match
             // exactly.
             Ints(w, {5});
             for (const char* name : {"#text", "#cdata-section", "#comment", "#document", "XML"})
                 WriteString(w, name);
             Ints(w, {1, 0, 0, 0});
         },
         Msg::BinaryBadNameTable},
        {"NegativeNameCount", [](TBinXmlWriter& w) { Ints(w, {-1}); }, Msg::BinaryBadLength},
        {"HugeNameCount", [](TBinXmlWriter& w) { Ints(w, {1 << 30}); }, Msg::DataReadError},
        {"NegativeNameLength",
         [](TBinXmlWriter& w) {
             Ints(w, {5, -3});
         },
         Msg::BinaryBadLength},
        {"ZeroBuckets",
         [](TBinXmlWriter& w) { NamesThen(w, [](TBinXmlWriter& b) {
                                    // A name's bucket is its hash modulo the bucket count, so a
                                    // count of zero would mean a division by zero.
                                    Ints(b, {0, 0});
                                }); },
         Msg::BinaryBadNameTable},
        {"NegativeBuckets",
         [](TBinXmlWriter& w) { NamesThen(w, [](TBinXmlWriter& b) {
                                    Ints(b, {-4096, 0});
                                }); },
         Msg::BinaryBadNameTable},
        {"TooManyBuckets",
         [](TBinXmlWriter& w) {
             // One above the limit, so an accepted count stays bounded even though empty buckets
             // take no room in the image.
             NamesThen(w, [](TBinXmlWriter& b) { Ints(b, {kMaxBinaryBucketCount + 1, 0}); });
         },
         Msg::BinaryBadNameTable},
        {"BucketNumberAtCount",
         [](TBinXmlWriter& w) {
             NamesThen(w, [](TBinXmlWriter& b) {
                 // With 16 buckets the numbers run from 0 to 15, which makes 16 the first one
                 // outside.
                 Ints(b, {16, 1, 16, 1});
                 WriteInt32LE(b, 5);
             });
         },
         Msg::BinaryBadNameTable},
        {"NegativeBucketNumber",
         [](TBinXmlWriter& w) {
             NamesThen(w, [](TBinXmlWriter& b) {
                 Ints(b, {16, 1, -1, 1});
                 WriteInt32LE(b, 5);
             });
         },
         Msg::BinaryBadNameTable},
        {"BucketIdAtNameCount",
         [](TBinXmlWriter& w) {
             NamesThen(w, [](TBinXmlWriter& b) {
                 Ints(b, {16, 1, 3, 1});
                 // ID 6 is one past the last of the six names.
                 WriteInt32LE(b, 6);
             });
         },
         Msg::BinaryBadNameId},
        {"BucketIdMinusOne",
         [](TBinXmlWriter& w) {
             NamesThen(w, [](TBinXmlWriter& b) {
                 Ints(b, {16, 1, 3, 1});
                 // -1 is allowed as a node or attribute name, where it means the empty name, but a
                 // bucket has to list real names.
                 WriteInt32LE(b, -1);
             });
         },
         Msg::BinaryBadNameId},
        {"NegativeIdCount",
         [](TBinXmlWriter& w) { NamesThen(w, [](TBinXmlWriter& b) {
                                    Ints(b, {16, 1, 3, -2});
                                }); },
         Msg::BinaryBadLength},
        {"HugeIdCount",
         [](TBinXmlWriter& w) {
             // 2^29 IDs of four bytes each are 2^31 bytes, one more than INT32_MAX, so the check
             // against the bytes left must not wrap in 32 bits.
             NamesThen(w, [](TBinXmlWriter& b) { Ints(b, {16, 1, 3, 1 << 29}); });
         },
         Msg::DataReadError},
        {"HugeBucketEntryCount",
         [](TBinXmlWriter& w) { NamesThen(w, [](TBinXmlWriter& b) {
                                    Ints(b, {16, 1 << 28});
                                }); },
         Msg::DataReadError},
        {"NoDocumentRecord", withNames([](TBinXmlWriter&) {}), Msg::DataReadError},
        {"NegativeAttributeCount", withNames([](TBinXmlWriter& w) { Ints(w, {-1}); }),
         Msg::BinaryBadLength},
        {"HugeAttributeCount", withNames([](TBinXmlWriter& w) { Ints(w, {1 << 24}); }),
         Msg::DataReadError},
        {"AttributeNameIdAtCount", withNames([](TBinXmlWriter& w) {
             // One attribute with name ID 7, the first ID outside the table from Names. With 6 it
             // would be "b".
             Ints(w, {1, 7, 0, 0});
         }),
         Msg::BinaryBadNameId},
        {"AttributeNameIdBelowMinusOne", withNames([](TBinXmlWriter& w) {
             Ints(w, {1, -2, 0, 0});
         }),
         Msg::BinaryBadNameId},
        {"AttributeValueBadType", withNames([](TBinXmlWriter& w) {
             // The name ID 5 is good, so the error has to come from the value's type code 9.
             Ints(w, {1, 5, 9, 0});
         }),
         Msg::ValueReadBadType},
        {"NegativeChildCount", withNames([](TBinXmlWriter& w) {
             Ints(w, {0, -1});
         }),
         Msg::BinaryBadLength},
        {"HugeChildCount", withNames([](TBinXmlWriter& w) {
             Ints(w, {0, 1 << 20});
         }),
         Msg::DataReadError},
        {"ElementNameIdAtCount", withNames([](TBinXmlWriter& w) {
             Ints(w, {0, 1});
             w.PutByte(kElementNode);
             Ints(w, {7, 0, 0, 0});
         }),
         Msg::BinaryBadNameId},
        {"TargetIdAtCount", withNames([](TBinXmlWriter& w) {
             Ints(w, {0, 1});
             w.PutByte(kProcessingInstructionNode);
             // A target ID is checked against the table just as an element name is.
             Ints(w, {100, 0, 0, 0});
         }),
         Msg::BinaryBadNameId},
        {"StringValueBeyondImage", withNames([](TBinXmlWriter& w) {
             // The string claims 0x500 = 1280 bytes while two follow.
             Ints(w, {1, 5, kVarString, 0x500, 0});
             w.PutByte('x');
         }),
         Msg::DataReadError},
        {"NegativeStringValueLength", withNames([](TBinXmlWriter& w) {
             Ints(w, {1, 5, kVarString, -1, 0});
         }),
         Msg::BinaryBadLength},
        {"TextValueBeyondImage", withNames([](TBinXmlWriter& w) {
             Ints(w, {0, 1});
             w.PutByte(kTextNode);
             Ints(w, {kVarString, 100, 0, 0});
         }),
         Msg::DataReadError},
        {"CommentBeyondImage", withNames([](TBinXmlWriter& w) {
             Ints(w, {0, 1});
             w.PutByte(kCommentNode);
             Ints(w, {120, 0, 0});
         }),
         Msg::DataReadError},
        {"NegativeCommentLength", withNames([](TBinXmlWriter& w) {
             Ints(w, {0, 1});
             w.PutByte(kCommentNode);
             Ints(w, {-7, 0});
         }),
         Msg::BinaryBadLength},
        {"NegativeNestedChildCount", withNames([](TBinXmlWriter& w) {
             Ints(w, {0, 1});
             w.PutByte(kElementNode);
             // The element's name, value and attributes are good; the -1 is its child count, so
             // the check has to hold below the document level too.
             Ints(w, {5, 0, 0, -1});
         }),
         Msg::BinaryBadLength},
        {"NodeTypeTwo", withNames([](TBinXmlWriter& w) {
             Ints(w, {0, 1});
             // In the DOM's numbering 2 is an attribute, which this format stores inside its
             // owner's record and not as a child.
             w.PutByte(2);
             Ints(w, {0, 0});
         }),
         Msg::BinaryReadBadNodeType},
        {"DocumentAsChild", withNames([](TBinXmlWriter& w) {
             Ints(w, {0, 1});
             // The type code is known but has no place below the document; the writer refuses the
             // same tree with an error of its own.
             w.PutByte(kDocumentNode);
             Ints(w, {0, 0});
         }),
         Msg::BinaryReadBadNodeType},
        {"ChildRecordMissing", withNames([](TBinXmlWriter& w) {
             // Two children are announced and one is present, so the loader runs out of bytes
             // where the second type byte should be.
             Ints(w, {0, 2});
             w.PutByte(kCommentNode);
             WriteString(w, "c");
         }),
         Msg::DataReadError},
        {"NestedCountsBeyondImage",
         // Each level alone fits in what is left, together they cannot.
         withNames([](TBinXmlWriter& w) {
             // Forty levels announce 200 children each, 8000 in all, and 300 bytes follow the
             // innermost. Even there 200 is less than what is left, so a check of each count by
             // itself would pass; the loader still has to end with the data error.
             Ints(w, {0, 1});
             for (int level = 0; level < 40; ++level) {
                 w.PutByte(kElementNode);
                 Ints(w, {5, 0, 0, 200});
             }
             for (int i = 0; i < 300; ++i)
                 Ints(w, {0});
         }),
         Msg::DataReadError},
        {"ElementRecordTruncated", withNames([root](TBinXmlWriter& w) { root(w); }),
         Msg::DataReadError},
        // Tables whose look-ups would miss a name or find another ID for it.
        {"NameInAnotherBucket",
         [](TBinXmlWriter& w) {
             // Both IDs are still listed once and the counts agree, so the fault shows only when
             // each name's hash is compared with its bucket.
             Section(w, {"a", "b"}, 4096,
                     [](BucketMap& b) { std::swap(b[BucketOf("a")], b[BucketOf("b")]); });
         },
         Msg::BinaryBadNameTable},
        {"NameInNoBucket",
         [](TBinXmlWriter& w) {
             Section(w, {"a", "b"}, 4096, [](BucketMap& b) { b.erase(BucketOf("a")); });
         },
         Msg::BinaryBadNameTable},
        {"IdListedTwice",
         [](TBinXmlWriter& w) {
             // ID 5 stands in the right bucket twice. The bucket check alone would pass it, so the
             // loader also has to notice the repeat.
             Section(w, {"a", "b"}, 4096, [](BucketMap& b) { b[BucketOf("a")].push_back(5); });
         },
         Msg::BinaryBadNameTable},
        {"SpecialNameInAnotherBucket",
         [](TBinXmlWriter& w) {
             Section(w, {}, 16, [](BucketMap& b) {
                 // Without further names "xml" has the highest ID and is the last entry in its
                 // bucket, so pop_back removes exactly that one. The modulo wraps bucket 15 to
                 // bucket 0.
                 b[BucketOf("xml", 16)].pop_back();
                 b[(BucketOf("xml", 16) + 1) % 16].push_back(kXmlNameID);
             });
         },
         Msg::BinaryBadNameTable},
        {"NameHeldTwice",
         [](TBinXmlWriter& w) {
             // "a" gets the IDs 5 and 7. Both hash to the right bucket, yet a look-up could return
             // just one of them.
             Section(w, {"a", "b", "a"}, 4096, {});
         },
         Msg::BinaryBadNameTable},
        {"NameHeldTwiceInCrowdedBucket",
         [](TBinXmlWriter& w) {
             // With a single bucket all 46 names share one list, so the repeat of "n17", IDs 22
             // and 45, has to be found among many others and not between neighbours.
             std::vector<std::string> names;
             for (int i = 0; i < 40; ++i)
                 names.emplace_back("n" + std::to_string(i));
             names.emplace_back("n17");
             Section(w, names, 1, {});
         },
         Msg::BinaryBadNameTable},
        {"EmptyName",
         [](TBinXmlWriter& w) {
             // The empty name is written as ID -1 and must not also have an entry in the table.
             Section(w, {"a", ""}, 4096, {});
         },
         Msg::BinaryBadNameTable},
    };
}

TEST(BinaryFormat, RejectsMalformedImages) {
    for (const auto& c : MalformedCases()) {
        SCOPED_TRACE(c.name);
        // Runs each case in both string forms. The cases give lengths in characters and not in
        // bytes, so the same body must lead to the same error.
        for (int32_t options : {0, 1}) {
            const std::string image = Image(c.body, options);
            RefPtr<IXmlDocument> doc = NewXmlDocument();
            EXPECT_THAT([&] { doc->LoadBinaryXML(image); }, Raises(c.msg));
            // Partly loaded, never corrupt: it can be written, cloned, loaded again and freed.
            EXPECT_NO_THROW(doc->GetXml());
            EXPECT_NO_THROW(doc->CloneNode(true)->GetXml());
            std::string again;
            ASSERT_NO_THROW(again = doc->GetBinaryImage());
            RefPtr<IXmlDocument> copy = NewXmlDocument();
            EXPECT_NO_THROW(copy->LoadBinaryXML(again));
            // The copy is compared with the partly loaded document: whatever survived the failure
            // is consistent enough to go through a full save and load.
            EXPECT_EQ(copy->GetXml(), doc->GetXml());
            EXPECT_EQ(doc->GetNameTable()->GetNameID("#comment"), kCommentNameID);
            // Cases with 1, 2 or 16 buckets fail inside the name table, and the document must not
            // adopt such a table. Where the names section was good, Names wrote it with the
            // default count as well.
            EXPECT_EQ(TableOf(doc)->BucketCount(), TXmlNameTable::kDefaultBucketCount);
            StringStream stream(image);
            RefPtr<IXmlDocument> fromStream = NewXmlDocument();
            EXPECT_THAT([&] { fromStream->Load(stream); }, Raises(c.msg));
        }
    }
}

// Every name of a loaded table is found under its own ID, in crowded buckets too; the
// reference image with the IDs of its two buckets swapped is refused.
TEST(BinaryFormat, LoadedNamesAreFoundWhereTheirHashPutsThem) {
    for (const int32_t bucketCount : {1, 3, 4096}) {
        SCOPED_TRACE(bucketCount);
        std::vector<std::string> names;
        for (int i = 0; i < 40; ++i)
            names.push_back("n" + std::to_string(i));
        RefPtr<IXmlDocument> doc = NewXmlDocument();
        doc->LoadBinaryXML(Image([&](TBinXmlWriter& w) { Section(w, names, bucketCount, {}); }));
        // GetNameID adds a name it cannot find, so a missed name would get an ID of 45 or more.
        // The count after the loop confirms that nothing was added.
        for (int i = 0; i < 40; ++i)
            EXPECT_EQ(doc->GetNameTable()->GetNameID(names[size_t(i)]), kSpecialNameCount + i);
        EXPECT_EQ(TableOf(doc)->NameCount(), kSpecialNameCount + 40);
    }
    RefPtr<IXmlDocument> doc = NewXmlDocument();
    EXPECT_THAT([&] { doc->LoadBinaryXML(ReadFixture("misplaced-name.bin")); },
                Raises(Msg::BinaryBadNameTable));
}

TEST(BinaryFormat, AcceptsEmptyNameIds) {
    // -1 stands for the empty name wherever a node or attribute name is stored.
    const std::string image = Image([](TBinXmlWriter& w) {
        Names(w);
        // The document has one attribute, named -1 with an empty value, and two children. The
        // element below repeats the pattern with name -1, an empty value, one attribute named -1
        // and no children; the instruction has target -1, empty data and two zero counts.
        Ints(w, {1, -1, 0, 2});
        w.PutByte(kElementNode);
        Ints(w, {-1, 0, 1, -1, 0, 0});
        w.PutByte(kProcessingInstructionNode);
        Ints(w, {-1, 0, 0, 0});
    });
    RefPtr<IXmlDocument> doc = NewXmlDocument();
    doc->LoadBinaryXML(image);
    EXPECT_EQ(doc->GetChildNodes()->GetCount(), 2);
    EXPECT_EQ(doc->GetAttributeNameID(0), -1);
    EXPECT_EQ(doc->GetChildNodes()->GetItem(0)->GetNodeName(), "");
    // A binary image carries any name; XML text cannot carry this one.
    EXPECT_THAT(
        [&] { doc->GetXml(); },
        ThrowsMessage<Exception>(StrEq(FormatMessage(MessageText(Msg::NameNotWritable), {""}))));
    // Saving gives the same bytes, so -1 is written back as it was read and no empty name has
    // entered the table.
    EXPECT_EQ(doc->GetBinaryImage(), image);
}

TEST(BinaryFormat, BucketListedAgainReplacesItsList) {
    // Two buckets: "xml" (4) and "a" (5) hash to bucket 1, the other specials to bucket 0.
    // Buckets may come in any order, and a bucket listed again replaces what it held; names
    // left in no bucket are refused.
    struct Case {
        const char* name;
        std::function<void(TBinXmlWriter&)> buckets;
        bool loads;
    };
    // Writes one bucket entry and lets a case list the same number twice, which Section cannot do
    // because its map holds each number once.
    const auto bucket = [](TBinXmlWriter& w, int32_t number, const std::vector<int32_t>& ids) {
        Ints(w, {number, int32_t(ids.size())});
        for (int32_t id : ids)
            WriteInt32LE(w, id);
    };
    const std::vector<Case> cases = {
        {"descending",
         [&](TBinXmlWriter& w) {
             Ints(w, {2, 2});
             bucket(w, 1, {4, 5});
             bucket(w, 0, {0, 1, 2, 3});
         },
         true},
        {"emptied again",
         [&](TBinXmlWriter& w) {
             // Two buckets but three entries: the third empties bucket 1 again, which leaves "xml"
             // and "a" in no bucket.
             Ints(w, {2, 3});
             bucket(w, 1, {4, 5});
             bucket(w, 0, {0, 1, 2, 3});
             bucket(w, 1, {});
         },
         false},
        {"refilled again",
         [&](TBinXmlWriter& w) {
             // Here the empty list comes first and the last entry fills the bucket. The order 5, 4
             // is accepted, so IDs within a bucket need not ascend.
             Ints(w, {2, 3});
             bucket(w, 1, {});
             bucket(w, 0, {0, 1, 2, 3});
             bucket(w, 1, {5, 4});
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // NamesThen ends with the buckets, so the empty document record is added here; without it
        // a good table would still fail for missing data.
        const std::string image = Image([&](TBinXmlWriter& w) {
            NamesThen(w, c.buckets);
            Ints(w, {0, 0});
        });
        RefPtr<IXmlDocument> doc = NewXmlDocument();
        if (!c.loads) {
            EXPECT_THAT([&] { doc->LoadBinaryXML(image); }, Raises(Msg::BinaryBadNameTable));
            continue;
        }
        doc->LoadBinaryXML(image);
        EXPECT_EQ(TableOf(doc)->FindNameID("a"), 5);
        EXPECT_EQ(TableOf(doc)->FindNameID("xml"), kXmlNameID);
        EXPECT_EQ(TableOf(doc)->FindNameID("#comment"), kCommentNameID);
    }
}

// Loads of one name table section, one after another, reuse what the first read: each
// document still gets a table of its own, with the image's names and buckets, that grows
// alone.
TEST(BinaryFormat, ImagesOfOneSectionGetTablesOfTheirOwn) {
    const std::string image = ReferenceDocument()->GetBinaryImage();
    RefPtr<IXmlDocument> first = NewXmlDocument();
    first->LoadBinaryXML(image);
    // Changes the first document's table before the section is loaded again. If loads shared the
    // table itself, the next document would start with eight names and find "added".
    const int32_t added = first->GetNameTable()->GetNameID("added");
    EXPECT_EQ(added, kSpecialNameCount + 2);
    for (const bool fromStream : {false, true}) {
        SCOPED_TRACE(fromStream);
        RefPtr<IXmlDocument> again = NewXmlDocument();
        StringStream stream(image);
        if (fromStream)
            again->Load(stream);
        else
            again->LoadBinaryXML(image);
        EXPECT_NE(TableOf(again), TableOf(first));
        EXPECT_EQ(TableOf(again)->NameCount(), kSpecialNameCount + 2);
        EXPECT_EQ(TableOf(again)->FindNameID("added"), -1);
        EXPECT_EQ(TableOf(again)->FindNameID("b"), kSpecialNameCount + 1);
        EXPECT_EQ(again->GetBinaryImage(), image);
        // ID 7 is given out a second time, in another table; the check after the loop confirms
        // that the first table has not gained "other".
        EXPECT_EQ(again->GetNameTable()->GetNameID("other"), kSpecialNameCount + 2);
    }
    EXPECT_EQ(TableOf(first)->FindNameID("other"), -1);
    EXPECT_EQ(first->GetNameTable()->GetNameByID(added), "added");
    // The same section followed by a broken record fails as it would alone.
    std::string broken = image;
    // The element record is the last ten bytes: type, name ID, empty value, attribute count,
    // attribute name ID, two bytes of string code, length, 'c' and child count. Changing its first
    // byte leaves the names section intact.
    broken[broken.size() - 10] = '\x09'; // the element's type

    RefPtr<IXmlDocument> doc = NewXmlDocument();
    EXPECT_THAT([&] { doc->LoadBinaryXML(broken); }, Raises(Msg::BinaryReadBadNodeType));
    // The names were read before the error, so the document keeps the image's table with its seven
    // names.
    EXPECT_EQ(TableOf(doc)->NameCount(), kSpecialNameCount + 2);
}

TEST(BinaryFormat, FailedLoadKeepsNodesReadSoFar) {
    const std::string image = Image([](TBinXmlWriter& w) {
        Names(w);
        // No attributes and three children. The comment and the element are complete; the element
        // has attribute 6, "b", and one text child. The third child is just the byte 0x42, which
        // is no node type.
        Ints(w, {0, 3});
        w.PutByte(kCommentNode);
        WriteString(w, "first");
        w.PutByte(kElementNode);
        Ints(w, {5, 0, 1, 6});
        WriteVariant(w, Variant("v"));
        Ints(w, {1});
        w.PutByte(kTextNode);
        WriteVariant(w, Variant("inner"));
        w.PutByte(0x42);
    });
    RefPtr<IXmlDocument> doc = NewXmlDocument();
    EXPECT_THAT([&] { doc->LoadBinaryXML(image); }, Raises(Msg::BinaryReadBadNodeType));
    // The document, this holder and each of the three nodes read hold the image's table.
    const RefPtr<TXmlNameTable> table(TableOf(doc));
    // Two references come from the document and the local holder, three from the comment, the
    // element and the text. A higher count would mean that the failed load leaked a reference.
    EXPECT_EQ(table->RefCount(), 2 + 3);
    ASSERT_EQ(doc->GetChildNodes()->GetCount(), 2);
    RefPtr<IXmlNode> a = doc->GetChildNodes()->GetItem(1);
    EXPECT_EQ(a->GetNodeName(), "a");
    EXPECT_EQ(a->GetAttribute("b", ""), "v");
    EXPECT_EQ(a->GetText(), "inner");
    // The handle has to go first; it would keep the element, and with it a reference to the table,
    // alive after the children are removed.
    a.reset();
    doc->RemoveAllChildren();
    EXPECT_EQ(table->RefCount(), 2);
}

TEST(BinaryFormat, FailedLoadInAttributesLeavesAnElementThatTakesMore) {
    // The second of three attributes has a name ID outside the table: the element keeps the
    // first, and its attributes grow as any others do.
    const std::string image = Image([](TBinXmlWriter& w) {
        Names(w);
        Ints(w, {0, 1});
        w.PutByte(kElementNode);
        // Element "a" with an empty value and three announced attributes, the first named 6. The
        // loader has prepared for three but stores one, and that is the state the later calls
        // extend.
        Ints(w, {5, 0, 3, 6});
        WriteVariant(w, Variant("v"));
        Ints(w, {99});
    });
    RefPtr<IXmlDocument> doc = NewXmlDocument();
    EXPECT_THAT([&] { doc->LoadBinaryXML(image); }, Raises(Msg::BinaryBadNameId));
    ASSERT_EQ(doc->GetChildNodes()->GetCount(), 1);
    RefPtr<IXmlNode> a = doc->GetChildNodes()->GetItem(0);
    ASSERT_EQ(a->GetAttributeCount(), 1);
    EXPECT_EQ(a->GetAttribute("b", ""), "v");
    // Adds two attributes, one with a 40-character value, then changes the one that was loaded.
    // The expected text shows that "b" keeps its place in front and that nothing of the missing
    // two attributes appears.
    a->SetAttribute("c", std::string(40, 'x'));
    a->SetAttribute("d", "w");
    a->SetAttribute("b", "u");
    EXPECT_THAT(a->GetXml(),
                testing::EndsWith("<a b=\"u\" c=\"" + std::string(40, 'x') + "\" d=\"w\"/>"));
}

TEST(BinaryFormat, ReleasedLoadFreesWhatItsNodesHoldOutsideTheStore) {
    // Comments keep their strings on the heap, a long text its value, and a list of 200
    // children takes a block too large for a page: all of them go with the loaded tree (the
    // sanitizer build's leak check sees any that stays).
    RefPtr<IXmlDocument> source = NewXmlDocument("root");
    RefPtr<IXmlElement> root = source->GetDocumentElement();
    // 199 comments and the text node make the 200 children, so the root's list reaches the size
    // the test needs.
    for (int i = 0; i < 199; ++i)
        root->AppendNewComment("a comment longer than a short string " + std::to_string(i));
    root->AppendNewText(std::string(2000, 't'));
    RefPtr<IXmlDocument> doc = NewXmlDocument();
    doc->LoadBinaryXML(source->GetBinaryImage());
    EXPECT_EQ(doc->GetXml(), source->GetXml());
    // Drops the last reference while the source still lives, so the loaded tree has to be freed by
    // itself.
    doc.reset();
}

// --- Nesting ------------------------------------------------------------------------------

// An image of elements nested depth deep, the innermost holding a text node.
std::string NestedImage(int32_t depth) {
    // Each element record announces one child, which is the next element, and for the innermost
    // the text. A depth of n gives n nested elements below the document, and the text adds a node
    // but no further child list.
    return Image([depth](TBinXmlWriter& w) {
        Names(w);
        Ints(w, {0, 1});
        for (int32_t i = 0; i < depth; ++i) {
            w.PutByte(kElementNode);
            Ints(w, {5, 0, 0, 1});
        }
        w.PutByte(kTextNode);
        WriteVariant(w, Variant("deep"));
    });
}

TEST(BinaryFormat, NestingHasTheParsersBound) {
    RefPtr<IXmlDocument> doc = NewXmlDocument();
    doc->LoadBinaryXML(NestedImage(kMaxNestingDepth));
    EXPECT_EQ(doc->GetText(), "deep");
    // Loads into a document that already has content. After the error the document must still be
    // fit for saving, whatever it holds then.
    EXPECT_THAT([&] { doc->LoadBinaryXML(NestedImage(kMaxNestingDepth + 1)); },
                ThrowsMessage<Exception>(StrEq(FormatMessage(MessageText(Msg::NestingTooDeep),
                                                             {std::to_string(kMaxNestingDepth)}))));
    EXPECT_NO_THROW(doc->GetBinaryImage());
}

// What saves loads again: a tree deeper than a load accepts is refused by every save.
TEST(BinaryFormat, SavesTheNestingALoadAccepts) {
    const auto tooDeep = ThrowsMessage<Exception>(
        StrEq(FormatMessage(MessageText(Msg::NestingTooDeep), {std::to_string(kMaxNestingDepth)})));
    // The limit itself, one above it, and a depth far beyond, where a check that only came after a
    // recursive descent could exhaust the stack.
    for (const int32_t depth : {kMaxNestingDepth, kMaxNestingDepth + 1, 100000}) {
        SCOPED_TRACE(depth);
        RefPtr<IXmlDocument> doc = NewOwnDocument();
        RefPtr<IXmlNode> node = doc;
        for (int32_t i = 0; i < depth; ++i)
            node = node->AppendNewElement("e");
        // A processing instruction's record may hold children too; the loader counts its list.
        RefPtr<IXmlNode> pi = node->AppendNewProcessingInstruction("pi", "d");
        if (depth > kMaxNestingDepth) {
            EXPECT_THAT([&] { doc->GetBinaryImage(); }, tooDeep);
            StringStream stream;
            EXPECT_THAT([&] { doc->SaveBinary(stream, 0); }, tooDeep);
            // A file saved before keeps its bytes.
            const std::string file = testing::TempDir() + "deep.bin";
            // Puts a good file at the path first. The save that fails must find the depth error
            // before it touches the file, or the earlier content would be lost.
            ReferenceDocument()->SaveBinary(file, 0);
            EXPECT_THAT([&] { doc->SaveBinary(file, 1); }, tooDeep);
            RefPtr<IXmlDocument> kept = NewXmlDocument();
            kept->Load(file);
            EXPECT_EQ(kept->GetBinaryImage(), ReadFixture("two-names.bin"));
            std::filesystem::remove(file);
            continue;
        }
        const std::string image = doc->GetBinaryImage();
        RefPtr<IXmlDocument> loaded = NewXmlDocument();
        loaded->LoadBinaryXML(image);
        EXPECT_EQ(loaded->GetBinaryImage(), image);
        // The instruction's children would open one list more than a load accepts.
        pi->AppendNewComment("c");
        EXPECT_THAT([&] { doc->GetBinaryImage(); }, tooDeep);
        // Written by hand, because saving this tree has just been refused. It describes the same
        // nodes, with depth elements and an instruction holding a comment, and so shows that the
        // loader sets its limit at the same place as the writer.
        const std::string deeper = Image([&](TBinXmlWriter& w) {
            SaveNameTable(w, *TableOf(doc));
            Ints(w, {0, 1});
            for (int32_t i = 0; i < depth; ++i) {
                w.PutByte(kElementNode);
                // The IDs are looked up in the table saved above, so they match the names section
                // at the front of this image.
                Ints(w, {TableOf(doc)->FindNameID("e"), 0, 0, 1});
            }
            w.PutByte(kProcessingInstructionNode);
            Ints(w, {TableOf(doc)->FindNameID("pi")});
            WriteString(w, "d");
            Ints(w, {0, 1});
            w.PutByte(kCommentNode);
            WriteString(w, "c");
        });
        EXPECT_THAT([&] { loaded->LoadBinaryXML(deeper); }, tooDeep);
    }
}

// --- Corpus -------------------------------------------------------------------------------

// Every XML file under LATTICA_CORPUS_DIR: text, then binary with each option word, then
// text again, unchanged.
TEST(BinaryCorpus, RoundTripsEveryFile) {
    const char* dir = std::getenv("LATTICA_CORPUS_DIR");
    if (!dir || !*dir)
        GTEST_SKIP() << "LATTICA_CORPUS_DIR is not set";
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir))
        if (entry.is_regular_file() && entry.path().extension() == ".xml")
            files.push_back(entry.path());
    ASSERT_FALSE(files.empty()) << dir;
    std::vector<std::string> notText;
    for (const auto& file : files) {
        SCOPED_TRACE(file.string());
        RefPtr<IXmlDocument> source = NewOwnDocument();
        try {
            source->Load(file.string());
        } catch (const Exception& e) {
            // Outside what the text reader takes (a DOCTYPE with an internal subset, say):
            // there is no tree to round-trip.
            notText.push_back(file.filename().string() + ": " + e.what());
            continue;
        }
        const std::string xml = source->GetXml();
        for (int32_t options : {0, 1}) {
            StringStream stream;
            source->SaveBinary(stream, options);
            // Saving leaves the stream at its end; the load needs it back at the signature.
            stream.SetPosition(0);
            RefPtr<IXmlDocument> loaded = NewXmlDocument();
            loaded->Load(stream);
            EXPECT_EQ(loaded->GetXml(), xml) << "options " << options;
        }
    }
    // At least one file must have been read as text; otherwise the test would pass without having
    // compared anything.
    EXPECT_LT(notText.size(), files.size());
    for (const std::string& note : notText)
        std::cout << "not read as XML text: " << note << "\n";
}

} // namespace
} // namespace lattica
