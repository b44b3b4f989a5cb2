#pragma once

#include "lattica/nodes/Base.h"
#include "lattica/platform/Memory.h"
#include "lattica/values/Variant.h"

#include <cstdint>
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
    TXmlAttrData& operator[](int32_t index) noexcept { return Items(block_)[index]; }
    const TXmlAttrData& operator[](int32_t index) const noexcept { return Items(block_)[index]; }
    TXmlAttrData* begin() noexcept { return Items(block_); }
    TXmlAttrData* end() noexcept { return Items(block_) + Count(); }
    const TXmlAttrData* begin() const noexcept { return Items(block_); }
    const TXmlAttrData* end() const noexcept { return Items(block_) + Count(); }

    /// The first record in use with that name ID, or null.
    TXmlAttrData* Find(int32_t nameId) noexcept {
        for (TXmlAttrData& record : *this)
            if (record.nameID == nameId)
                return &record;
        return nullptr;
    }
    /// Position of the first record with that name ID, or -1.
    int32_t IndexOf(int32_t nameId) const noexcept {
        const int32_t count = Count();
        const TXmlAttrData* items = Items(block_);
        for (int32_t i = 0; i < count; ++i)
            if (items[i].nameID == nameId)
                return i;
        return -1;
    }

    /// Appends a record with that name ID and an empty value (growing first when full) and
    /// answers it. Does not look for an existing one.
    TXmlAttrData& Add(int32_t nameId) {
        if (!block_)
            block_ = NewBlock(GrowCapacity(0));
        else if (block_->count == block_->capacity)
            Reallocate(GrowCapacity(block_->capacity));
        return AddReserved(nameId);
    }
    /// Add for a loader that reserved room first (Count() < Capacity()).
    TXmlAttrData& AddReserved(int32_t nameId) noexcept {
        TXmlAttrData& record = Items(block_)[block_->count++];
        record.nameID = nameId;
        return record;
    }
    /// Sets the value of the attribute of that name ID, adding it when absent
    /// (SetVariantAttribute's semantics, without interning or dispatch).
    void Set(int32_t nameId, Variant&& value) {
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
    /// Count() records in use, each with name ID -1 and an empty value, for a loader that
    /// fills them in place. The capacity becomes at least count (exactly count when it grows).
    void Resize(int32_t count);
    /// Grows the capacity to at least capacity (never shrinks).
    void Reserve(int32_t capacity) {
        if (capacity <= Capacity())
            return;
        if (!block_)
            block_ = NewBlock(capacity); // nothing to move
        else
            Reallocate(capacity);
    }

private:
    struct Block {
        int32_t count;
        int32_t capacity;
    };
    static_assert(sizeof(Block) % alignof(TXmlAttrData) == 0, "records follow the header");

    static TXmlAttrData* Items(Block* block) noexcept {
        return block ? std::launder(reinterpret_cast<TXmlAttrData*>(block + 1)) : nullptr;
    }
    /// A block of capacity records (capacity > 0), none in use, all empty.
    static Block* NewBlock(int32_t capacity) {
        void* raw = memory::Allocate(sizeof(Block) +
                                     sizeof(TXmlAttrData) * static_cast<size_t>(capacity));
        auto* block = new (raw) Block{0, capacity};
        auto* items = reinterpret_cast<TXmlAttrData*>(block + 1);
        for (int32_t i = 0; i < capacity; ++i)
            new (items + i) TXmlAttrData(); // cannot throw
        return block;
    }
    static size_t BlockBytes(int32_t capacity) noexcept {
        return sizeof(Block) + sizeof(TXmlAttrData) * static_cast<size_t>(capacity);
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
