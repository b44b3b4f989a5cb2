/*
 * Checks the child list through an element's own list, which keeps parent links in step with
 * membership, and through a list made with no owner, which holds references but leaves those links
 * alone. Most tests build elements on one shared name table, change a list, then read back its
 * order, capacity, parent links and reference counts. The counts are exact, so each test's local
 * pointers are part of the expected numbers. The last test turns an owned list into a
 * free-standing one by letting its owner die first.
 */
#include "lattica/nodes/NodeList.h"

#include "lattica/nodes/Element.h"
#include "lattica/values/Messages.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

using namespace lattica;

namespace {

struct NodeListTest : testing::Test {
    RefPtr<TXmlNameTable> table = MakeRef<TXmlNameTable>(TXmlNameTable::kDefaultBucketCount);
    RefPtr<TXmlElement> NewElement(std::string_view name) {
        return MakeRef<TXmlElement>(table.get(), table->GetNameID(name));
    }
};

} // namespace

TEST_F(NodeListTest, GetItemOutOfRangeRaises) {
    auto owner = NewElement("p");
    TXmlNodeList* list = owner->GetChildNodeList();
    const std::string expected(MessageText(Msg::ListIndexOutOfRange));
    EXPECT_THAT([&] { list->GetItem(0); },
                testing::ThrowsMessage<Exception>(testing::StrEq(expected)));
    // Insert takes -1 as "at the end", while GetItem refuses the same value. With one item, index
    // 1 is the first one past the end.
    auto child = NewElement("c");
    list->Insert(child.get(), -1);
    for (int32_t index : {-1, 1, 1000})
        EXPECT_THAT([&] { list->GetItem(index); },
                    testing::ThrowsMessage<Exception>(testing::StrEq(expected)));
    EXPECT_EQ(NodeOf(list->GetItem(0).get()), child.get());
    EXPECT_EQ(list->GetCount(), 1);
}

TEST_F(NodeListTest, GrowsByTheRuleAndNeverShrinks) {
    auto owner = NewElement("p");
    TXmlNodeList* list = owner->GetChildNodeList();
    EXPECT_EQ(list->Capacity(), 0);
    std::vector<int32_t> capacities;
    for (int i = 0; i < 96; ++i) {
        auto child = NewElement("c");
        list->Insert(child.get(), -1);
        if (capacities.empty() || capacities.back() != list->Capacity())
            capacities.push_back(list->Capacity());
        if (i == 12) {
            EXPECT_EQ(list->Capacity(), 28) << "after 13 inserts";
        }
    }
    // The steps are 4 up to 12, then 16 up to 76, then a quarter rounded down: 76 + 19 = 95 and 95
    // + 23 = 118. The 96th insert finds 95 slots full and causes the last step.
    EXPECT_THAT(capacities, testing::ElementsAre(4, 8, 12, 28, 44, 60, 76, 95, 118));
    list->Delete(0);
    EXPECT_EQ(list->Capacity(), 118);
    list->Clear();
    EXPECT_EQ(list->Count(), 0);
    EXPECT_EQ(list->Capacity(), 118);
    EXPECT_EQ(GrowCapacity(0), 4);
    EXPECT_EQ(GrowCapacity(64), 80);
    EXPECT_EQ(GrowCapacity(65), 81);
}

TEST_F(NodeListTest, OwnedListSetsAndClearsParentLinks) {
    auto owner = NewElement("p");
    auto a = NewElement("a");
    auto b = NewElement("b");
    auto c = NewElement("c");
    TXmlNodeList* list = owner->GetChildNodeList();
    list->Insert(a.get(), -1);
    list->Insert(c.get(), -1);
    list->Insert(b.get(), 1);
    EXPECT_THAT(std::vector<TXmlNode*>(list->begin(), list->end()),
                testing::ElementsAre(a.get(), b.get(), c.get()));
    EXPECT_EQ(b->ParentNode(), owner.get());
    // One reference is the local pointer's, the other the list's.
    EXPECT_EQ(a->RefCount(), 2);

    list->Replace(1, b.get()); // the same node: nothing happens
    EXPECT_EQ(b->ParentNode(), owner.get());
    EXPECT_EQ(b->RefCount(), 2);

    auto d = NewElement("d");
    list->Replace(1, d.get());
    EXPECT_EQ(b->ParentNode(), nullptr);
    EXPECT_EQ(b->RefCount(), 1);
    EXPECT_EQ(d->ParentNode(), owner.get());

    // Remove answers the index the node had, or -1 when it is not in the list.
    EXPECT_EQ(list->Remove(a.get()), 0);
    EXPECT_EQ(list->Remove(a.get()), -1);
    EXPECT_EQ(a->ParentNode(), nullptr);
    list->Clear();
    EXPECT_EQ(c->ParentNode(), nullptr);
    EXPECT_EQ(d->ParentNode(), nullptr);
    EXPECT_EQ(c->RefCount(), 1);
}

TEST_F(NodeListTest, FreeStandingListLeavesParentsAlone) {
    auto owner = NewElement("p");
    auto child = NewElement("c");
    owner->AppendChild(child.get());
    auto selection = MakeRef<TXmlNodeList>(nullptr);
    selection->Insert(child.get(), -1);
    EXPECT_EQ(child->ParentNode(), owner.get());
    // Held by the local pointer, the owner's list and the selection.
    EXPECT_EQ(child->RefCount(), 3);
    selection->Clear();
    EXPECT_EQ(child->ParentNode(), owner.get());
    EXPECT_EQ(child->RefCount(), 2);
}

TEST_F(NodeListTest, FastAppendTakesTheReferenceOver) {
    auto owner = NewElement("p");
    TXmlNodeList* list = owner->GetChildNodeList();
    list->Append(RefPtr<TXmlNode>(NewElement("a")));
    TXmlNode* a = list->Item(0);
    // The temporary's reference was moved in, so the list holds the only one; Item answers a plain
    // pointer and adds none.
    EXPECT_EQ(a->RefCount(), 1);
    EXPECT_EQ(a->ParentNode(), owner.get());
    // A node of another table is moved onto the owner's table on the fast path too.
    auto other = MakeRef<TXmlNameTable>(16);
    list->Append(RefPtr<TXmlNode>(MakeRef<TXmlElement>(other.get(), other->GetNameID("z"))));
    EXPECT_EQ(list->Item(1)->NameTable(), table.get());
    EXPECT_EQ(list->Item(1)->GetNodeName(), "z");
    list->SetCapacity(50);
    EXPECT_EQ(list->Capacity(), 50);
    // A request below the present capacity changes nothing.
    list->SetCapacity(10);
    EXPECT_EQ(list->Capacity(), 50);
}

TEST_F(NodeListTest, KeptChildListOutlivesItsOwner) {
    RefPtr<IXmlNodeList> kept;
    auto child = NewElement("c");
    {
        auto owner = NewElement("p");
        owner->AppendChild(child.get());
        kept = owner->GetChildNodes();
    }
    auto* list = static_cast<TXmlNodeList*>(kept->GetObject());
    // The list outlives the element because kept holds it. It loses its owner and the child its
    // parent link, but the item stays listed.
    EXPECT_EQ(list->Owner(), nullptr);
    EXPECT_EQ(child->ParentNode(), nullptr);
    EXPECT_EQ(kept->GetCount(), 1);
    EXPECT_EQ(NodeOf(kept->GetItem(0).get()), child.get());
    // Free-standing now: appending it elsewhere and clearing the kept list leaves it alone.
    auto other = NewElement("q");
    other->AppendChild(child.get());
    // Were the list still tied to an owner, this would wipe the link that now names q.
    list->Clear();
    EXPECT_EQ(child->ParentNode(), other.get());
}
