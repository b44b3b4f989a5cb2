#include "lattica/nodes/NodeStore.h"

#include "tests/nodes/TreeLoads.h"

#include "lattica/Lattica.h"
#include "lattica/nodes/Node.h"
#include "lattica/platform/Memory.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>

using namespace lattica;

namespace {

// A document with every kind of node, and fields too large for a store page: a long text,
// a long attribute value, an element with many attributes, one with many children.
std::string HeavyDocument() {
    std::string text = "<?xml version=\"1.0\"?><?style sheet?><!-- top --><root a=\"1\">";
    text += "<long>" + std::string(3000, 'x') + "</long>";
    text += "<value v=\"" + std::string(2000, 'y') + "\"/>";
    text += "<many";
    for (int i = 0; i < 200; ++i)
        text += " p" + std::to_string(i) + "=\"value number " + std::to_string(i) + "\"";
    text += "/><wide>";
    for (int i = 0; i < 300; ++i)
        text += "<i>" + std::to_string(i) + "</i>";
    text += "</wide><![CDATA[a <cdata> section]]><!-- inner --><mixed>t<b>b</b>t</mixed>";
    // Enough for a store (text and image).
    for (int i = 0; i < 4000; ++i)
        text += "<pad n=\"" + std::to_string(i) + "\">some padding text</pad>";
    text += "</root>";
    return text;
}

TEST(NodeStore, UntouchedTreeGoesWholeWithEveryOutsideBlock) {
    const std::string text = HeavyDocument();
    for (const TreeLoad& load : kTreeLoads) {
        SCOPED_TRACE(load.name);
        std::string xml;
        {
            auto reference = NewXmlDocument();
            reference->LoadXML(text);
            xml = reference->GetXml();
        }
        ExpectAllGiveBack([&] {
            auto document = NewXmlDocument();
            load.into(*document, text);
            EXPECT_EQ(document->GetXml(), xml);
            // A second load into the same document lets the first tree go as a whole.
            load.into(*document, text);
            EXPECT_EQ(document->GetXml(), xml);
        });
    }
}

TEST(NodeStore, HeldNodesKeepTheirStoreAndMove) {
    const std::string text = HeavyDocument();
    for (const TreeLoad& load : kTreeLoads) {
        SCOPED_TRACE(load.name);
        ExpectAllGiveBack([&] {
            auto document = NewXmlDocument();
            load.into(*document, text);
            RefPtr<IXmlNode> wide = document->GetDocumentElement()->RequireChildElement("wide");
            RefPtr<IXmlNode> many = document->GetDocumentElement()->RequireChildElement("many");
            ASSERT_TRUE(wide && many);
            const std::string wideXml = wide->GetXml();
            // One node moves into another document, one stays detached, then the
            // document that loaded them goes.
            auto other = NewXmlDocument("other");
            document->GetDocumentElement()->RemoveChild(wide.get());
            other->GetDocumentElement()->AppendChild(wide.get());
            document->GetDocumentElement()->RemoveChild(many.get());
            document.reset();
            EXPECT_EQ(wide->GetXml(), wideXml);
            EXPECT_EQ(many->GetAttribute("p199", ""), "value number 199");
            EXPECT_EQ(wide->GetParentNode()->GetNodeName(), "other");
            // Changed fields of store nodes are their own blocks.
            many->SetAttribute("p0", std::string(1500, 'z'));
            wide->AppendNewText(std::string(5000, 't'));
            EXPECT_EQ(other->GetDocumentElement()->GetChildNodes()->GetCount(), 1);
        });
    }
}

TEST(NodeStore, TouchedTreeGoesNodeByNode) {
    const std::string text = HeavyDocument();
    for (const TreeLoad& load : kTreeLoads) {
        SCOPED_TRACE(load.name);
        ExpectAllGiveBack([&] {
            auto document = NewXmlDocument();
            load.into(*document, text);
            // A reference taken and dropped, and a change: the release walks the tree.
            document->GetDocumentElement()->SetAttribute("a", std::string(2000, 'q'));
            document->GetDocumentElement()->AppendNewComment("added");
            document.reset();
        });
    }
}

TEST(NodeStore, NodesChangedThroughTheirParentTouchTheTree) {
    // A childless root that holds nothing outside the store; the comment makes the text large
    // enough for a store.
    const std::string text = "<!--" + std::string(6000, 'c') + "--><root/>";
    for (const TreeLoad& load : kTreeLoads) {
        SCOPED_TRACE(load.name);
        ExpectAllGiveBack([&] {
            auto document = NewXmlDocument();
            load.into(*document, text);
            document->SetChildElementText("root", std::string(500, 'v'));
            EXPECT_EQ(document->GetChildElementText("root", ""), std::string(500, 'v'));
        });
    }
}

TEST(NodeStore, LoadCutShortKeepsWhatWasReadAndGivesItBack) {
    ExpectAllGiveBack([] {
        auto document = NewXmlDocument();
        EXPECT_ANY_THROW(document->LoadXML(HeavyDocument() + "<tail x='1'><open>text"));
        document.reset();
    });
}

// A small text load builds in the pools; a binary load of any size builds in a store, which
// gives its chunk back with the tree.
TEST(NodeStore, SmallTextLoadsBuildInThePools) {
    const std::string large = HeavyDocument();
    ASSERT_GE(int64_t(large.size()), 2 * kStoreFromBytes);
    for (const TreeLoad& load : kTreeLoads) {
        SCOPED_TRACE(load.name);
        const bool binary = std::string_view(load.name) == "binary";
        for (const std::string& text : {std::string("<small><a/>text</small>"), large}) {
            ExpectAllGiveBack([&] {
                auto document = NewXmlDocument();
                load.into(*document, text);
                TXmlNode* root = NodeOf(document->GetDocumentElement().get());
                EXPECT_EQ(TXmlNodeStore::Of(root) != nullptr, binary || text.size() > 1000);
            });
        }
    }
}

TEST(NodeStore, BlocksCarvedInOrderAndLargeOnesApart) {
    TXmlNodeStore* store = TXmlNodeStore::Create();
    void* first = store->Allocate(24);
    void* second = store->Allocate(40);
    EXPECT_EQ(static_cast<char*>(second) - static_cast<char*>(first), 24);
    EXPECT_EQ(TXmlNodeStore::Of(first), store);
    void* large = store->Allocate(TXmlNodeStore::kMaxBlock + 1);
    EXPECT_EQ(TXmlNodeStore::Of(second), store);
    EXPECT_EQ(store->HeapBlocks(), 1);
    // Blocks past a page's end open a new page of the same store.
    void* last = nullptr;
    for (size_t i = 0; i < 2 * memory::kPageSize / 512; ++i)
        last = store->Allocate(512);
    EXPECT_EQ(TXmlNodeStore::Of(last), store);
    EXPECT_GE(store->PageBytes(), int64_t(2 * memory::kPageSize));
    memory::Free(last, 512); // ignored: it goes with its page
    memory::Free(large, TXmlNodeStore::kMaxBlock + 1);
    store->Finish(0, nullptr); // no objects: the store goes at once
}

} // namespace
