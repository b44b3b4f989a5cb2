#include "lattica/nodes/NameTable.h"

#include "lattica/Messages.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

using namespace lattica;

namespace {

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
    EXPECT_THAT(table->Buckets()[3458], testing::Contains(kDocumentNameID));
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
    const auto& bucket = table->Buckets()[static_cast<size_t>(table->BucketOf("Ab"))];
    EXPECT_THAT(bucket, testing::ElementsAre(first, second));
    // A one-bucket table keeps everything apart by comparing bytes.
    auto single = NewTable(1);
    EXPECT_EQ(single->GetNameID("a"), 5);
    EXPECT_EQ(single->GetNameID("b"), 6);
    EXPECT_EQ(single->GetNameID("a"), 5);
    EXPECT_EQ(single->Buckets()[0].size(), 7u);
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
