#include "lattica/nodes/NameTable.h"

#include "lattica/binary/BinStreams.h"
#include "lattica/binary/BinaryFormat.h"
#include "lattica/values/Messages.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <string>
#include <utility>
#include <vector>

using namespace lattica;

namespace {

// prefix + number, built by appending: g++ 12 -O3 reports a false -Wrestrict overlap in
// operator+(const char*, std::string&&).
std::string Numbered(const char* prefix, int number) {
    std::string text(prefix);
    text += std::to_string(number);
    return text;
}

RefPtr<TXmlNameTable> NewTable(int32_t buckets = TXmlNameTable::kDefaultBucketCount) {
    return MakeRef<TXmlNameTable>(buckets);
}

} // namespace

TEST(NameTable, KeepsFixedNamesFirst) {
    auto table = NewTable();
    const char* fixed[] = {"#text", "#cdata-section", "#comment", "#document", "xml"};
    for (int32_t id = 0; id < 5; ++id)
        EXPECT_EQ(table->GetNameByID(id), fixed[id]);
    EXPECT_EQ(table->NameCount(), 5);
    EXPECT_EQ(table->GetNameID("#comment"), kCommentNameID);
    EXPECT_EQ(table->GetNameID("xml"), kXmlNameID);
    EXPECT_EQ(table->NameCount(), 5);
}

TEST(NameTable, EmptyNameIsNoName) {
    auto table = NewTable();
    EXPECT_EQ(table->GetNameID(""), -1);
    EXPECT_EQ(table->NameCount(), 5);
    EXPECT_EQ(table->GetNameByID(-1), "");
    EXPECT_EQ(table->GetNameByID(-7), "");
    EXPECT_EQ(table->NameRef(-1), "");
}

TEST(NameTable, InternsNewNamesOnceAndCaseSensitively) {
    auto table = NewTable();
    EXPECT_EQ(table->GetNameID("item"), 5);
    EXPECT_EQ(table->GetNameID("item"), 5);
    EXPECT_EQ(table->NameCount(), 6);
    EXPECT_EQ(table->GetNameID("Item"), 6);
    EXPECT_EQ(table->FindNameID("Item"), 6);
    EXPECT_EQ(table->FindNameID("ITEM"), -1);
    EXPECT_EQ(table->NameCount(), 7);
    // Zero bytes and bytes above 127 are ordinary name bytes.
    const std::string odd("a\0\xE9", 3);
    const int32_t id = table->GetNameID(odd);
    EXPECT_EQ(table->GetNameByID(id), odd);
    EXPECT_NE(table->GetNameID("a"), id);
}

TEST(NameTable, HashesUnsigned) {
    EXPECT_EQ(TXmlNameTable::HashName("xml"), 134385u);
    EXPECT_EQ(TXmlNameTable::HashName("#document"), 2259443074u);
    EXPECT_EQ(TXmlNameTable::HashName(""), 0u);
    // Bytes count as 0..255: a signed byte would subtract.
    EXPECT_EQ(TXmlNameTable::HashName("\xFF"), 255u);
    // h = h * 33 + byte, modulo 2^32, at every length around the steps of four bytes.
    std::string name;
    uint32_t expected = 0;
    for (int length = 1; length <= 13; ++length) {
        const auto byte = static_cast<unsigned char>(0xF9 + length % 7);
        name.push_back(static_cast<char>(byte));
        expected = expected * 33u + byte;
        EXPECT_EQ(TXmlNameTable::HashName(name), expected) << length;
    }
    auto table = NewTable();
    EXPECT_EQ(table->BucketOf("#document"), 3458);
    EXPECT_THAT(table->Buckets().IDs(3458), testing::Contains(kDocumentNameID));
}

TEST(NameTable, SharesBucketsInInterningOrder) {
    // "Ab" and "BA" have the same hash (65 * 33 + 98 == 66 * 33 + 65).
    ASSERT_EQ(TXmlNameTable::HashName("Ab"), TXmlNameTable::HashName("BA"));
    auto table = NewTable();
    const int32_t first = table->GetNameID("Ab");
    const int32_t second = table->GetNameID("BA");
    EXPECT_LT(first, second);
    EXPECT_EQ(table->GetNameID("Ab"), first);
    EXPECT_EQ(table->GetNameID("BA"), second);
    EXPECT_THAT(table->Buckets().IDs(table->BucketOf("Ab")), testing::ElementsAre(first, second));
    // A one-bucket table keeps everything apart by comparing bytes.
    auto single = NewTable(1);
    EXPECT_EQ(single->GetNameID("a"), 5);
    EXPECT_EQ(single->GetNameID("b"), 6);
    EXPECT_EQ(single->GetNameID("a"), 5);
    EXPECT_EQ(single->Buckets().Size(0), 7);
}

TEST(NameTable, RefusesIdsItNeverIssued) {
    auto table = NewTable();
    for (int32_t id : {5, 1000000}) {
        const std::string expected =
            FormatMessage(MessageText(Msg::NameIdOutOfRange), {std::to_string(id)});
        EXPECT_THAT([&] { table->GetNameByID(id); },
                    testing::ThrowsMessage<Exception>(testing::StrEq(expected)));
        EXPECT_THAT([&] { table->NameRef(id); },
                    testing::ThrowsMessage<Exception>(testing::StrEq(expected)));
    }
}

TEST(NameTable, KeepsBucketListsItDidNotMake) {
    // Buckets as an image may hold them: IDs in any bucket and order, a name listed twice,
    // a name in no bucket. Lookups stay in bounds.
    for (const bool indexed : {false, true}) {
        SCOPED_TRACE(indexed ? "indexed" : "scanned");
        auto table = NewTable(4);
        for (const char* name : {"a", "b", "c"})
            table->GetNameID(name); // 5, 6, 7
        // Looked up once, so the index is built before the contents are replaced.
        ASSERT_EQ(table->FindNameID("c"), 7);
        TNameBuckets odd(4);
        odd.Reserve(indexed ? int32_t(TNameBuckets::kIndexedFrom) : 6);
        for (int32_t id : {6, 6})
            odd.Append(2, id);
        odd.ClearBucket(2); // replaced by what follows
        for (int32_t id : {7, 0, 5, 7})
            odd.Append(2, id);
        odd.Append(0, 6);
        table->ReplaceContents(
            {"#text", "#cdata-section", "#comment", "#document", "xml", "a", "b", "c"},
            std::move(odd));
        EXPECT_THAT(table->Buckets().IDs(2), testing::ElementsAre(7, 0, 5, 7));
        EXPECT_THAT(table->Buckets().IDs(0), testing::ElementsAre(6));
        EXPECT_EQ(table->Buckets().Size(1), 0);

        for (const char* name : {"a", "b", "c", "#text"}) {
            SCOPED_TRACE(name);
            const int32_t bucket = table->BucketOf(name);
            const std::vector<int32_t> ids = table->Buckets().IDs(bucket);
            const int32_t found = table->FindNameID(name);
            // Found exactly when its bucket lists its ID.
            if (found >= 0) {
                EXPECT_EQ(table->NameRef(found), name);
            }
            const bool listed = std::find(ids.begin(), ids.end(), found) != ids.end();
            EXPECT_EQ(found >= 0, listed);
        }
        // A name its bucket does not list is added again, at the end of that bucket.
        const int32_t bucketOfC = table->BucketOf("c");
        const int32_t before = table->Buckets().Size(bucketOfC);
        if (table->FindNameID("c") < 0) {
            const int32_t id = table->GetNameID("c");
            EXPECT_EQ(id, 8);
            EXPECT_EQ(table->Buckets().Size(bucketOfC), before + 1);
            EXPECT_EQ(table->Buckets().IDs(bucketOfC).back(), 8);
            EXPECT_EQ(table->GetNameID("c"), 8);
        }

        TStrXmlWriter writer(0, kBinBufferSize);
        SaveNameTable(writer, *table);
        writer.Flush();
        const std::string image = writer.TakeOutput();
        // Such lists are written as they are, and a load refuses them.
        TStrXmlReader reader(image);
        auto loaded = NewTable(1);
        EXPECT_THAT([&] { LoadNameTable(reader, *loaded); },
                    testing::ThrowsMessage<Exception>(
                        testing::StrEq(std::string(MessageText(Msg::BinaryBadNameTable)))));
    }
}

TEST(NameTable, BucketsWithoutHeadsListAsIndexedOnes) {
    // Filled as a load fills them (no heads), in and out of bucket order, with a bucket
    // emptied and refilled: the lists, the walks and later appends match an indexed copy.
    const auto fill = [](TNameBuckets& b, bool unindexed) {
        const auto reserve = [&](int32_t n) {
            if (unindexed)
                b.ReserveUnindexed(n);
            else
                b.Reserve(n);
        };
        reserve(60);
        for (int32_t id = 0; id < 50; ++id)
            b.Append(id % 7 == 3 ? 9 - id % 5 : id / 8, id);
        if (unindexed)
            b.Index(); // as a bucket listed again makes the loader do
        b.ClearBucket(2);
        for (int32_t id : {50, 51})
            b.Append(2, id);
        reserve(1);
        b.Append(0, 52);
    };
    TNameBuckets indexed(16), loaded(16);
    fill(indexed, false);
    fill(loaded, true);
    std::vector<int32_t> expected, lists;
    EXPECT_EQ(loaded.AppendLists(lists), indexed.AppendLists(expected));
    EXPECT_EQ(lists, expected);
    for (int32_t bucket = 0; bucket < 16; ++bucket)
        EXPECT_EQ(loaded.IDs(bucket), indexed.IDs(bucket)) << bucket;

    // Never indexed: out of bucket order, and in it (as images list them).
    for (const bool ascending : {false, true}) {
        TNameBuckets scanned(8), reference(8);
        scanned.ReserveUnindexed(40);
        reference.Reserve(40);
        for (int32_t id = 0; id < 40; ++id) {
            const int32_t bucket = ascending ? id / 6 : (id * 5) % 8;
            scanned.Append(bucket, id);
            reference.Append(bucket, id);
        }
        lists.clear();
        expected.clear();
        EXPECT_EQ(scanned.AppendLists(lists), reference.AppendLists(expected));
        EXPECT_EQ(lists, expected) << ascending;
    }
}

TEST(NameTable, ManyNamesInOneBucket) {
    auto table = NewTable(1);
    for (int i = 0; i < 3000; ++i)
        EXPECT_EQ(table->GetNameID(Numbered("n", i)), kSpecialNameCount + i);
    for (int i = 0; i < 3000; i += 7)
        EXPECT_EQ(table->FindNameID(Numbered("n", i)), kSpecialNameCount + i);
    const std::vector<int32_t> ids = table->Buckets().IDs(0);
    ASSERT_EQ(ids.size(), size_t(kSpecialNameCount + 3000));
    for (size_t i = 0; i < ids.size(); ++i)
        EXPECT_EQ(ids[i], int32_t(i));
}

TEST(NameTable, LoadedTableFindsTheFirstIdItsBucketLists) {
    // An image may hold one name twice; a look-up answers the ID its bucket lists first.
    auto table = NewTable(1);
    TNameBuckets buckets(1);
    buckets.Reserve(7);
    for (int32_t id : {0, 1, 2, 3, 4, 6, 5})
        buckets.Append(0, id);
    table->ReplaceContents({"#text", "#cdata-section", "#comment", "#document", "xml", "a", "a"},
                           std::move(buckets));
    EXPECT_EQ(table->GetNameID("a"), 6);
    EXPECT_EQ(table->GetNameID("xml"), kXmlNameID);
    EXPECT_EQ(table->NameCount(), 7);
    EXPECT_EQ(table->GetNameID("b"), 7);
    EXPECT_THAT(table->Buckets().IDs(0), testing::ElementsAre(0, 1, 2, 3, 4, 6, 5, 7));
}

TEST(NameTable, NamesSharingOneHashValue) {
    // Every name of "Ab" and "BA" blocks has one hash value, so one bucket; the buckets keep
    // them in interning order, and look-ups do not depend on it.
    auto table = NewTable();
    std::vector<std::string> names;
    for (int n = 0; n < 4096; ++n) {
        std::string name;
        for (int bit = 0; bit < 12; ++bit)
            name += (n >> bit) & 1 ? "BA" : "Ab";
        names.push_back(name);
    }
    for (size_t i = 0; i < names.size(); ++i)
        ASSERT_EQ(table->GetNameID(names[i]), kSpecialNameCount + int32_t(i));
    for (size_t i = 0; i < names.size(); i += 97)
        EXPECT_EQ(table->GetNameID(names[i]), kSpecialNameCount + int32_t(i));
    const int32_t bucket = table->BucketOf(names[0]);
    EXPECT_EQ(table->Buckets().Size(bucket), 4096);
    EXPECT_EQ(table->Buckets().IDs(bucket).back(), kSpecialNameCount + 4095);
}

TEST(NameTable, NameReferencesStayValidAsTheTableGrows) {
    auto table = NewTable();
    const std::string_view first = table->NameRef(table->GetNameID("first"));
    const char* bytes = first.data();
    for (int i = 0; i < 100000; ++i)
        table->GetNameID(Numbered("grow", i));
    EXPECT_EQ(first, "first");
    EXPECT_EQ(first.data(), bytes);
    EXPECT_EQ(table->NameRef(kSpecialNameCount + 100000), "grow99999");
}

TEST(NameTable, NewXmlNameTableMakesATableOfItsOwn) {
    auto own = NewXmlNameTable();
    auto* table = static_cast<TXmlNameTable*>(own->GetObject());
    EXPECT_EQ(table->NameCount(), kSpecialNameCount);
    EXPECT_EQ(table->BucketCount(), TXmlNameTable::kDefaultBucketCount);
    EXPECT_NE(own.get(), DefaultNameTable.get());
    auto doc = NewXmlDocument("root", "1.0", {}, own.get());
    doc->GetDocumentElement()->SetAttribute("mine only 91c2", "v");
    EXPECT_GE(table->FindNameID("mine only 91c2"), 0);
    auto* defaults = static_cast<TXmlNameTable*>(DefaultNameTable->GetObject());
    EXPECT_EQ(defaults->FindNameID("mine only 91c2"), -1);

    // Bucket counts are taken into the range that binary images carry, so every table's
    // image loads again.
    for (const auto& [asked, kept] : {std::pair{0, 1}, std::pair{-5, 1}, std::pair{7, 7},
                                      std::pair{INT32_MAX, TXmlNameTable::kMaxBucketCount}}) {
        SCOPED_TRACE(asked);
        auto sized = NewXmlNameTable(asked);
        EXPECT_EQ(static_cast<TXmlNameTable*>(sized->GetObject())->BucketCount(), kept);
        auto source = NewXmlDocument("root", "1.0", {}, sized.get());
        source->GetDocumentElement()->SetAttribute("a", "1");
        auto loaded = NewXmlDocument();
        loaded->LoadBinaryXML(source->GetBinaryImage());
        EXPECT_EQ(loaded->GetXml(), source->GetXml());
    }
}
