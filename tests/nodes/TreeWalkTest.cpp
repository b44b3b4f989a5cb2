/*
 * Checks the order in which WalkTree and WalkChildren enter and leave nodes. The tests build a
 * tree, walk it with a small visitor and compare what the visitor recorded with a literal list or
 * a few counters. A visitor steers the walk through the TWalkStep that Enter returns, and the
 * walk's bool result is true when it ran to its end and false when a visitor stopped it. One last
 * test uses a very deep chain, where the depths are checked on the fly instead of logged.
 */
#include "lattica/nodes/TreeWalk.h"

#include "lattica/nodes/CharacterData.h"
#include "lattica/nodes/Document.h"
#include "lattica/nodes/Element.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace lattica;

namespace {

// A node's name for the event log: the element name, or the kind and its text.
std::string Label(TXmlNode* node) {
    // Every node of MixedTree gets a different label, so skipAt and stopAt each pick out exactly
    // one node there.
    switch (node->NodeType()) {
    case kElementNode:
        return node->GetNodeName();
    case kTextNode:
        return "text:" + node->GetText();
    case kCommentNode:
        return "comment:" + node->GetText();
    case kProcessingInstructionNode:
        return "pi:" + node->GetNodeName();
    default:
        return "other";
    }
}

// Logs every event; answers `skip` on entering the node labelled skipAt and `stop` on
// entering the one labelled stopAt.
struct Recorder {
    // Events in the order they came: "+b@1" is b entered at depth 1, "-b@1" is b left at that
    // depth.
    std::vector<std::string> log;
    std::string skipAt;
    std::string stopAt;
    TWalkStep Enter(TXmlNode* node, size_t depth) {
        // The entry is logged before the answer is chosen, so the node that stops the walk is
        // still the last event in the log.
        const std::string label = Label(node);
        log.push_back("+" + label + "@" + std::to_string(depth));
        if (label == stopAt)
            return TWalkStep::Stop;
        return label == skipAt ? TWalkStep::SkipChildren : TWalkStep::Continue;
    }
    void Leave(TXmlNode* node, size_t depth) {
        log.push_back("-" + Label(node) + "@" + std::to_string(depth));
    }
};

// The table must stay declared before the document, because members are initialised in order and
// the document takes the table.
struct TreeWalkTest : testing::Test {
    RefPtr<TXmlNameTable> table = MakeRef<TXmlNameTable>(TXmlNameTable::kDefaultBucketCount);
    RefPtr<IXmlDocument> doc = NewXmlDocument("", "1.0", "", table.get());

    // <a>x<b><c/>y</b><!--z--><?p?><d>w</d></a>, where the instruction has a child of its
    // own, which the walk visits like any other.
    RefPtr<IXmlElement> MixedTree() {
        // The append calls return the new child, so the last line puts "w" under d and not under
        // a. The tree is returned without being attached to the document.
        auto a = doc->CreateElement("a");
        a->AppendNewText("x");
        auto b = a->AppendNewElement("b");
        b->AppendNewElement("c");
        b->AppendNewText("y");
        a->AppendNewComment("z");
        auto pi = a->AppendNewProcessingInstruction("p", "");
        pi->AppendNewElement("under");
        a->AppendNewElement("d")->AppendNewText("w");
        return a;
    }
};

TEST_F(TreeWalkTest, EntersAndLeavesInDocumentOrder) {
    auto a = MixedTree();
    Recorder recorder;
    EXPECT_TRUE(WalkTree(NodeOf(a.get()), recorder));
    const std::vector<std::string> expected = {
        "+a@0",         "+text:x@1", "-text:x@1", "+b@1",     "+c@2",
        "-c@2",         "+text:y@2", "-text:y@2", "-b@1",     "+comment:z@1",
        "-comment:z@1", "+pi:p@1",   "+under@2",  "-under@2", "-pi:p@1",
        "+d@1",         "+text:w@2", "-text:w@2", "-d@1",     "-a@0"};
    EXPECT_EQ(recorder.log, expected);

    // Over a list, its items are the walk's roots, at depth 0.
    std::vector<std::string> shallower(expected.begin() + 1, expected.end() - 1);
    // With a's own two events cut off, each depth falls by one: "+c@2" becomes "+c@1". Only the
    // last character is changed, which works as long as depths have a single digit.
    for (std::string& event : shallower)
        event.back() = static_cast<char>(event.back() - 1);
    Recorder items;
    EXPECT_TRUE(WalkChildren(NodeOf(a.get())->Children(), items));
    EXPECT_EQ(items.log, shallower);
}

TEST_F(TreeWalkTest, VisitorMayBeLeftOnlyByNodesWhoseChildrenWereWalked) {
    auto a = MixedTree();
    // Leaves b's children unwalked: b counts as a leaf then.
    struct Parents {
        // Asks the walk to call Leave only for nodes whose children it went through.
        enum : bool { kLeaveWalkedOnly = true };
        std::vector<std::string> left;
        TWalkStep Enter(TXmlNode* node, size_t) {
            return Label(node) == "b" ? TWalkStep::SkipChildren : TWalkStep::Continue;
        }
        void Leave(TXmlNode* node, size_t depth) {
            left.push_back(Label(node) + "@" + std::to_string(depth));
        }
    } parents;
    EXPECT_TRUE(WalkTree(NodeOf(a.get()), parents));
    // The elements c and under, the texts and the comment have no children, and b's were skipped,
    // so only three nodes are left, the inner ones before a.
    EXPECT_EQ(parents.left, (std::vector<std::string>{"pi:p@1", "d@1", "a@0"}));
}

TEST_F(TreeWalkTest, SkippedChildrenAreNotEnteredAndTheNodeIsStillLeft) {
    auto a = MixedTree();
    for (const char* skipped : {"b", "a"}) {
        Recorder recorder;
        recorder.skipAt = skipped;
        EXPECT_TRUE(WalkTree(NodeOf(a.get()), recorder));
        // Skipping the root leaves its own two events. Skipping b drops the four events of c and
        // "y", so 16 of the full walk's 20 remain.
        const std::vector<std::string> expected =
            std::string(skipped) == "a"
                ? std::vector<std::string>{"+a@0", "-a@0"}
                : std::vector<std::string>{"+a@0",      "+text:x@1",    "-text:x@1",    "+b@1",
                                           "-b@1",      "+comment:z@1", "-comment:z@1", "+pi:p@1",
                                           "+under@2",  "-under@2",     "-pi:p@1",      "+d@1",
                                           "+text:w@2", "-text:w@2",    "-d@1",         "-a@0"};
        EXPECT_EQ(recorder.log, expected) << skipped;
    }
}

TEST_F(TreeWalkTest, StopEndsTheWalkWithoutFurtherEvents) {
    auto a = MixedTree();
    struct Case {
        const char* stopAt;
        size_t events; // entries up to and including the one that stops
    };
    // For c the five events are +a, +text:x, -text:x, +b and +c. The nodes still open, here a, b
    // and c, get no Leave after a stop.
    for (const Case& c : {Case{"a", 1}, Case{"c", 5}, Case{"text:w", 17}}) {
        Recorder recorder;
        recorder.stopAt = c.stopAt;
        EXPECT_FALSE(WalkTree(NodeOf(a.get()), recorder)) << c.stopAt;
        // Must be an ASSERT: the next check calls back(), which needs a log that is not empty.
        ASSERT_EQ(recorder.log.size(), c.events) << c.stopAt;
        EXPECT_EQ(recorder.log.back().substr(0, recorder.log.back().find('@')),
                  "+" + std::string(c.stopAt));
    }
}

TEST_F(TreeWalkTest, EmptyChildListIsLeftAtOnce) {
    auto a = doc->CreateElement("a");
    (void)a->GetChildNodes(); // an empty list exists
    Recorder recorder;
    EXPECT_TRUE(WalkTree(NodeOf(a.get()), recorder));
    EXPECT_EQ(recorder.log, (std::vector<std::string>{"+a@0", "-a@0"}));
    // A list without items is a walk that ran to its end: the result is true although no visitor
    // method was called.
    Recorder none;
    EXPECT_TRUE(WalkChildren(NodeOf(a.get())->Children(), none));
    EXPECT_TRUE(none.log.empty());
}

TEST_F(TreeWalkTest, HundredThousandDeepChainNeedsNoRecursion) {
    constexpr size_t kDeep = 100000;
    auto top = MakeRef<TXmlElement>(table.get(), table->GetNameID("n"));
    TXmlNode* current = top.get();
    // Starts at 1 because top is the first node, so the chain has kDeep nodes and the last one
    // stands at depth 99999.
    for (size_t i = 1; i < kDeep; ++i) {
        auto next = MakeRef<TXmlElement>(table.get(), current->GetNodeNameID());
        // The raw pointer is taken before the move empties next. From then on the parent's child
        // list owns the node, and top keeps the whole chain alive.
        TXmlNode* made = next.get();
        current->GetChildNodeList()->Append(RefPtr<TXmlNode>(std::move(next)));
        current = made;
    }
    // Depths rise by one on the way down and fall by one on the way up.
    struct Checker {
        // The depth the next Enter must report. Leave lowers it before comparing, so a node is
        // left at the depth it was entered at, and a complete walk brings it back to 0.
        size_t expected = 0;
        size_t deepest = 0;
        bool ordered = true;
        TWalkStep Enter(TXmlNode*, size_t depth) {
            ordered = ordered && depth == expected;
            deepest = depth;
            ++expected;
            return TWalkStep::Continue;
        }
        void Leave(TXmlNode*, size_t depth) {
            --expected;
            ordered = ordered && depth == expected;
        }
    } checker;
    EXPECT_TRUE(WalkTree(top.get(), checker));
    EXPECT_TRUE(checker.ordered);
    EXPECT_EQ(checker.deepest, kDeep - 1);
    EXPECT_EQ(checker.expected, 0u);

    // A visitor may stop at the bottom, with every level still open.
    struct Bottom {
        // Only the last node of the chain has no children, so the stop comes there. This visitor
        // has no Leave, and the walk must accept that.
        TWalkStep Enter(TXmlNode* node, size_t) {
            return node->HasChildren() ? TWalkStep::Continue : TWalkStep::Stop;
        }
    };
    EXPECT_FALSE(WalkTree(top.get(), Bottom{}));
}

} // namespace
