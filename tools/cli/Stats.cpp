/*
 * Counts a document's nodes depth-first with an explicit stack of child lists, so deep nesting
 * uses heap rather than call stack. An element with children pushes a frame, and an exhausted
 * frame is popped. Element names, attribute names and instruction targets go into one shared set
 * of name IDs.
 */
#include "Stats.h"

#include <unordered_set>
#include <vector>

namespace lattica::cli {

TreeStats CountTree(IXmlDocument& doc) {
    TreeStats stats;
    std::unordered_set<int32_t> names;
    struct Frame {
        RefPtr<IXmlNodeList> children;
        int32_t next;
        int32_t count;
    };
    std::vector<Frame> stack;
    RefPtr<IXmlNodeList> top = doc.GetChildNodes();
    stack.push_back({top, 0, top->GetCount()});
    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.next >= frame.count) {
            stack.pop_back();
            continue;
        }
        // The index advances before any descent, so the walk resumes at the following sibling once
        // the child frame is popped.
        RefPtr<IXmlNode> node = frame.children->GetItem(frame.next++);
        switch (node->GetNodeType()) {
        case kElementNode: {
            ++stats.elements;
            names.insert(node->GetNodeNameID());
            const int32_t attributes = node->GetAttributeCount();
            stats.attributes += attributes;
            for (int32_t i = 0; i < attributes; ++i)
                names.insert(node->GetAttributeNameID(i));
            // The bottom frame holds the document's own children, so the stack size equals the
            // element's depth: 1 for the document element, 2 for its children.
            const auto depth = static_cast<int32_t>(stack.size());
            if (depth > stats.maxDepth)
                stats.maxDepth = depth;
            RefPtr<IXmlNodeList> children = node->GetChildNodes();
            const int32_t count = children->GetCount();
            // The push may reallocate the vector and leave the frame reference dangling.
            if (count > 0)
                stack.push_back({children, 0, count}); // frame is not used past this point
            break;
        }
        case kTextNode:
            ++stats.texts;
            stats.textBytes += static_cast<int64_t>(node->GetText().size());
            break;
        case kCDATASectionNode:
            ++stats.cdataSections;
            stats.textBytes += static_cast<int64_t>(node->GetText().size());
            break;
        case kCommentNode:
            ++stats.comments;
            break;
        case kProcessingInstructionNode:
            ++stats.instructions;
            names.insert(node->GetNodeNameID());
            break;
        default:
            break;
        }
    }
    stats.distinctNames = static_cast<int64_t>(names.size());
    return stats;
}

} // namespace lattica::cli
