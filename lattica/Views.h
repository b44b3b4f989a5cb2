#pragma once

/// \file
/// Range-for over node lists, and views for the common walks: a node's child elements and
/// its attributes.
///
/// Changes during a walk. An iterator remembers the node it stands on and the node that
/// followed it when it got there. Advancing resumes after the current node, wherever it now
/// stands. When the body took the current node out of the list (removed or replaced it), the
/// walk resumes at the node that followed it, wherever that now stands, or ends when the
/// current node was the last; when that node is gone as well, it resumes at the position the
/// current node had. So removing or replacing the current node skips nothing and visits no
/// replacement; nodes inserted after the current node are visited, nodes inserted before it
/// are not, and moving the current node to the end ends the walk. Filtered walks apply the
/// rule to the whole child list. Attribute walks follow the same rule by attribute name.

#include "lattica/Lattica.h"

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

namespace lattica {

class TXmlNode;
class TXmlNodeList;

/// An input iterator over a node list, answering each node as RefPtr<IXmlNode>; it holds
/// the list, so the list lives as long as the walk. Compares equal to std::default_sentinel
/// at the end.
class NodeListIterator {
public:
    /// The type of the items.
    using value_type = RefPtr<IXmlNode>;
    /// The type of iterator distances.
    using difference_type = std::ptrdiff_t;
    /// Marks a single-pass iterator.
    using iterator_concept = std::input_iterator_tag;

    /// An iterator at the end of no list.
    NodeListIterator() noexcept = default;
    /// An iterator at the first node of list; a null list gives the end.
    explicit NodeListIterator(IXmlNodeList* list);

    /// The node the iterator stands on.
    const RefPtr<IXmlNode>& operator*() const noexcept { return node_; }
    /// Calls a member of the node the iterator stands on.
    IXmlNode* operator->() const noexcept { return node_.get(); }
    /// Moves to the next node by the rule in the file comment.
    NodeListIterator& operator++();
    /// Moves to the next node (the old position is not kept).
    void operator++(int) { ++*this; }
    /// True when the iterator is at the end.
    friend bool operator==(const NodeListIterator& it, std::default_sentinel_t) noexcept {
        return !it.node_;
    }

private:
    friend class ChildElementIterator;
    friend class ChildElementsView;
    enum class Filter : uint8_t { Any, Elements, NamedElements };
    NodeListIterator(IXmlNodeList* list, Filter filter, int32_t nameId);
    /// A walk over the children of owner (held), read in whatever form they are held: no
    /// child list is made for it.
    NodeListIterator(IXmlNode* owner, Filter filter, int32_t nameId);
    void Arrive(int32_t from);

    RefPtr<IXmlNodeList> list_;
    RefPtr<IXmlNode> owner_;
    RefPtr<IXmlNode> node_;
    RefPtr<IXmlNode> next_;
    // The objects behind list_ (or owner_), node_ and next_.
    TXmlNodeList* items_ = nullptr;
    TXmlNode* ownerObject_ = nullptr;
    TXmlNode* nodeObject_ = nullptr;
    TXmlNode* nextObject_ = nullptr;
    int32_t index_ = 0;
    int32_t nameId_ = -1;
    Filter filter_ = Filter::Any;
};

/// The first node of the list, for range-for over *node->GetChildNodes() (which the node
/// holds); a list that only a temporary holds, such as *node->SelectNodes("x"), is gone before
/// the walk starts: walk the RefPtr instead.
NodeListIterator begin(IXmlNodeList& list);
/// The end of a walk over the list.
inline std::default_sentinel_t end(IXmlNodeList&) noexcept {
    return std::default_sentinel;
}
/// The first node of the list; range-for over node->SelectNodes("x") keeps the result alive.
NodeListIterator begin(const RefPtr<IXmlNodeList>& list);
/// The end of a walk over the list.
inline std::default_sentinel_t end(const RefPtr<IXmlNodeList>&) noexcept {
    return std::default_sentinel;
}

/// An input iterator over the child elements of a node (optionally of one name), answering
/// each as RefPtr<IXmlElement>.
class ChildElementIterator {
public:
    /// The type of the items.
    using value_type = RefPtr<IXmlElement>;
    /// The type of iterator distances.
    using difference_type = std::ptrdiff_t;
    /// Marks a single-pass iterator.
    using iterator_concept = std::input_iterator_tag;

    /// An iterator at the end.
    ChildElementIterator() noexcept = default;

    /// The element the iterator stands on.
    RefPtr<IXmlElement> operator*() const;
    /// Calls a member of the element the iterator stands on.
    IXmlElement* operator->() const noexcept;
    /// Moves to the next matching child by the rule in the file comment.
    ChildElementIterator& operator++() {
        ++it_;
        return *this;
    }
    /// Moves to the next matching child (the old position is not kept).
    void operator++(int) { ++it_; }
    /// True when the iterator is at the end.
    friend bool operator==(const ChildElementIterator& it, std::default_sentinel_t) noexcept {
        return it.it_ == std::default_sentinel;
    }

private:
    friend class ChildElementsView;
    explicit ChildElementIterator(NodeListIterator it) noexcept : it_(std::move(it)) {}

    NodeListIterator it_;
};

/// The child elements of a node, in order, as a range of RefPtr<IXmlElement>. The view holds
/// the node, and its walk makes no child list.
class ChildElementsView {
public:
    /// Every child element of node; a null node gives an empty view.
    explicit ChildElementsView(IXmlNode* node) noexcept : node_(node) {}
    /// The child elements of node whose name ID is nameId.
    ChildElementsView(IXmlNode* node, int32_t nameId) noexcept
        : node_(node), nameId_(nameId), named_(true) {}

    /// The first matching child, read when called.
    ChildElementIterator begin() const;
    /// The end of the walk.
    std::default_sentinel_t end() const noexcept { return std::default_sentinel; }

private:
    RefPtr<IXmlNode> node_;
    int32_t nameId_ = -1;
    bool named_ = false;
};

/// Every child element of node, in order (a null node gives none).
inline ChildElementsView ChildElements(IXmlNode* node) noexcept {
    return ChildElementsView(node);
}
/// The child elements of node with that name ID, in order.
inline ChildElementsView ChildElements(IXmlNode* node, int32_t nameId) noexcept {
    return ChildElementsView(node, nameId);
}
/// The child elements of node with that name, in order; the name is interned in the node's
/// table now, as every name form does.
ChildElementsView ChildElements(IXmlNode* node, std::string_view name);

/// One attribute of a walk: its name and a copy of its stored value, whose ToString() is
/// what GetAttribute answers.
struct AttributeEntry {
    /// The attribute's name.
    std::string name;
    /// The stored value, with its type code.
    Variant value;
};

/// An input iterator over a node's attributes in their stored order, answering each as an
/// AttributeEntry.
class AttributeIterator {
public:
    /// The type of the items.
    using value_type = AttributeEntry;
    /// The type of iterator distances.
    using difference_type = std::ptrdiff_t;
    /// Marks a single-pass iterator.
    using iterator_concept = std::input_iterator_tag;

    /// An iterator at the end.
    AttributeIterator() noexcept = default;
    /// An iterator at the first attribute of node; a null node gives the end.
    explicit AttributeIterator(IXmlNode* node);

    /// The attribute the iterator stands on.
    const AttributeEntry& operator*() const noexcept { return entry_; }
    /// A member of the attribute the iterator stands on.
    const AttributeEntry* operator->() const noexcept { return &entry_; }
    /// Moves to the next attribute by the rule in the file comment.
    AttributeIterator& operator++();
    /// Moves to the next attribute (the old position is not kept).
    void operator++(int) { ++*this; }
    /// True when the iterator is at the end.
    friend bool operator==(const AttributeIterator& it, std::default_sentinel_t) noexcept {
        return !it.node_;
    }

private:
    void Arrive(int32_t from);

    RefPtr<IXmlNode> node_;
    TXmlNode* object_ = nullptr; // node_'s
    AttributeEntry entry_;
    int32_t index_ = 0;
    int32_t nameId_ = -1;
    int32_t nextNameId_ = -1;
    bool hasNext_ = false;
};

/// A node's attributes as a range of AttributeEntry. The view holds the node.
class AttributesView {
public:
    /// The attributes of node; a null node gives an empty view.
    explicit AttributesView(IXmlNode* node) noexcept : node_(node) {}

    /// The first attribute, read when called.
    AttributeIterator begin() const { return AttributeIterator(node_); }
    /// The end of the walk.
    std::default_sentinel_t end() const noexcept { return std::default_sentinel; }

private:
    RefPtr<IXmlNode> node_;
};

/// The attributes of node as (name, value) entries, in their stored order.
inline AttributesView Attributes(IXmlNode* node) noexcept {
    return AttributesView(node);
}

} // namespace lattica
