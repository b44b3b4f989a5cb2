/*
 * Checks the AppendNew calls of an element: the kind, name, text, parent and order of the nodes
 * they add, what an empty name does, and how an added text child hides text set earlier. Each test
 * starts from the fixture's own name table, document and root.
 */
#include "lattica/nodes/CharacterData.h"
#include "lattica/nodes/Document.h"
#include "lattica/nodes/Element.h"

#include <gtest/gtest.h>

using namespace lattica;

namespace {

struct NodeCreationTest : testing::Test {
    // Declared before doc, which is built with it, as members are initialised in this order. A
    // separate table keeps NameCount free of names that other tests add.
    RefPtr<TXmlNameTable> table = MakeRef<TXmlNameTable>(TXmlNameTable::kDefaultBucketCount);
    RefPtr<IXmlDocument> doc = NewXmlDocument("root", "1.0", "", table.get());
    RefPtr<IXmlElement> root = doc->GetDocumentElement();
};

} // namespace

TEST_F(NodeCreationTest, AppendsEachKindAtTheEnd) {
    auto e = root->AppendNewElement("item");
    auto e2 = root->AppendNewElement("item");
    auto t = root->AppendNewText("text");
    auto c = root->AppendNewCDATASection("cdata");
    auto m = root->AppendNewComment("comment");
    auto p = root->AppendNewProcessingInstruction("target", "data");
    auto x = root->AppendNewProcessingInstruction("xml", "");
    auto byId = root->AppendNewElement(table->GetNameID("byid"));
    auto list = root->GetChildNodes();
    ASSERT_EQ(list->GetCount(), 8);
    EXPECT_NE(NodeOf(e.get()), NodeOf(e2.get()));
    EXPECT_EQ(NodeOf(list->GetItem(0).get()), NodeOf(e.get()));
    EXPECT_EQ(NodeOf(list->GetItem(1).get()), NodeOf(e2.get()));
    EXPECT_EQ(list->GetItem(2)->GetNodeType(), kTextNode);
    EXPECT_EQ(t->GetDataType(), kVarString);
    EXPECT_EQ(c->GetText(), "cdata");
    EXPECT_EQ(m->GetText(), "comment");
    EXPECT_EQ(p->GetNodeName(), "target");
    EXPECT_EQ(p->GetText(), "data");
    EXPECT_EQ(x->GetNodeNameID(), kXmlNameID);
    EXPECT_EQ(byId->GetNodeName(), "byid");
    for (int32_t i = 0; i < list->GetCount(); ++i) {
        EXPECT_EQ(NodeOf(list->GetItem(i)->GetParentNode().get()), NodeOf(root.get()));
        EXPECT_EQ(list->GetItem(i)->GetNameTable(), table);
    }
    // Held by the list and the caller.
    EXPECT_EQ(NodeOf(e.get())->RefCount(), 2);
}

TEST_F(NodeCreationTest, EmptyNameGivesNoNameId) {
    // Read once the fixture has built its document, so names added by that do not count as a
    // change.
    const int32_t names = table->NameCount();
    auto e = root->AppendNewElement("");
    EXPECT_EQ(e->GetNodeNameID(), -1);
    EXPECT_EQ(e->GetNodeName(), "");
    EXPECT_EQ(table->NameCount(), names);
}

TEST_F(NodeCreationTest, AppendLeavesStoredValueInPlace) {
    root->SetText("v");
    // The text child takes over what GetText answers. Once it is removed the stored "v" shows
    // again, so the append did not overwrite it.
    auto t = root->AppendNewText("new");
    EXPECT_EQ(root->GetText(), "new");
    root->RemoveChild(t.get());
    EXPECT_EQ(root->GetText(), "v");
}
