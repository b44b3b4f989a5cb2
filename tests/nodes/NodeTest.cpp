#include "lattica/nodes/Node.h"

#include "lattica/nodes/Building.h"
#include "lattica/nodes/CharacterData.h"
#include "lattica/nodes/Document.h"
#include "lattica/nodes/Element.h"
#include "lattica/platform/Memory.h"
#include "lattica/values/Messages.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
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

struct NodeTest : testing::Test {
    RefPtr<TXmlNameTable> table = MakeRef<TXmlNameTable>(TXmlNameTable::kDefaultBucketCount);
    RefPtr<IXmlDocument> doc = NewXmlDocument("", "1.0", "", table.get());

    RefPtr<IXmlElement> NewElement(std::string_view name) { return doc->CreateElement(name); }
};

std::vector<std::string> ChildNames(IXmlNode* node) {
    std::vector<std::string> names;
    RefPtr<IXmlNodeList> list = node->GetChildNodes();
    for (int32_t i = 0; i < list->GetCount(); ++i)
        names.push_back(list->GetItem(i)->GetNodeName());
    return names;
}

auto Raises(Msg id) {
    return testing::ThrowsMessage<Exception>(testing::StrEq(std::string(MessageText(id))));
}

} // namespace

TEST_F(NodeTest, InsertsReplacesAndRemovesChildren) {
    auto p = NewElement("p");
    auto a = NewElement("a");
    auto b = NewElement("b");
    auto c = NewElement("c");
    auto stranger = NewElement("s");
    p->AppendChild(a.get());
    p->InsertBefore(b.get(), nullptr);        // null refChild appends
    p->InsertBefore(c.get(), stranger.get()); // refChild not a child appends
    EXPECT_THAT(ChildNames(p.get()), testing::ElementsAre("a", "b", "c"));
    auto d = NewElement("d");
    p->InsertBefore(d.get(), b.get());
    EXPECT_THAT(ChildNames(p.get()), testing::ElementsAre("a", "d", "b", "c"));

    p->ReplaceChild(stranger.get(), NewElement("x").get()); // oldChild not a child
    p->ReplaceChild(b.get(), b.get());                      // the same node
    EXPECT_THAT(ChildNames(p.get()), testing::ElementsAre("a", "d", "b", "c"));
    EXPECT_EQ(stranger->GetParentNode(), nullptr);
    p->ReplaceChild(stranger.get(), d.get());
    EXPECT_THAT(ChildNames(p.get()), testing::ElementsAre("a", "s", "b", "c"));
    EXPECT_EQ(d->GetParentNode(), nullptr);
    EXPECT_EQ(NodeOf(stranger->GetParentNode().get()), NodeOf(p.get()));

    EXPECT_EQ(p->RemoveChild(b.get()), 2);
    EXPECT_EQ(b->GetParentNode(), nullptr);
    auto q = NewElement("q");
    q->AppendChild(d.get());
    EXPECT_EQ(p->RemoveChild(d.get()), -1);
    EXPECT_EQ(NodeOf(d->GetParentNode().get()), NodeOf(q.get()));
    EXPECT_EQ(p->RemoveChild(nullptr), -1);
    EXPECT_THAT(ChildNames(p.get()), testing::ElementsAre("a", "s", "c"));
}

TEST_F(NodeTest, NodeUnderTwoParents) {
    auto first = NewElement("first");
    auto second = NewElement("second");
    auto child = NewElement("child");
    first->AppendChild(child.get());
    second->AppendChild(child.get());
    EXPECT_EQ(first->GetChildNodes()->GetCount(), 1);
    EXPECT_EQ(NodeOf(child->GetParentNode().get()), NodeOf(second.get()));
    EXPECT_EQ(first->RemoveChild(child.get()), 0);
    EXPECT_EQ(child->GetParentNode(), nullptr);
    EXPECT_EQ(second->GetChildNodes()->GetCount(), 1);
}

TEST_F(NodeTest, RefusesInsertIntoOwnSubtree) {
    auto root = NewElement("root");
    auto mid = root->AppendNewElement("mid");
    auto leaf = mid->AppendNewElement("leaf");
    auto other = root->AppendNewElement("other");
    const auto before = ChildNames(root.get());
    EXPECT_THAT([&] { root->AppendChild(root.get()); }, Raises(Msg::InsertIntoOwnSubtree));
    EXPECT_THAT([&] { leaf->AppendChild(root.get()); }, Raises(Msg::InsertIntoOwnSubtree));
    EXPECT_THAT([&] { leaf->InsertBefore(mid.get(), nullptr); }, Raises(Msg::InsertIntoOwnSubtree));
    leaf->AppendNewElement("x");
    auto x = leaf->GetChildNodes()->GetItem(0);
    EXPECT_THAT([&] { leaf->ReplaceChild(mid.get(), x.get()); }, Raises(Msg::InsertIntoOwnSubtree));
    // Nothing changed.
    EXPECT_EQ(ChildNames(root.get()), before);
    EXPECT_THAT(ChildNames(leaf.get()), testing::ElementsAre("x"));
    EXPECT_EQ(NodeOf(mid->GetParentNode().get()), NodeOf(root.get()));
    EXPECT_EQ(root->GetParentNode(), nullptr);
    // Moving a node sideways is fine.
    other->AppendChild(leaf.get());
    EXPECT_EQ(NodeOf(leaf->GetParentNode().get()), NodeOf(other.get()));
}

TEST_F(NodeTest, RefusesCyclesThroughSecondParents) {
    // a is a child of both p1 and p2; its parent link names only p2.
    auto p1 = NewElement("p1");
    auto p2 = NewElement("p2");
    auto a = p1->AppendNewElement("a");
    p2->AppendChild(a.get());
    EXPECT_THAT([&] { a->AppendChild(p1.get()); }, Raises(Msg::InsertIntoOwnSubtree));
    // Taken out of p2 it has no parent link, yet is still p1's child.
    p2->RemoveChild(a.get());
    ASSERT_EQ(a->GetParentNode(), nullptr);
    EXPECT_THAT([&] { a->AppendNewElement("b")->AppendChild(p1.get()); },
                Raises(Msg::InsertIntoOwnSubtree));
    // A child listed twice in one list.
    auto q = NewElement("q");
    auto c = q->AppendNewElement("c");
    q->AppendChild(c.get());
    EXPECT_THAT([&] { c->AppendChild(q.get()); }, Raises(Msg::InsertIntoOwnSubtree));
    // Once out of p1 for good, p1 may go under a.
    p1->RemoveChild(a.get());
    a->AppendChild(p1.get());
    EXPECT_EQ(NodeOf(p1->GetParentNode().get()), NodeOf(a.get()));
}

TEST_F(NodeTest, RefusesMissingNodes) {
    auto p = NewElement("p");
    auto a = p->AppendNewElement("a");
    EXPECT_THAT([&] { p->AppendChild(nullptr); }, Raises(Msg::NodeMissing));
    EXPECT_THAT([&] { p->InsertBefore(nullptr, a.get()); }, Raises(Msg::NodeMissing));
    EXPECT_THAT([&] { p->ReplaceChild(nullptr, a.get()); }, Raises(Msg::NodeMissing));
    EXPECT_THAT(ChildNames(p.get()), testing::ElementsAre("a"));
}

TEST_F(NodeTest, FindsOwnerDocument) {
    EXPECT_EQ(doc->GetOwnerDocument(), doc);
    auto detached = NewElement("e");
    EXPECT_EQ(detached->GetOwnerDocument(), nullptr);
    doc->AppendChild(detached.get());
    auto deep = detached->AppendNewElement("a")->AppendNewElement("b")->AppendNewComment("c");
    EXPECT_EQ(deep->GetOwnerDocument(), doc);
    // The nearest document above wins.
    auto inner = NewXmlDocument("", "1.0", "", table.get());
    detached->AppendChild(inner.get());
    auto innerChild = inner->AppendNewElement("i");
    EXPECT_EQ(innerChild->GetOwnerDocument(), inner);
}

TEST_F(NodeTest, RemoveAllChildrenMakesNoList) {
    auto e = NewElement("e");
    e->RemoveAllChildren();
    EXPECT_EQ(NodeOf(e.get())->ChildListObject(), nullptr);
    e->AppendNewElement("a");
    e->AppendNewText("t");
    e->RemoveAllChildren();
    EXPECT_EQ(e->GetChildNodes()->GetCount(), 0);
}

TEST_F(NodeTest, DefaultsOfTheNodeCore) {
    auto pi = doc->CreateProcessingInstruction("pi", "data");
    EXPECT_EQ(pi->GetDataType(), kVarString);
    EXPECT_EQ(pi->GetTypedValue().StringView(), "data");
    pi->SetTypedValue(Variant(int32_t(12)));
    EXPECT_EQ(pi->GetText(), "12");
    EXPECT_EQ(pi->AsElement(), nullptr);
    EXPECT_EQ(pi->AsText(), nullptr);
    EXPECT_EQ(pi->AsComment(), nullptr);
    EXPECT_EQ(pi->AsCDATASection(), nullptr);
    EXPECT_EQ(NodeOf(pi->AsProcessingInstruction().get()), NodeOf(pi.get()));
    EXPECT_EQ(NodeOf(pi.get())->GetNameTable(), table);
    EXPECT_EQ(doc->AsElement(), nullptr);
}

TEST_F(NodeTest, MovesOntoTheReceivingTable) {
    auto otherTable = MakeRef<TXmlNameTable>(TXmlNameTable::kDefaultBucketCount);
    auto other = NewXmlDocument("root", "1.0", "", otherTable.get());
    otherTable->GetNameID("unused");
    auto moved = other->GetDocumentElement()->AppendNewElement("moved");
    moved->SetAttribute("attr", "v");
    moved->SetAttribute("", "empty name");
    auto pi = moved->AppendNewProcessingInstruction("target", "d");
    moved->AppendNewText("t");
    ASSERT_EQ(other->GetDocumentElement()->RemoveChild(moved.get()), 0);

    table->GetNameID("shifts every id");
    auto root = NewElement("here");
    doc->AppendChild(root.get());
    root->AppendChild(moved.get());

    EXPECT_EQ(moved->GetNameTable(), table);
    EXPECT_EQ(moved->GetNodeName(), "moved");
    EXPECT_EQ(moved->GetNodeNameID(), table->FindNameID("moved"));
    EXPECT_EQ(moved->GetAttributeName(0), "attr");
    EXPECT_EQ(moved->GetAttributeNameID(1), -1);
    EXPECT_EQ(moved->GetAttribute("attr", ""), "v");
    EXPECT_EQ(pi->GetNodeName(), "target");
    EXPECT_EQ(pi->GetNameTable(), table);
    EXPECT_EQ(moved->GetChildNodes()->GetItem(1)->GetNodeName(), "#text");
    // Every name of the old table went over, used or not.
    for (int32_t id = 0; id < otherTable->NameCount(); ++id)
        EXPECT_NE(table->FindNameID(otherTable->NameAt(id)), -1) << otherTable->NameAt(id);
}

TEST_F(NodeTest, TranslatesEachOldTableByItsOwnNames) {
    // A node that moved to a second table while still a child of a node in the first.
    auto t1 = MakeRef<TXmlNameTable>(64);
    auto t2 = MakeRef<TXmlNameTable>(64);
    t2->GetNameID("padding");
    auto parent = MakeRef<TXmlElement>(t1.get(), t1->GetNameID("parent"));
    auto child = MakeRef<TXmlElement>(t1.get(), t1->GetNameID("child"));
    parent->AppendChild(child.get());
    auto holder = MakeRef<TXmlElement>(t2.get(), t2->GetNameID("holder"));
    holder->AppendChild(child.get());
    ASSERT_EQ(child->NameTable(), t2.get());
    auto root = NewElement("root");
    root->AppendChild(parent.get());
    EXPECT_EQ(parent->GetNodeName(), "parent");
    EXPECT_EQ(child->GetNodeName(), "child");
    EXPECT_EQ(child->NameTable(), table.get());
}

namespace {

constexpr int kDeep = 1000000;

// A chain of kDeep elements built in code; answers the outermost.
RefPtr<IXmlElement> BuildChain(TXmlNameTable* table) {
    auto top = MakeRef<TXmlElement>(table, table->GetNameID("n"));
    TXmlNode* current = top.get();
    for (int i = 1; i < kDeep; ++i) {
        auto next = MakeRef<TXmlElement>(table, current->GetNodeNameID());
        TXmlNode* made = next.get();
        current->GetChildNodeList()->Append(RefPtr<TXmlNode>(std::move(next)));
        current = made;
    }
    current->AppendNewText("bottom");
    return RefPtr<IXmlElement>(top.get());
}

// Number of elements down the first-child chain.
int Depth(IXmlNode* node) {
    int depth = 0;
    for (TXmlNode* n = NodeOf(node); n && n->NodeType() == kElementNode;
         n = n->HasChildren() ? n->Children().Item(0) : nullptr)
        ++depth;
    return depth;
}

} // namespace

TEST_F(NodeTest, MillionDeepChainClonesAndDiesWithoutRecursion) {
    auto chain = BuildChain(table.get());
    chain->SetAttribute("a", "1");
    EXPECT_EQ(chain->GetText(), "bottom");
    {
        auto copy = chain->CloneNode(true);
        EXPECT_EQ(Depth(copy.get()), kDeep);
        EXPECT_EQ(copy->GetText(), "bottom");
        EXPECT_EQ(copy->GetAttribute("a", ""), "1");
    }
    // Moving it into another table walks it too.
    auto otherTable = MakeRef<TXmlNameTable>(64);
    auto holder = MakeRef<TXmlElement>(otherTable.get(), otherTable->GetNameID("h"));
    holder->AppendChild(chain.get());
    EXPECT_EQ(NodeOf(chain.get())->Children().Item(0)->NameTable(), otherTable.get());
    holder.reset();
    chain.reset(); // destroyed here, one level at a time
}

TEST_F(NodeTest, DestroyedNodeReleasesSubtreeHeldPartly) {
    // Part of the tree is still held from outside while its ancestors go.
    auto top = NewElement("top");
    auto mid = top->AppendNewElement("mid");
    auto leaf = mid->AppendNewElement("leaf");
    RefPtr<IXmlNodeList> keptLeafList = leaf->GetChildNodes();
    leaf->AppendNewElement("under");
    top.reset();
    EXPECT_EQ(mid->GetParentNode(), nullptr);
    EXPECT_EQ(NodeOf(leaf->GetParentNode().get()), NodeOf(mid.get()));
    mid.reset();
    EXPECT_EQ(leaf->GetParentNode(), nullptr);
    EXPECT_EQ(keptLeafList->GetCount(), 1);
    leaf.reset();
    EXPECT_EQ(keptLeafList->GetItem(0)->GetParentNode(), nullptr);
}

TEST_F(NodeTest, DestroyedTreeSettlesSharedAndRepeatedItems) {
    // Items listed twice in one list, held by two trees, or in a list of their own table:
    // tearing one tree down leaves the others whole (the sanitizer builds see double frees
    // and leaks).
    auto otherTable = MakeRef<TXmlNameTable>(64);
    auto other = MakeRef<TXmlElement>(otherTable.get(), otherTable->GetNameID("other"));
    auto shared = NewElement("shared");
    shared->AppendNewElement("inside")->SetAttribute("a", "a value longer than fourteen");
    {
        auto top = NewElement("top");
        auto twice = top->AppendNewElement("twice");
        twice->AppendNewText("a text of more than fourteen bytes");
        top->AppendChild(twice.get());
        twice.reset(); // held only by top's list, twice
        auto mid = top->AppendNewElement("mid");
        mid->AppendChild(shared.get());
        other->AppendChild(shared.get()); // moves shared to the other table
        for (int i = 0; i < 50; ++i)
            mid->AppendNewElement(Numbered("m", i))->AppendNewComment("c");
    }
    EXPECT_EQ(shared->GetChildNodes()->GetCount(), 1);
    EXPECT_EQ(shared->GetChildNodes()->GetItem(0)->GetAttribute("a", ""),
              "a value longer than fourteen");
    EXPECT_EQ(NodeOf(shared.get())->NameTable(), otherTable.get());
    EXPECT_EQ(other->GetChildNodes()->GetCount(), 1);
    // The tables keep exactly the references of the nodes still alive.
    const int32_t before = otherTable->RefCount();
    other.reset();
    EXPECT_EQ(otherTable->RefCount(), before - 1);
    shared.reset();
    EXPECT_EQ(otherTable->RefCount(), 1);
}

TEST_F(NodeTest, DestroyedTreeGivesBackEveryKindAndTableReference) {
    // Every kind with values too long to be held inline, a document among the children, an
    // empty child list and items arrays out of the lists: all of it goes back.
    const std::string longText(40, 'x');
    auto build = [&] {
        auto top = NewElement("top");
        top->SetAttribute("a", longText);
        top->SetVariantAttribute("bytes", Variant::ByteArray("abc", 3));
        for (int i = 0; i < 6; ++i) {
            auto e = top->AppendNewElement(Numbered("e", i));
            e->SetText(longText);
            e->SetAttribute("b", longText);
            e->AppendNewText(longText);
            e->AppendNewCDATASection(longText);
            e->AppendNewComment(longText);
            e->AppendNewProcessingInstruction("pi", longText);
            e->AppendNewElement("inner")->AppendNewText("short");
        }
        (void)top->AppendNewElement("empty")->GetChildNodes();
        auto inner = NewXmlDocument("innerRoot", "1.0", "", table.get());
        inner->GetDocumentElement()->AppendNewText(longText);
        top->AppendChild(inner.get());
        return top;
    };
    (void)build(); // names go into the table once
    const int64_t before = memory::ThreadBytesInUse();
    const int32_t tableRefs = table->RefCount();
    auto top = build();
    EXPECT_GT(table->RefCount(), tableRefs + 40);
    top.reset();
    EXPECT_EQ(memory::ThreadBytesInUse(), before);
    EXPECT_EQ(table->RefCount(), tableRefs);
}

TEST_F(NodeTest, DeepTreeWithSiblingsOnEveryLevelDiesWithoutRecursion) {
    // Each level goes on under its first child and has a sibling after it, so the tear-down
    // keeps every level pending at once.
    const int64_t before = memory::ThreadBytesInUse();
    auto top = NewElement("n");
    TXmlNode* current = NodeOf(top.get());
    for (int i = 0; i < 200000; ++i) {
        TXmlNodeList* list = current->GetChildNodeList();
        auto deeper = MakeRef<TXmlElement>(table.get(), current->GetNodeNameID());
        TXmlNode* made = deeper.get();
        list->Append(RefPtr<TXmlNode>(std::move(deeper)));
        list->Append(RefPtr<TXmlNode>(MakeRef<TXmlText>(table.get(), Variant("after"))));
        current = made;
    }
    top.reset();
    EXPECT_EQ(memory::ThreadBytesInUse(), before);
}

TEST_F(NodeTest, DestroyedTreeLeavesHeldChildListFreeStanding) {
    // mid is held by top's list alone, its child list from outside.
    auto top = NewElement("top");
    RefPtr<IXmlNodeList> kept;
    RefPtr<IXmlElement> leaf;
    {
        auto mid = top->AppendNewElement("mid");
        kept = mid->GetChildNodes();
        leaf = mid->AppendNewElement("leaf");
        mid->AppendNewElement("other")->AppendNewText("text");
    }
    top.reset();
    ASSERT_EQ(kept->GetCount(), 2);
    EXPECT_EQ(static_cast<TXmlNodeList*>(kept->GetObject())->Owner(), nullptr);
    EXPECT_EQ(leaf->GetParentNode(), nullptr);
    EXPECT_EQ(kept->GetItem(1)->GetParentNode(), nullptr);
    EXPECT_EQ(kept->GetItem(1)->GetText(), "text");
    // Free of its old owner, leaf can go under its former sibling.
    kept->GetItem(1)->AppendChild(leaf.get());
    EXPECT_EQ(kept->GetItem(1)->GetChildNodes()->GetCount(), 2);
}

TEST_F(NodeTest, DestroyedRandomTreesLeaveWhatIsHeldElsewhereWhole) {
    // Random trees of every kind in which some nodes and child lists are also held from
    // outside and some nodes sit in a second list. After the tree goes, everything still held
    // has sound links (the sanitizer builds see any dangling one); once that goes too, every
    // block and table reference is back.
    const std::string longText(30, 'v');
    for (unsigned seed = 1; seed <= 4; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        auto chance = [&](unsigned percent) { return random() % 100 < percent; };
        const int64_t bytesBefore = memory::ThreadBytesInUse();
        const int32_t tableRefs = table->RefCount();
        std::vector<RefPtr<IXmlNode>> heldNodes;
        std::vector<RefPtr<IXmlNodeList>> heldLists;
        {
            auto root = NewElement("root");
            std::vector<IXmlNode*> parents{root.get()};
            for (int i = 0; i < 3000; ++i) {
                // Mostly under recent elements, so the trees get deep as well as wide.
                const size_t span = std::min<size_t>(parents.size(), 20);
                IXmlNode* parent = parents[parents.size() - 1 - random() % span];
                RefPtr<IXmlNode> made;
                switch (random() % 10) {
                case 0:
                    made = parent->AppendNewText(chance(50) ? longText : "t");
                    break;
                case 1:
                    made = parent->AppendNewComment(longText);
                    break;
                case 2:
                    made = parent->AppendNewCDATASection(longText);
                    break;
                case 3:
                    made = parent->AppendNewProcessingInstruction("pi", longText);
                    break;
                case 4:
                    if (chance(20)) {
                        auto inner = NewXmlDocument("inner", "1.0", "", table.get());
                        parent->AppendChild(inner.get());
                        made = inner->GetDocumentElement();
                        parents.push_back(made.get());
                        break;
                    }
                    [[fallthrough]];
                default: {
                    auto e = parent->AppendNewElement(Numbered("e", i % 7));
                    e->SetAttribute("a", chance(50) ? longText : "x");
                    if (chance(10))
                        e->SetText(longText);
                    made = e;
                    parents.push_back(made.get());
                    break;
                }
                }
                if (chance(5))
                    heldNodes.push_back(made);
                if (chance(5))
                    heldLists.push_back(parent->GetChildNodes());
                if (chance(3)) {
                    // A second list for a node made earlier (refused when it would close a
                    // cycle).
                    IXmlNode* other = parents[random() % parents.size()];
                    try {
                        other->AppendChild(made.get());
                    } catch (const Exception&) {
                    }
                }
            }
        }
        for (const auto& node : heldNodes) {
            (void)node->GetXml();
            for (RefPtr<IXmlNode> up = node; up; up = up->GetParentNode())
                (void)up->GetNodeName();
        }
        for (const auto& list : heldLists) {
            (void)list->GetXml();
            for (int32_t i = 0; i < list->GetCount(); ++i)
                for (RefPtr<IXmlNode> up = list->GetItem(i); up; up = up->GetParentNode())
                    (void)up->GetNodeName();
        }
        heldNodes.clear();
        heldLists.clear();
        EXPECT_EQ(memory::ThreadBytesInUse(), bytesBefore);
        EXPECT_EQ(table->RefCount(), tableRefs);
    }
}

TEST_F(NodeTest, AttributeStorageGrowsByTheListRule) {
    auto e = NewElement("e");
    TXmlNode* node = NodeOf(e.get());
    std::vector<int32_t> capacities;
    for (int32_t i = 0; i < 13; ++i) {
        TXmlBuilder::SetAttrFast(*node, table->GetNameID(Numbered("a", i)), Variant(i));
        if (capacities.empty() || capacities.back() != node->Attrs().Capacity())
            capacities.push_back(node->Attrs().Capacity());
    }
    EXPECT_THAT(capacities, testing::ElementsAre(4, 8, 12, 28));
    // SetAttrFast replaces in place, like SetVariantAttribute.
    TXmlBuilder::SetAttrFast(*node, table->GetNameID("a3"), Variant("three"));
    EXPECT_EQ(e->GetAttributeCount(), 13);
    EXPECT_EQ(e->GetAttributeName(3), "a3");
    EXPECT_EQ(e->GetAttribute("a3", ""), "three");
    e->RemoveAttribute("a0");
    EXPECT_EQ(e->GetAttributeName(0), "a1");
    e->RemoveAllAttributes();
    EXPECT_EQ(node->Attrs().Capacity(), 28);
    e->SetAttribute("new", "x");
    EXPECT_EQ(e->GetAttributeName(0), "new");
    EXPECT_EQ(node->Attrs().Capacity(), 28);
}

TEST_F(NodeTest, ReleasedTreesGiveTheirPooledBlocksBack) {
    // Nodes, lists, items arrays, attribute blocks and long values all come from the pools;
    // a released tree gives every block back, and building it again reuses them.
    auto build = [this] {
        auto root = NewElement("root");
        for (int i = 0; i < 2000; ++i) {
            auto item = root->AppendNewElement("item");
            item->SetAttribute("id", std::to_string(i));
            item->SetAttribute("note", "a value too long to be held inline");
            item->AppendNewText("text that is longer than fourteen bytes");
            item->AppendNewComment("c");
        }
        return root;
    };
    const int64_t before = memory::ThreadBytesInUse();
    {
        auto root = build();
        if (memory::kPooled) {
            EXPECT_GT(memory::ThreadBytesInUse() - before, 2000 * (96 + 80));
        }
    }
    EXPECT_EQ(memory::ThreadBytesInUse(), before);
    const int64_t slabs = memory::BytesInSlabs();
    for (int round = 0; round < 3; ++round)
        build();
    EXPECT_EQ(memory::BytesInSlabs(), slabs);
    EXPECT_EQ(memory::ThreadBytesInUse(), before);
}
