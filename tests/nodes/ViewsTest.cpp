/*
 * Checks the ranges that let a for loop go over a node's children, its child elements or its
 * attributes. Most tests parse a short document, collect names during the walk and compare them
 * with the expected order. The rest of the work goes into changes made by the loop body: nodes or
 * attributes are removed, replaced, added or moved while the walk stands on one of them, and the
 * tests fix which ones are still visited. The views are also checked for what they hold and what
 * they leave untouched in the tree.
 */
#include "lattica/Views.h"

#include "lattica/nodes/NameTable.h"
#include "lattica/nodes/Node.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <ranges>
#include <string>
#include <string_view>
#include <vector>

namespace lattica {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

// Checked at compile time, so a break in an iterator's interface stops the build. Only single-pass
// input iteration is demanded. The node list is tested as an lvalue reference because the loops
// walk a dereferenced list.
static_assert(std::input_iterator<NodeListIterator>);
static_assert(std::input_iterator<ChildElementIterator>);
static_assert(std::input_iterator<AttributeIterator>);
static_assert(std::ranges::input_range<IXmlNodeList&>);
static_assert(std::ranges::input_range<ChildElementsView>);
static_assert(std::ranges::input_range<AttributesView>);

RefPtr<IXmlDocument> Parse(std::string_view text) {
    RefPtr<IXmlDocument> doc = NewXmlDocument();
    doc->LoadXML(text);
    return doc;
}

// Goes over the list object itself, by dereferencing it; KeepsASelectionResultAlive covers a walk
// started from the RefPtr.
std::vector<std::string> ChildNames(IXmlNode* node) {
    std::vector<std::string> names;
    for (RefPtr<IXmlNode> child : *node->GetChildNodes())
        names.push_back(child->GetNodeName());
    return names;
}

TEST(NodeListRange, WalksEveryChildInOrder) {
    RefPtr<IXmlDocument> doc = Parse("<r><a/>text<!--note--><?pi data?><b/></r>");
    EXPECT_THAT(ChildNames(doc->GetDocumentElement()),
                ElementsAre("a", "#text", "#comment", "pi", "b"));

    RefPtr<IXmlElement> empty = doc->CreateElement("empty");
    EXPECT_THAT(ChildNames(empty), IsEmpty());
    EXPECT_EQ(std::ranges::distance(*doc->GetChildNodes()), 1); // the root; no declaration
}

TEST(NodeListRange, KeepsASelectionResultAlive) {
    RefPtr<IXmlDocument> doc = Parse("<r><item n='1'/><other/><item n='2'/></r>");
    std::vector<std::string> seen;
    // The list is held only by the temporary; begin(RefPtr) keeps it for the walk.
    for (RefPtr<IXmlNode> item : doc->GetDocumentElement()->SelectNodes("item"))
        seen.push_back(item->GetAttribute("n", ""));
    EXPECT_THAT(seen, ElementsAre("1", "2"));
}

TEST(ChildElementsView, SkipsOtherKindsAndFiltersByName) {
    RefPtr<IXmlDocument> doc =
        Parse("<r><?book pi?><book id='1'/>text<shelf/><!--c--><book id='2'/></r>");
    RefPtr<IXmlElement> root = doc->GetDocumentElement();

    std::vector<std::string> all;
    for (RefPtr<IXmlElement> e : ChildElements(root))
        all.push_back(e->GetNodeName());
    EXPECT_THAT(all, ElementsAre("book", "shelf", "book"));

    // The processing instruction with target "book" is no element.
    std::vector<std::string> ids;
    for (RefPtr<IXmlElement> book : ChildElements(root, "book"))
        ids.push_back(book->GetAttribute("id", ""));
    EXPECT_THAT(ids, ElementsAre("1", "2"));

    // The filter also takes a name's ID, which has to come from the node's own table.
    const int32_t shelfId = root->GetNameTable()->GetNameID("shelf");
    EXPECT_EQ(std::ranges::distance(ChildElements(root, shelfId)), 1);
    EXPECT_EQ(ChildElements(root, "shelf").begin()->GetNodeName(), "shelf");
    EXPECT_EQ(std::ranges::distance(ChildElements(root, "missing")), 0);
    // A null node gives an empty range, with or without a name, so callers can walk without
    // testing first.
    EXPECT_EQ(std::ranges::distance(ChildElements(nullptr)), 0);
    EXPECT_EQ(std::ranges::distance(ChildElements(nullptr, "book")), 0);
}

TEST(ChildElementsView, InternsTheNameAndMakesNoChildList) {
    RefPtr<IXmlDocument> doc = Parse("<r><leaf/></r>");
    // Takes the leaf through the view's iterator and not through GetChildNodes, because the root
    // must still have no child list object when that is checked below.
    RefPtr<IXmlElement> leaf = ChildElements(doc->GetDocumentElement()).begin().operator*();
    // A name no other test interns: the default table is shared by the whole process.
    constexpr std::string_view kFresh = "name-interned-by-a-view";
    // The concrete class is needed for FindNameID, which looks a name up without adding it;
    // GetNameID would intern the name and spoil the test.
    const auto* table = dynamic_cast<TXmlNameTable*>(doc->GetNameTable().get());
    ASSERT_NE(table, nullptr);
    // If the name were already in the table, finding it at the end would prove nothing.
    ASSERT_LT(table->FindNameID(kFresh), 0);

    EXPECT_EQ(std::ranges::distance(ChildElements(leaf, kFresh)), 0);
    EXPECT_EQ(std::ranges::distance(ChildElements(leaf)), 0);
    EXPECT_EQ(NodeOf(leaf.get())->ChildListObject(), nullptr);
    // Nor for a loaded node with children: the walk reads them where they are.
    EXPECT_EQ(NodeOf(doc->GetDocumentElement().get())->ChildListObject(), nullptr);
    EXPECT_GE(table->FindNameID(kFresh), 0);
}

TEST(ChildElementsView, HoldsTheNodeWhenTheTreeLetsGo) {
    RefPtr<IXmlDocument> doc = Parse("<r><a/><b/><c/></r>");
    std::vector<std::string> seen;
    for (RefPtr<IXmlElement> e : ChildElements(doc->GetDocumentElement())) {
        // Runs on every pass: the first takes the root out of the document, the later ones find
        // nothing more to remove. The walk's own hold on the root must carry it on to b and c.
        doc->RemoveAllChildren(); // the root's only other holder
        seen.push_back(e->GetNodeName());
    }
    EXPECT_THAT(seen, ElementsAre("a", "b", "c"));
}

// ---- Changes during a walk ---------------------------------------------------------------

struct ChangeCase {
    std::string_view name;
    // Runs in the loop body on the node the walk stands on.
    std::function<void(IXmlNode* parent, IXmlNode* current)> change;
    // The names the walk must hand out, in order, and then the names of the children that remain
    // when it is over.
    std::vector<std::string> visited;
    std::vector<std::string> after;
};

// Selects by a one-step path, so a case can reach a sibling of the node the walk stands on.
RefPtr<IXmlNode> Child(IXmlNode* parent, std::string_view name) {
    return parent->SelectSingleNode(name);
}

// Every case starts from the children a, b, c, d. Together they demand that the next node is found
// only after the loop body has run, from the current node's place in the list as it is by then.
const ChangeCase kChangeCases[] = {
    {"RemoveEachCurrent",
     [](IXmlNode* p, IXmlNode* c) { p->RemoveChild(c); },
     {"a", "b", "c", "d"},
     {}},
    {"RemoveCurrentB",
     [](IXmlNode* p, IXmlNode* c) {
         if (c->GetNodeName() == "b")
             p->RemoveChild(c);
     },
     {"a", "b", "c", "d"},
     {"a", "c", "d"}},
    {"ReplaceEachCurrent",
     [](IXmlNode* p, IXmlNode* c) {
         // The new node takes the place of the current one but is not visited itself: after a
         // becomes xa, the walk goes on to b.
         p->ReplaceChild(p->GetOwnerDocument()->CreateElement("x" + c->GetNodeName()), c);
     },
     {"a", "b", "c", "d"},
     {"xa", "xb", "xc", "xd"}},
    {"AppendWhileOnA",
     [](IXmlNode* p, IXmlNode* c) {
         // The new node lies ahead of the walk, so it is visited last. Without the condition every
         // visited node would append another and the loop would not end.
         if (c->GetNodeName() == "a")
             p->AppendNewElement("e");
     },
     {"a", "b", "c", "d", "e"},
     {"a", "b", "c", "d", "e"}},
    {"InsertBeforeCurrentC",
     [](IXmlNode* p, IXmlNode* c) {
         // The new node lands before the current one and is not visited. It moves c from index 2
         // to 3, and c must not be handed out a second time.
         if (c->GetNodeName() == "c")
             p->InsertBefore(p->GetOwnerDocument()->CreateElement("n"), c);
     },
     {"a", "b", "c", "d"},
     {"a", "b", "n", "c", "d"}},
    {"RemoveNextOnA",
     [](IXmlNode* p, IXmlNode* c) {
         // b goes before the walk reaches it, so a walk that had fetched its next node in advance
         // would wrongly visit b.
         if (c->GetNodeName() == "a")
             p->RemoveChild(Child(p, "b"));
     },
     {"a", "c", "d"},
     {"a", "c", "d"}},
    {"RemoveCurrentAndNextOnB",
     [](IXmlNode* p, IXmlNode* c) {
         if (c->GetNodeName() == "b") {
             // Once both are gone the list is a, d, and the place where b stood holds d, which
             // comes next.
             p->RemoveChild(Child(p, "c"));
             p->RemoveChild(c);
         }
     },
     {"a", "b", "d"},
     {"a", "d"}},
    {"MoveCurrentToTheEndOnA",
     [](IXmlNode* p, IXmlNode* c) {
         if (c->GetNodeName() == "a") {
             // Holds the node while it has no parent, between the removal and the append.
             // Afterwards a is the last child with nothing behind it, so the walk ends after one
             // visit.
             RefPtr<IXmlNode> keep = c;
             p->RemoveChild(c);
             p->AppendChild(keep);
         }
     },
     {"a"},
     {"b", "c", "d", "a"}},
    {"RemoveAllOnB",
     [](IXmlNode* p, IXmlNode* c) {
         // With the list empty there is nothing to go on to, and c and d are not visited.
         if (c->GetNodeName() == "b")
             p->RemoveAllChildren();
     },
     {"a", "b"},
     {}},
};

TEST(NodeListRange, ChangesDuringAWalk) {
    for (const auto& c : kChangeCases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh document, since the changes use up the tree.
        RefPtr<IXmlDocument> doc = Parse("<r><a/><b/><c/><d/></r>");
        RefPtr<IXmlElement> root = doc->GetDocumentElement();
        std::vector<std::string> visited;
        for (RefPtr<IXmlNode> child : *root->GetChildNodes()) {
            visited.push_back(child->GetNodeName());
            c.change(root, child);
        }
        EXPECT_EQ(visited, c.visited);
        EXPECT_EQ(ChildNames(root), c.after);
    }
}

TEST(ChildElementsView, ChangesDuringAWalk) {
    // The same rule holds over the filtered walk: the others are skipped, not counted.
    RefPtr<IXmlDocument> doc = Parse("<r><a/>t<!--c--><a/><b/><a/></r>");
    RefPtr<IXmlElement> root = doc->GetDocumentElement();
    int32_t seen = 0;
    for (RefPtr<IXmlElement> a : ChildElements(root, "a")) {
        ++seen;
        // The children named "a" are the first, fourth and sixth. Removing each in turn must not
        // make the walk miss the next one.
        root->RemoveChild(a);
    }
    EXPECT_EQ(seen, 3);
    EXPECT_THAT(ChildNames(root), ElementsAre("#text", "#comment", "b"));
}

// ---- Attributes ----------------------------------------------------------------------------

TEST(AttributesView, AnswersNamesAndTypedValuesInOrder) {
    // The names are out of alphabetical order on purpose: the view must keep the order of the
    // text, with attributes set later at the end.
    RefPtr<IXmlDocument> doc = Parse("<r b='text' a='1'/>");
    RefPtr<IXmlElement> root = doc->GetDocumentElement();
    root->SetIntAttribute("n", 7);
    root->SetFloatAttribute("f", 1.5);

    std::vector<std::string> names;
    std::vector<uint16_t> types;
    for (const auto& [name, value] : Attributes(root)) {
        names.push_back(name);
        types.push_back(value.Type());
    }
    EXPECT_THAT(names, ElementsAre("b", "a", "n", "f"));
    // Parsed values stay strings, even "1"; only the typed setters give an integer or a double.
    EXPECT_THAT(types, ElementsAre(kVarString, kVarString, kVarInteger, kVarDouble));
    EXPECT_EQ(Attributes(root).begin()->value.StringView(), "text");
    EXPECT_EQ(std::ranges::distance(Attributes(doc->CreateElement("bare"))), 0);
    EXPECT_EQ(std::ranges::distance(Attributes(nullptr)), 0);
}

TEST(AttributesView, ChangesDuringAWalk) {
    RefPtr<IXmlDocument> doc = Parse("<r a='1' b='2' c='3'/>");
    RefPtr<IXmlElement> root = doc->GetDocumentElement();
    std::vector<std::string> seen;
    for (const auto& attr : Attributes(root)) {
        seen.push_back(attr.name);
        if (attr.name == "a")
            root->SetAttribute("z", "added"); // behind the walk: visited
        root->RemoveAttribute(attr.name);     // the current one: nothing skipped
    }
    EXPECT_THAT(seen, ElementsAre("a", "b", "c", "z"));
    // The attribute z, added during the walk, was visited and removed like the others.
    EXPECT_EQ(root->GetAttributeCount(), 0);

    root->SetAttribute("x", "1");
    root->SetAttribute("y", "2");
    root->SetAttribute("w", "3");
    seen.clear();
    for (const auto& attr : Attributes(root)) {
        seen.push_back(attr.name);
        if (attr.name == "x") {
            // With y and then x gone, only w is left, in the place where x stood, and the walk
            // must go on to it.
            root->RemoveAttribute("y"); // the next one and the current one go
            root->RemoveAttribute("x");
        }
    }
    EXPECT_THAT(seen, ElementsAre("x", "w"));
}

} // namespace
} // namespace lattica
