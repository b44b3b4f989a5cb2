/*
 * Loads documents and checks their children before and after a list object exists for them. The
 * text comes from Shapes, in a small and a large size; ChildrenOf reads the raw child pointers
 * without creating a list, so identity and order can be compared once GetChildNodes has made one.
 * Further tests drop the document while a list is still held, and cut a binary image short. The
 * loads under test run in lambdas given to ExpectAllGiveBack, so the documents and references they
 * make end with the lambda.
 */
#include "tests/nodes/TreeLoads.h"

#include "lattica/Lattica.h"
#include "lattica/nodes/Node.h"
#include "lattica/nodes/NodeList.h"
#include "lattica/platform/Memory.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace lattica;

namespace {

// Elements with no child, one child and many; padded to the size of a store when large.
std::string Shapes(bool large) {
    std::string text = "<root><empty/><one>single</one><wide>";
    for (int i = 0; i < 200; ++i)
        text += "<i n='" + std::to_string(i) + "'>" + std::to_string(i) + "</i>";
    text += "</wide>";
    // The padding follows the wide element, so empty, one and wide read the same in both sizes.
    // Each pad is 28 bytes, so 400 of them add 11,200.
    if (large)
        for (int i = 0; i < 400; ++i)
            text += "<pad>some padding text</pad>";
    return text + "</root>";
}

std::vector<TXmlNode*> ChildrenOf(const TXmlNode& node) {
    const TXmlNodeSpan children = node.Children();
    return {children.begin(), children.end()};
}

TEST(LoadedChildren, ListObjectTakesTheChildrenOverAsTheyAre) {
    for (const TreeLoad& load : kTreeLoads) {
        for (const bool large : {false, true}) {
            SCOPED_TRACE(std::string(load.name) + (large ? " large" : " small"));
            const std::string text = Shapes(large);
            ExpectAllGiveBack([&] {
                auto document = NewXmlDocument();
                load.into(*document, text);
                const std::string xml = document->GetXml();
                RefPtr<IXmlElement> root = document->GetDocumentElement();
                for (const char* name : {"empty", "one", "wide"}) {
                    SCOPED_TRACE(name);
                    RefPtr<IXmlNode> element = root->RequireChildElement(name);
                    TXmlNode* node = NodeOf(element.get());
                    EXPECT_EQ(node->ChildListObject(), nullptr); // read without one
                    // A copy of the pointers, so that order and identity from before GetChildNodes
                    // can be compared with what the node holds after it.
                    const std::vector<TXmlNode*> before = ChildrenOf(*node);
                    RefPtr<IXmlNodeList> list = element->GetChildNodes();
                    ASSERT_EQ(list->GetCount(), static_cast<int32_t>(before.size()));
                    EXPECT_EQ(node->ChildListObject(), list->GetObject());
                    EXPECT_EQ(ChildrenOf(*node), before);
                    for (int32_t i = 0; i < list->GetCount(); ++i) {
                        RefPtr<IXmlNode> item = list->GetItem(i);
                        EXPECT_EQ(NodeOf(item.get()), before[static_cast<size_t>(i)]);
                        EXPECT_EQ(NodeOf(item->GetParentNode().get()), node);
                    }
                }
                EXPECT_EQ(document->GetXml(), xml);
                // The lists made change as any.
                RefPtr<IXmlNode> one = root->RequireChildElement("one");
                one->AppendNewText("+");
                RefPtr<IXmlNode> wide = root->RequireChildElement("wide");
                // A counted reference, so the node outlives its removal and can still be asked for
                // its parent, which is then null.
                RefPtr<IXmlNode> first = wide->GetChildNodes()->GetItem(0);
                EXPECT_EQ(wide->RemoveChild(first.get()), 0);
                EXPECT_EQ(first->GetParentNode(), nullptr);
                EXPECT_EQ(one->GetText(), "single +"); // texts joined by a space
                // One of the 200 children was removed above, and the count read through the list
                // follows.
                EXPECT_EQ(wide->GetChildNodes()->GetCount(), 199);
                EXPECT_EQ(NodeOf(root.get())->CloneNode(true)->GetXml(), root->GetXml());
            });
        }
    }
}

TEST(LoadedChildren, HeldListOutlivesItsDocument) {
    for (const TreeLoad& load : kTreeLoads) {
        SCOPED_TRACE(load.name);
        ExpectAllGiveBack([&] {
            // Declared outside the inner block so that they outlast the document; the end of the
            // block drops both the document and the reference to the wide element.
            RefPtr<IXmlNodeList> list;
            RefPtr<IXmlNode> kept;
            {
                auto document = NewXmlDocument();
                load.into(*document, Shapes(true));
                RefPtr<IXmlNode> wide = document->GetDocumentElement()->RequireChildElement("wide");
                list = wide->GetChildNodes();
                kept = document->GetDocumentElement()
                           ->RequireChildElement("one")
                           ->GetChildNodes()
                           ->GetItem(0);
            }
            ASSERT_EQ(list->GetCount(), 200);
            EXPECT_EQ(list->GetItem(199)->GetText(), "199");
            // The list keeps its items alive but not the element they came from, so the parent
            // reads as null.
            EXPECT_EQ(list->GetItem(0)->GetParentNode(), nullptr);
            EXPECT_EQ(kept->GetText(), "single");
        });
    }
}

TEST(LoadedChildren, ImageCutShortKeepsTheChildrenRead) {
    // Small images build in a store too: the store of a tree cut short goes node by node.
    for (const bool large : {false, true}) {
        SCOPED_TRACE(large);
        auto source = NewXmlDocument();
        source->LoadXML(Shapes(large));
        const std::string image = source->GetBinaryImage();
        // Cuts inside the wide element's children, and inside what follows it.
        for (const size_t cut : {image.size() / 4, image.size() / 2, image.size() - 3}) {
            SCOPED_TRACE(cut);
            ExpectAllGiveBack([&] {
                auto document = NewXmlDocument();
                // Taking substr of a view passes the first cut bytes without copying them. The
                // load must throw, yet the document stays usable and holds what was read by then.
                EXPECT_ANY_THROW(document->LoadBinaryXML(std::string_view(image).substr(0, cut)));
                // What was read is a tree like any.
                const std::string xml = document->GetXml();
                EXPECT_LT(xml.size(), source->GetXml().size());
                // The append is done just where the cut left a document element to append to.
                if (RefPtr<IXmlElement> root = document->GetDocumentElement())
                    root->AppendNewElement("after");
            });
        }
    }
}

} // namespace
