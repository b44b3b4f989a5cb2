#pragma once

#include "lattica/nodes/Base.h"
#include "lattica/platform/Memory.h"
#include "lattica/values/Variant.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

namespace lattica {

/// One attribute: a name ID in the node's table and its typed value.
struct TXmlAttrData {
    int32_t nameID = -1;
    Variant value;
};

/// A node's attribute storage: one block holding the count, the capacity and the records
/// (its length is the capacity), with the records in use at 0..Count()-1 in the order they
/// were first set. One pointer in the node; the block is made on the first attribute, grows
/// by GrowCapacity and never shrinks. Operations with attribute semantics
/// (SetVariantAttribute and the rest) are the node's.
///
/// A block of kIndexedFrom records or more also holds an index by name ID after the records
/// (open addressing under a seeded hash), so that finding a name stays O(1) on elements with
/// many attributes; smaller blocks are scanned. Name IDs change only through the operations
/// below, which keep the index: records are handed out for their values.
class TXmlAttrArray {
public:
    TXmlAttrArray() noexcept = default;
    TXmlAttrArray(const TXmlAttrArray& other);
    TXmlAttrArray& operator=(const TXmlAttrArray& other);
    TXmlAttrArray(TXmlAttrArray&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
    TXmlAttrArray& operator=(TXmlAttrArray&& other) noexcept {
        TXmlAttrArray moved(std::move(other));
        swap(moved);
        return *this;
    }
    ~TXmlAttrArray() {
        if (block_)
            Free(block_);
    }
    /// The destructor's work inline, for the tree tear-down, which frees arrays by the
    /// thousand; the array is dead after it.
    void Destroy() noexcept {
        if (block_)
            FreeInline(block_);
    }

    void swap(TXmlAttrArray& other) noexcept { std::swap(block_, other.block_); }

    int32_t Count() const noexcept { return block_ ? block_->count : 0; }
    int32_t Capacity() const noexcept { return block_ ? block_->capacity : 0; }
    bool Empty() const noexcept { return Count() == 0; }

    /// Unchecked access to a record in use.
    const TXmlAttrData& operator[](int32_t index) const noexcept { return Items(block_)[index]; }
    const TXmlAttrData* begin() const noexcept { return Items(block_); }
    const TXmlAttrData* end() const noexcept { return Items(block_) + Count(); }

    /// The first record in use with that name ID, or null. Change only its value.
    TXmlAttrData* Find(int32_t nameId) noexcept {
        const int32_t index = IndexOf(nameId);
        return index >= 0 ? Items(block_) + index : nullptr;
    }
    /// Position of the first record with that name ID, or -1.
    int32_t IndexOf(int32_t nameId) const noexcept {
        if (!block_)
            return -1;
        if (Indexed(block_->capacity))
            return IndexedPosition(nameId);
        const int32_t count = block_->count;
        const TXmlAttrData* items = Items(block_);
        for (int32_t i = 0; i < count; ++i)
            if (items[i].nameID == nameId)
                return i;
        return -1;
    }

    /// Appends a record with that name ID and an empty value (growing first when full) and
    /// answers it (change only its value). Does not look for an existing one; an ID already
    /// present keeps being found at its first record.
    TXmlAttrData& Add(int32_t nameId) {
        if (!block_)
            block_ = NewBlock(GrowCapacity(0));
        else if (block_->count == block_->capacity)
            Reallocate(GrowCapacity(block_->capacity));
        return AddReserved(nameId);
    }
    /// Add for a loader that reserved room first (Count() < Capacity()).
    TXmlAttrData& AddReserved(int32_t nameId) noexcept {
        const int32_t index = block_->count++;
        TXmlAttrData& record = Items(block_)[index];
        record.nameID = nameId;
        if (Indexed(block_->capacity))
            IndexAdd(block_, index);
        return record;
    }
    /// Sets the value of the attribute of that name ID, adding it when absent
    /// (SetVariantAttribute's semantics, without interning or dispatch).
    void Set(int32_t nameId, Variant&& value) {
        if (block_ && Indexed(block_->capacity) && block_->count < block_->capacity) {
            SetIndexed(nameId, std::move(value));
            return;
        }
        TXmlAttrData* record = Find(nameId);
        if (!record)
            record = &Add(nameId);
        record->value = std::move(value);
    }
    /// Removes the record at the position, keeping the order of the rest; the freed spare
    /// record's value is cleared.
    void RemoveAt(int32_t index) noexcept;
    /// No records in use; the values are released at once, the capacity stays.
    void Clear() noexcept;
    /// Grows the capacity to at least capacity (never shrinks).
    [[gnu::always_inline]] void Reserve(int32_t capacity) {
        if (capacity <= Capacity())
            return;
        if (!block_)
            block_ = NewBlock(capacity); // nothing to move
        else
            Reallocate(capacity);
    }
    /// Reserve on an array with no block, the block in store when given (template: the
    /// attributes know nothing of stores but that they allocate).
    template <typename Store>
    [[gnu::always_inline]] void ReserveIn(int32_t capacity, Store* store) {
        if (!store || block_ || capacity <= 0) {
            Reserve(capacity);
            return;
        }
        block_ = NewBlockAt(store->Allocate(BlockBytes(capacity)), capacity);
    }
    /// Room in store for capacity records (0 < capacity < kIndexedFrom) on an array that has
    /// none, filled in order by AddExact: the block holds no spare records, as each record added
    /// grows its capacity, so a fill cut short leaves no records past the count to keep empty.
    template <typename Store>
    [[gnu::always_inline]] void ReserveExactIn(int32_t capacity, Store& store) {
        // Below kIndexedFrom a block has no index: BlockBytes without its test.
        block_ = new (store.Allocate(
            sizeof(Block) + sizeof(TXmlAttrData) * static_cast<size_t>(capacity))) Block{0, 0};
    }
    /// Adds a record to the room ReserveExactIn made; its value is Empty.
    [[gnu::always_inline]] TXmlAttrData& AddExact(int32_t nameId) noexcept {
        Block* block = block_;
        const int32_t index = block->count;
        auto* record = new (Items(block) + index) TXmlAttrData{nameId, Variant()};
        block->count = index + 1;
        block->capacity = index + 1;
        return *record;
    }
    /// On an array with no records: takes over count records (count > 0) with distinct name
    /// IDs into a block of that capacity, in store when given; the records are left Empty.
    template <typename Store> void TakeRecords(TXmlAttrData* records, int32_t count, Store* store) {
        if (block_) {
            for (int32_t i = 0; i < count; ++i)
                Set(records[i].nameID, std::move(records[i].value));
            return;
        }
        const size_t bytes = BlockBytes(count);
        void* raw = store ? store->Allocate(bytes) : memory::Allocate(bytes);
        auto* block = new (raw) Block{count, count};
        auto* items = reinterpret_cast<TXmlAttrData*>(block + 1);
        for (int32_t i = 0; i < count; ++i) // a value's move leaves it Empty
            new (items + i) TXmlAttrData{records[i].nameID, std::move(records[i].value)};
        if (Indexed(count)) [[unlikely]] {
            ClearIndex(block);
            Reindex(block);
        }
        block_ = block;
    }
    /// Replaces every record's name ID by translate(nameID) (a move to another name table).
    template <typename Translate> void TranslateNames(Translate&& translate) {
        if (!block_)
            return;
        TXmlAttrData* items = Items(block_);
        for (int32_t i = 0; i < block_->count; ++i)
            items[i].nameID = translate(items[i].nameID);
        if (Indexed(block_->capacity))
            Reindex(block_);
    }

    /// The capacity from which a block carries an index.
    static constexpr int32_t kIndexedFrom = 24;

private:
    struct Block {
        int32_t count;
        int32_t capacity;
    };
    static_assert(sizeof(Block) % alignof(TXmlAttrData) == 0, "records follow the header");
    static_assert(sizeof(TXmlAttrData) % alignof(uint32_t) == 0, "the index follows them");

    static bool Indexed(int32_t capacity) noexcept { return capacity >= kIndexedFrom; }
    static TXmlAttrData* Items(Block* block) noexcept {
        return block ? std::launder(reinterpret_cast<TXmlAttrData*>(block + 1)) : nullptr;
    }
    // The index: a power of two of slots, each a record position plus one (0 is empty),
    // filled to at most two thirds.
    static size_t SlotCount(int32_t capacity) noexcept {
        const auto records = static_cast<size_t>(capacity);
        return std::bit_ceil(records + records / 2 + 1);
    }
    /// The index's bytes; out of line, so that the small blocks' paths stay short.
    [[gnu::noinline]] static size_t IndexBytes(int32_t capacity) noexcept;
    static uint32_t* Slots(Block* block) noexcept {
        return reinterpret_cast<uint32_t*>(reinterpret_cast<char*>(block + 1) +
                                           sizeof(TXmlAttrData) *
                                               static_cast<size_t>(block->capacity));
    }
    int32_t IndexedPosition(int32_t nameId) const noexcept;
    /// Set with one probe of the index, for an indexed block with room.
    void SetIndexed(int32_t nameId, Variant&& value) noexcept;
    /// Enters the record at index unless an earlier record has its name ID.
    static void IndexAdd(Block* block, int32_t index) noexcept;
    static void Reindex(Block* block) noexcept;

    /// Empties the index of an indexed block.
    [[gnu::noinline]] static void ClearIndex(Block* block) noexcept;

    /// A block of capacity records (capacity > 0), none in use, all empty.
    [[gnu::always_inline]] static Block* NewBlock(int32_t capacity) {
        return NewBlockAt(memory::Allocate(BlockBytes(capacity)), capacity);
    }
    [[gnu::always_inline]] static Block* NewBlockAt(void* raw, int32_t capacity) noexcept {
        auto* block = new (raw) Block{0, capacity};
        auto* items = reinterpret_cast<TXmlAttrData*>(block + 1);
        for (int32_t i = 0; i < capacity; ++i)
            new (items + i) TXmlAttrData(); // cannot throw
        if (Indexed(capacity)) [[unlikely]]
            ClearIndex(block);
        return block;
    }
    static size_t BlockBytes(int32_t capacity) noexcept {
        const size_t bytes = sizeof(Block) + sizeof(TXmlAttrData) * static_cast<size_t>(capacity);
        if (Indexed(capacity)) [[unlikely]]
            return bytes + IndexBytes(capacity);
        return bytes;
    }
    /// Releases the values in use (the spare records are always empty) and the block.
    static void Free(Block* block) noexcept;
    static void FreeInline(Block* block) noexcept {
        // Every operation leaves the records past the count empty, so only those in use can
        // hold a heap block; the records' destructors do nothing else.
        TXmlAttrData* items = Items(block);
        const int32_t count = block->count;
        for (int32_t i = 0; i < count; ++i)
            items[i].value.~Variant();
        memory::Free(block, BlockBytes(block->capacity));
    }
    void Reallocate(int32_t capacity);

    Block* block_ = nullptr;
};

} // namespace lattica
