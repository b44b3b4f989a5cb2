#pragma once

#include "lattica/nodes/Base.h"
#include "lattica/platform/Memory.h"
#include "lattica/platform/RefPtr.h"

#include <cstdint>
#include <string>

namespace lattica {

class TXmlNode;
class TXmlNameTable;

/// A node's child list (with an owner), or a free-standing list such as a selection result
/// (no owner). The list counts its items. An owned list sets an inserted item's parent link
/// to the owner and moves it onto the owner's name table; taking an item out (Delete,
/// Replace, Clear) clears its parent link. A free-standing list never touches parent links.
/// The items array grows by GrowCapacity and never shrinks; an array of one item is held in
/// the list itself.
class TXmlNodeList final : public TXmlBase, public IXmlNodeList {
public:
    // Lists and their items arrays come from the small-object pools (never from a node
    // store: loads hold children without lists).
    static void* operator new(size_t size) { return memory::Allocate(size); }
    static void operator delete(void* block, size_t size) noexcept { memory::Free(block, size); }

    /// owner may be null (a free-standing list).
    explicit TXmlNodeList(TXmlNode* owner) noexcept : owner_(owner) {}

    // IXmlNodeList
    int32_t GetCount() override { return count_; }
    /// Raises Msg::ListIndexOutOfRange outside 0..GetCount()-1.
    RefPtr<IXmlNode> GetItem(int32_t index) override;
    /// The items' XML texts joined in order; through the formats (nodes/Formats.h).
    std::string GetXml() override;

    int32_t Count() const noexcept { return count_; }
    int32_t Capacity() const noexcept { return capacity_; }
    /// Unchecked access to an item in use.
    TXmlNode* Item(int32_t index) const noexcept { return items_[index]; }
    TXmlNode* const* begin() const noexcept { return items_; }
    TXmlNode* const* end() const noexcept { return items_ + count_; }
    /// The node whose children this list holds; null for a free-standing list, and after
    /// the owner was destroyed while the list was still held elsewhere.
    TXmlNode* Owner() const noexcept { return owner_; }

    /// Takes every item out, first to last (parent links cleared when owned); capacity stays.
    void Clear() noexcept;
    /// Takes out the item at index (0..Count()-1, unchecked).
    void Delete(int32_t index) noexcept;
    /// Position of the first item that is that very node, or -1.
    int32_t IndexOf(const TXmlNode* node) const noexcept;
    /// Inserts at index (0..Count(), or -1 for the end; unchecked), counting the node; when
    /// owned, sets its parent link and moves its subtree onto the owner's name table.
    void Insert(TXmlNode* node, int32_t index);
    /// IndexOf, then Delete there; answers the position or -1.
    int32_t Remove(const TXmlNode* node) noexcept;
    /// Puts node in place of the item at index (unchecked); nothing when it already is it.
    void Replace(int32_t index, TXmlNode* node);
    /// Grows the items array to at least capacity (never shrinks).
    void SetCapacity(int32_t capacity) {
        if (capacity > capacity_)
            Reallocate(capacity);
    }

    /// Fast insert at the end for builders (parser, binary loader, clones): takes over the
    /// caller's reference, sets the parent link when owned, and runs name-ID translation only
    /// when the node's table differs from the owner's.
    /// Defined inline with the node.
    inline void Append(RefPtr<TXmlNode>&& node);
    /// Insert at the end adding a reference, with the same fast path.
    void Append(TXmlNode* node);

private:
    friend class TXmlNode;
    friend struct TXmlBuilder;
    // A list of a dying node's subtree that only the tree holds goes without it
    // (TXmlNode::ReleaseSubtree): a field added here must be released there too.
    ~TXmlNodeList() override;
    void Reallocate(int32_t capacity);
    inline void Attach(TXmlNode* node);

    // A list of one item keeps it in the list itself: the lists loads make have exactly
    // their size, and one child is the commonest.
    static constexpr int32_t kInlineCapacity = 1;
    bool ItemsInline() const noexcept { return items_ == inline_; }
    /// Gives back the items array when it is a block of its own (the list goes, or grows).
    void FreeItems() noexcept {
        if (!ItemsInline())
            memory::Free(items_, kItemSize * static_cast<size_t>(capacity_));
    }
    // The items array holds node pointers.
    static constexpr size_t kItemSize = sizeof(TXmlNode*); // NOLINT(bugprone-sizeof-expression)

    TXmlNode* owner_ = nullptr;
    TXmlNode** items_ = nullptr;
    int32_t count_ = 0;
    int32_t capacity_ = 0;
    TXmlNode* inline_[kInlineCapacity];
};

} // namespace lattica
