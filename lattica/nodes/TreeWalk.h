#pragma once

#include "lattica/nodes/Node.h"
#include "lattica/nodes/NodeList.h"
#include "lattica/platform/InlineStack.h"

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace lattica {

/// A visitor's answer on entering a node.
enum class TWalkStep : uint8_t {
    Continue,     // walk the node's children, then leave it
    SkipChildren, // leave the node at once
    Stop,         // end the walk: nothing more is entered or left
};

namespace detail {

template <typename Visitor>
concept PrefetchingVisitor = requires {
    requires bool(std::remove_reference_t<Visitor>::kPrefetch);
};

template <typename Visitor>
concept LeftByEveryNode = requires(Visitor& v, TXmlNode* node) {
    v.Leave(node, size_t{0});
}
&&!requires {
    requires bool(std::remove_reference_t<Visitor>::kLeaveWalkedOnly);
};

// WalkChildren with the list's items at depth base.
template <typename Visitor>
[[gnu::always_inline]] inline bool WalkFrom(TXmlNodeSpan top, size_t base, Visitor& visitor) {
    // The items still to walk of the lists open above the current one.
    struct Frame {
        TXmlNode* const* next;
        TXmlNode* const* end;
    };
    InlineStack<Frame, 32> open;
    TXmlNode* const* next = top.begin();
    TXmlNode* const* end = top.end();
    // Kept apart from the stack's size, which calls out of line may change as far as the
    // compiler knows.
    size_t depth = base;
    for (;;) {
        if (next != end) {
            TXmlNode* node = *next++;
            // Nodes are scattered in memory.
            if constexpr (PrefetchingVisitor<Visitor>)
                if (next != end)
                    __builtin_prefetch(*next);
            const TWalkStep step = visitor.Enter(node, depth);
            if (step == TWalkStep::Continue) {
                const TXmlNodeSpan children = node->Children();
                if (children.count > 0) {
                    open.Push({next, end});
                    next = children.begin();
                    end = children.end();
                    ++depth;
                    continue;
                }
            } else if (step == TWalkStep::Stop) {
                return false;
            }
            if constexpr (detail::LeftByEveryNode<Visitor>)
                visitor.Leave(node, depth);
            continue;
        }
        if (depth == base)
            return true;
        next = open.Back().next;
        end = open.Back().end;
        open.Pop();
        --depth;
        // The node whose children were just walked is the item before the next one.
        if constexpr (requires { visitor.Leave(next[-1], depth); })
            visitor.Leave(next[-1], depth);
    }
}

} // namespace detail

/// Walks the subtrees of the items in document order without recursion, through the
/// children. For each node the visitor's
///   TWalkStep Enter(TXmlNode* node, size_t depth)
/// comes first, then the children's events (when Enter answered Continue), then
///   void Leave(TXmlNode* node, size_t depth)
/// when the visitor has one. depth counts the node's ancestors within the walk (0 for the
/// items). The children walked are those the node has when Enter returns; the visitor must
/// not change the children of a node the walk has open, nor make its list object. Options,
/// each a constant or an enumerator (as in a local class) that is true:
/// - kLeaveWalkedOnly: only the nodes whose children were walked are left;
/// - kPrefetch: each next sibling is asked for from memory early (for much work per node).
/// Inlined together with the visitor: no call or dispatch per node. Answers false
/// when the visitor stopped the walk. Raises std::bad_alloc when there is no memory for a
/// deeper stack.
template <typename Visitor>
[[gnu::always_inline]] inline bool WalkChildren(TXmlNodeSpan top, Visitor&& visitor) {
    return detail::WalkFrom(top, 0, visitor);
}

/// WalkChildren over the subtree of root: root is entered at depth 0, its children at 1.
template <typename Visitor>
[[gnu::always_inline]] inline bool WalkTree(TXmlNode* root, Visitor&& visitor) {
    const TWalkStep step = visitor.Enter(root, 0);
    if (step == TWalkStep::Stop)
        return false;
    bool walked = false;
    if (step == TWalkStep::Continue) {
        if (const TXmlNodeSpan children = root->Children(); children.count > 0) {
            if (!detail::WalkFrom(children, 1, visitor))
                return false;
            walked = true;
        }
    }
    if constexpr (detail::LeftByEveryNode<Visitor>)
        visitor.Leave(root, 0);
    else if constexpr (requires { visitor.Leave(root, size_t{0}); })
        if (walked)
            visitor.Leave(root, 0);
    return true;
}

} // namespace lattica
