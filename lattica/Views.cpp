/*
 * Walks node lists, child elements and attributes in such a way that the loop body may change what
 * is being walked. An iterator keeps its index together with the identity of the current item and
 * of its follower; operator++ turns these into a start position, and Arrive takes up the item
 * found from there and records the new pair. Node walks hold references to both nodes, so
 * comparing pointers stays meaningful after a removal, while attribute walks compare name IDs and
 * hand out a copied entry.
 */
#include "lattica/Views.h"

#include "lattica/nodes/Element.h"
#include "lattica/nodes/NameTable.h"
#include "lattica/nodes/Node.h"
#include "lattica/nodes/NodeList.h"

namespace lattica {
namespace {

// Every IXmlNodeList is a TXmlNodeList; the walks read it directly, without a counted
// GetItem per step.
TXmlNodeList* ListOf(IXmlNodeList* list) noexcept {
    return static_cast<TXmlNodeList*>(list->GetObject());
}

int32_t IndexOf(TXmlNodeSpan items, const TXmlNode* node) noexcept {
    for (int32_t i = 0; i < items.Count(); ++i)
        if (items.Item(i) == node)
            return i;
    return -1;
}

// Where a walk resumes after the body ran; current is the node it stood on at index, next
// the node that followed it then (null when current was the last).
int32_t ResumePosition(TXmlNodeSpan list, int32_t index, const TXmlNode* current,
                       const TXmlNode* next) noexcept {
    const int32_t count = list.Count();
    // An unchanged list costs one comparison; only a list that has shifted pays for the linear
    // searches below.
    if (index < count && list.Item(index) == current)
        return index + 1;
    // With A B C and the walk at B (index 1), inserting X before A puts B at 2, so the walk
    // resumes at 3, which is C.
    if (const int32_t moved = IndexOf(list, current); moved >= 0)
        return moved + 1;
    if (!next)
        return count;
    // Removing B from A B C leaves C at 1, and it comes next. When R replaces B, C is still at 2,
    // so R is passed over.
    if (const int32_t at = IndexOf(list, next); at >= 0)
        return at;
    return index < count ? index : count;
}

// The items a walk reads now: the list's, or the owner's children in their current form.
TXmlNodeSpan ItemsOf(const TXmlNodeList* list, const TXmlNode* owner) noexcept {
    // The span is fetched anew for each step and not kept in the iterator, because the loop body
    // may have changed the list in between.
    if (list)
        return {list->begin(), list->Count()};
    return owner->Children();
}

} // namespace

NodeListIterator::NodeListIterator(IXmlNodeList* list) : NodeListIterator(list, Filter::Any, -1) {}

NodeListIterator::NodeListIterator(IXmlNodeList* list, Filter filter, int32_t nameId)
    : list_(list), nameId_(nameId), filter_(filter) {
    if (list_) {
        items_ = ListOf(list_.get());
        Arrive(0);
    }
}

NodeListIterator::NodeListIterator(IXmlNode* owner, Filter filter, int32_t nameId)
    : owner_(owner), ownerObject_(NodeOf(owner)), nameId_(nameId), filter_(filter) {
    if (owner_)
        Arrive(0);
}

void NodeListIterator::Arrive(int32_t from) {
    const TXmlNodeSpan list = ItemsOf(items_, ownerObject_);
    const int32_t count = list.Count();
    for (int32_t i = from; i < count; ++i) {
        TXmlNode* node = list.Item(i);
        if (filter_ != Filter::Any &&
            (node->NodeType() != kElementNode ||
             (filter_ == Filter::NamedElements && node->GetNodeNameID() != nameId_)))
            continue;
        index_ = i;
        // next_ already holds a reference to this node, so it is handed over. The test must come
        // before nextObject_ is overwritten below.
        if (node == nextObject_)
            node_ = std::move(next_); // the usual step: no counting
        else
            node_ = node;
        nodeObject_ = node;
        // The follower is recorded unfiltered: a text node after an element will do as the place
        // to resume, since the filter runs again from there.
        nextObject_ = i + 1 < count ? list.Item(i + 1) : nullptr;
        next_ = nextObject_;
        return;
    }
    // The empty node_ is what marks the end; list_ or owner_ stays held until the iterator goes.
    index_ = count;
    node_.reset();
    next_.reset();
    nodeObject_ = nextObject_ = nullptr;
}

NodeListIterator& NodeListIterator::operator++() {
    if (node_)
        Arrive(ResumePosition(ItemsOf(items_, ownerObject_), index_, nodeObject_, nextObject_));
    return *this;
}

NodeListIterator begin(IXmlNodeList& list) {
    return NodeListIterator(&list);
}

NodeListIterator begin(const RefPtr<IXmlNodeList>& list) {
    return NodeListIterator(list.get());
}

RefPtr<IXmlElement> ChildElementIterator::operator*() const {
    return RefPtr<IXmlElement>(operator->());
}

IXmlElement* ChildElementIterator::operator->() const noexcept {
    // The walk accepts elements only, and every element is a TXmlElement.
    return static_cast<TXmlElement*>(it_.nodeObject_);
}

ChildElementIterator ChildElementsView::begin() const {
    // The walk reads the children in whatever form the node holds them: it makes no list.
    if (!node_)
        return ChildElementIterator();
    return ChildElementIterator(NodeListIterator(node_.get(),
                                                 named_ ? NodeListIterator::Filter::NamedElements
                                                        : NodeListIterator::Filter::Elements,
                                                 nameId_));
}

ChildElementsView ChildElements(IXmlNode* node, std::string_view name) {
    if (!node)
        return ChildElementsView(nullptr, -1);
    return ChildElementsView(node, node->GetNameTable()->GetNameID(name));
}

AttributeIterator::AttributeIterator(IXmlNode* node) : node_(node), object_(NodeOf(node)) {
    if (node_)
        Arrive(0);
}

void AttributeIterator::Arrive(int32_t from) {
    const TXmlNode& node = *object_;
    const TXmlAttrArray& attrs = node.Attrs();
    const int32_t count = attrs.Count();
    // Unlike a node walk, this one lets go of the node at its end. That may destroy the node, so
    // node and attrs must not be used after the reset.
    if (from >= count) {
        node_.reset();
        object_ = nullptr;
        entry_ = AttributeEntry();
        return;
    }
    index_ = from;
    nameId_ = attrs[from].nameID;
    hasNext_ = from + 1 < count;
    nextNameId_ = hasNext_ ? attrs[from + 1].nameID : -1;
    entry_.name = node.NameTable()->NameRef(nameId_);
    entry_.value = attrs[from].value;
}

AttributeIterator& AttributeIterator::operator++() {
    if (!node_)
        return *this;
    const TXmlAttrArray& attrs = object_->Attrs();
    const int32_t count = attrs.Count();
    int32_t from;
    // The same order of attempts as in ResumePosition, by name ID. With a, b, c and the walk at b,
    // removing b leaves c at 1, found through nextNameId_. If b is instead removed and added again
    // at the end, it is found at 2 and the walk ends without visiting c.
    if (index_ < count && attrs[index_].nameID == nameId_)
        from = index_ + 1;
    else if (const int32_t moved = attrs.IndexOf(nameId_); moved >= 0)
        from = moved + 1;
    else if (!hasNext_)
        from = count;
    else if (const int32_t at = attrs.IndexOf(nextNameId_); at >= 0)
        from = at;
    else
        from = index_ < count ? index_ : count;
    Arrive(from);
    return *this;
}

} // namespace lattica
