/*
 * Manages an ordered array of counted node pointers. Nodes come in through Insert or Replace,
 * which add a reference, and leave through Delete, Replace or Clear, which give it back. When the
 * list has an owner, these same steps also keep parent links and membership current. The block
 * allocation used by builders sits here too.
 */
#include "lattica/nodes/NodeList.h"

#include "lattica/nodes/Building.h"
#include "lattica/nodes/Node.h"
#include "lattica/values/Messages.h"

#include <cstring>

namespace lattica {

// The store's heap block count is compared before and after the allocation. If it changed, the new
// block is reported through NoteHeavy. Either way the block starts with no items and the given
// capacity.
TXmlChildBlock* TXmlBuilder::NewChildBlock(int32_t capacity, TXmlNodeStore* store) {
    const size_t bytes = TXmlChildBlock::Bytes(capacity);
    void* raw;
    if (store) {
        const int64_t heapBlocks = store->HeapBlocks();
        raw = store->Allocate(bytes);
        if (store->HeapBlocks() != heapBlocks) {
            auto* block = new (raw) TXmlChildBlock{0, capacity};
            store->NoteHeavy(block);
            return block;
        }
    } else {
        raw = memory::Allocate(bytes);
    }
    return new (raw) TXmlChildBlock{0, capacity};
}

TXmlNodeList::~TXmlNodeList() {
    // Clear must run first, because it still reads the items array that FreeItems gives back.
    Clear();
    FreeItems();
}

RefPtr<IXmlNode> TXmlNodeList::GetItem(int32_t index) {
    if (index < 0 || index >= count_)
        Raise(Msg::ListIndexOutOfRange);
    return RefPtr<IXmlNode>(items_[index]);
}

void TXmlNodeList::Reallocate(int32_t capacity) {
    // The inline slot is used only while no separate array exists. Nothing needs copying then, as
    // any item is already in that slot.
    if (capacity <= kInlineCapacity && (!items_ || ItemsInline())) {
        items_ = inline_;
        capacity_ = capacity;
        return;
    }
    auto** items =
        static_cast<TXmlNode**>(memory::Allocate(kItemSize * static_cast<size_t>(capacity)));
    if (count_ > 0)
        std::memcpy(items, items_, kItemSize * static_cast<size_t>(count_));
    // FreeItems passes the old size to memory::Free, so capacity_ may change only after this call,
    // and the copy must already be done.
    FreeItems();
    items_ = items;
    capacity_ = capacity;
}

void TXmlNodeList::Clear() noexcept {
    // The top nodes of an untouched store go with it at once, after the others.
    TXmlNodeStore* whole = owner_ ? TXmlNodeStore::WholeIn({items_, count_}) : nullptr;
    for (int32_t i = 0; i < count_; ++i) {
        TXmlNode* item = items_[i];
        // These nodes are neither detached nor released one by one; DropWhole disposes of them
        // after the loop.
        if (whole && item->Stored() && TXmlNodeStore::Of(item) == whole)
            continue;
        if (owner_) {
            item->parent_ = nullptr;
            item->DropMembership();
        }
        item->Release();
    }
    count_ = 0;
    if (whole)
        whole->DropWhole();
}

void TXmlNodeList::Delete(int32_t index) noexcept {
    TXmlNode* item = items_[index];
    // With the count lowered first, count_ - index is the number of items to shift: deleting index
    // 1 of 4 moves 2.
    --count_;
    if (index < count_)
        std::memmove(items_ + index, items_ + index + 1,
                     kItemSize * static_cast<size_t>(count_ - index));
    if (owner_) {
        item->parent_ = nullptr;
        item->DropMembership();
    }
    // Released last, since this may destroy the node and the lines above still use it.
    item->Release();
}

int32_t TXmlNodeList::IndexOf(const TXmlNode* node) const noexcept {
    for (int32_t i = 0; i < count_; ++i)
        if (items_[i] == node)
            return i;
    return -1;
}

int32_t TXmlNodeList::Remove(const TXmlNode* node) noexcept {
    const int32_t index = IndexOf(node);
    if (index >= 0)
        Delete(index);
    return index;
}

void TXmlNodeList::Insert(TXmlNode* node, int32_t index) {
    if (count_ == capacity_)
        Reallocate(GrowCapacity(capacity_));
    // Positions outside the list mean the end, which is how Append's -1 works.
    if (index < 0 || index > count_)
        index = count_;
    if (index < count_)
        std::memmove(items_ + index + 1, items_ + index,
                     kItemSize * static_cast<size_t>(count_ - index));
    node->AddRef();
    items_[index] = node;
    ++count_;
    if (owner_)
        Attach(node);
}

void TXmlNodeList::Append(TXmlNode* node) {
    Insert(node, -1);
}

void TXmlNodeList::Replace(int32_t index, TXmlNode* node) {
    TXmlNode* old = items_[index];
    if (old == node)
        return;
    // The new node is counted before the old one is released, in case the old subtree holds the
    // last reference to it.
    node->AddRef();
    items_[index] = node;
    if (owner_) {
        old->parent_ = nullptr;
        old->DropMembership();
    }
    old->Release();
    if (owner_)
        Attach(node);
}

} // namespace lattica
