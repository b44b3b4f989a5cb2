#include "lattica/nodes/NameTable.h"

#include "lattica/Messages.h"
#include "lattica/binary/BinStreams.h"
#include "lattica/binary/BinaryFormat.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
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
        TNameBuckets odd(4);
        odd.Reserve(indexed ? int32_t(TNameBuckets::kIndexedFrom) : 6);
        int32_t last = -1;
        for (int32_t id : {6, 6})
            last = odd.Append(2, last, id);
        odd.ClearBucket(2); // replaced by what follows
        last = -1;
        for (int32_t id : {7, 0, 5, 7})
            last = odd.Append(2, last, id);
        odd.Append(0, -1, 6);
        table->Buckets().swap(odd);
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
        table->SaveBinary(writer);
        writer.Flush();
        const std::string image = writer.TakeOutput();
        // Such lists are written as they are, and a load refuses them.
        TStrXmlReader reader(image);
        auto loaded = NewTable(1);
        EXPECT_THAT([&] { loaded->LoadBinary(reader); },
                    testing::ThrowsMessage<Exception>(
                        testing::StrEq(std::string(MessageText(Msg::BinaryBadNameTable)))));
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
