/*
 * Handles attribute blocks beyond the inline paths of the header: probing and maintaining the name
 * index, copying, removing, clearing and growing. Lookups and sets walk from a hashed slot to a
 * match or an empty slot, and a slot leads to a record through its position plus one. No slot is
 * ever freed singly, so whatever moves records rebuilds the whole index after the count is final.
 * Small blocks skip the index steps, as they have no slots to touch.
 */
#include "lattica/nodes/Attributes.h"

#include "lattica/nodes/NameTable.h"
#include "lattica/platform/Memory.h"

#include <cstddef>
#include <cstring>
#include <new>
#include <utility>

namespace lattica {

namespace {

// Name IDs come from input, so the slot they start at depends on a seed of the process.
size_t StartSlot(int32_t nameId, size_t mask) noexcept {
    static const uint64_t seed = ProcessHashSeed();
    uint64_t h =
        (static_cast<uint64_t>(static_cast<uint32_t>(nameId)) ^ seed) * 0x9E3779B97F4A7C15u;
    // The multiplication mixes mostly into the high bits while the mask keeps the low ones, so the
    // high bits are folded down first.
    h ^= h >> 29;
    return static_cast<size_t>(h) & mask;
}

} // namespace

int32_t TXmlAttrArray::IndexedPosition(int32_t nameId) const noexcept {
    const uint32_t* slots = Slots(block_);
    const TXmlAttrData* items = Items(block_);
    const size_t mask = SlotCount(block_->capacity) - 1;
    // Ends even for an absent ID, because the table always has empty slots: capacity 28 gives 28 +
    // 14 + 1 = 43, rounded up to 64 slots.
    for (size_t i = StartSlot(nameId, mask);; i = (i + 1) & mask) {
        const uint32_t slot = slots[i];
        if (slot == 0)
            return -1;
        if (items[slot - 1].nameID == nameId)
            return static_cast<int32_t>(slot - 1);
    }
}

void TXmlAttrArray::SetIndexed(int32_t nameId, Variant&& value) noexcept {
    uint32_t* slots = Slots(block_);
    TXmlAttrData* items = Items(block_);
    const size_t mask = SlotCount(block_->capacity) - 1;
    size_t i = StartSlot(nameId, mask);
    for (; slots[i] != 0; i = (i + 1) & mask) {
        TXmlAttrData& record = items[slots[i] - 1];
        if (record.nameID == nameId) {
            record.value = std::move(value);
            return;
        }
    }
    // The probe stopped at the empty slot where a later lookup of this ID will also stop, so the
    // new record is entered there without a second probe. The caller has made sure that count is
    // below capacity.
    const int32_t index = block_->count++;
    items[index].nameID = nameId;
    items[index].value = std::move(value);
    slots[i] = static_cast<uint32_t>(index) + 1;
}

void TXmlAttrArray::IndexAdd(Block* block, int32_t index) noexcept {
    uint32_t* slots = Slots(block);
    const TXmlAttrData* items = Items(block);
    const int32_t nameId = items[index].nameID;
    const size_t mask = SlotCount(block->capacity) - 1;
    size_t i = StartSlot(nameId, mask);
    for (; slots[i] != 0; i = (i + 1) & mask)
        if (items[slots[i] - 1].nameID == nameId)
            return; // a repeat (binary images may hold one): the first stays the one found
    slots[i] = static_cast<uint32_t>(index) + 1;
}

void TXmlAttrArray::Reindex(Block* block) noexcept {
    ClearIndex(block);
    // Ascending order matters: among records with the same ID the lowest position is entered first
    // and stays the one found, as in a scan.
    for (int32_t i = 0; i < block->count; ++i)
        IndexAdd(block, i);
}

size_t TXmlAttrArray::IndexBytes(int32_t capacity) noexcept {
    return sizeof(uint32_t) * SlotCount(capacity);
}

void TXmlAttrArray::ClearIndex(Block* block) noexcept {
    std::memset(Slots(block), 0, sizeof(uint32_t) * SlotCount(block->capacity));
}

void TXmlAttrArray::Free(Block* block) noexcept {
    if (block)
        FreeInline(block);
}

TXmlAttrArray::TXmlAttrArray(const TXmlAttrArray& other) {
    const int32_t count = other.Count();
    if (count == 0)
        return;
    // A copy needs only the records in use.
    Block* block = NewBlock(count);
    TXmlAttrData* to = Items(block);
    const TXmlAttrData* from = Items(other.block_);
    try {
        // Counted before they are made, so a failed copy releases those already made.
        for (int32_t i = 0; i < count; ++i) {
            block->count = i + 1;
            to[i] = from[i];
        }
    } catch (...) {
        Free(block);
        throw;
    }
    // The copy's capacity is its count, so a copy of 10 records from an indexed block of 28 has no
    // index.
    if (Indexed(block->capacity))
        Reindex(block);
    block_ = block;
}

TXmlAttrArray& TXmlAttrArray::operator=(const TXmlAttrArray& other) {
    if (this != &other) {
        // The copy is complete before the swap, so a throw leaves this array unchanged; the old
        // block goes with the temporary.
        TXmlAttrArray copy(other);
        swap(copy);
    }
    return *this;
}

void TXmlAttrArray::RemoveAt(int32_t index) noexcept {
    TXmlAttrData* items = Items(block_);
    const int32_t count = block_->count;
    for (int32_t i = index + 1; i < count; ++i) {
        items[i - 1].nameID = items[i].nameID;
        // Swapping carries the removed value to the end: removing position 1 of 4 leaves it at
        // position 3, where it is cleared below.
        items[i - 1].value.swap(items[i].value);
    }
    block_->count = count - 1;
    items[count - 1].nameID = -1;
    items[count - 1].value.Clear();
    // Positions moved; removal is linear anyway.
    if (Indexed(block_->capacity))
        Reindex(block_);
}

void TXmlAttrArray::Clear() noexcept {
    if (!block_)
        return;
    TXmlAttrData* items = Items(block_);
    for (int32_t i = 0; i < block_->count; ++i) {
        items[i].nameID = -1;
        items[i].value.Clear();
    }
    block_->count = 0;
    if (Indexed(block_->capacity))
        ClearIndex(block_);
}

void TXmlAttrArray::Reallocate(int32_t capacity) {
    // The only step that can throw comes first, while the old block is still intact. The capacity
    // must be at least the count.
    Block* block = NewBlock(capacity);
    TXmlAttrData* to = Items(block);
    const int32_t count = Count();
    TXmlAttrData* from = Items(block_);
    for (int32_t i = 0; i < count; ++i) {
        to[i].nameID = from[i].nameID;
        // The old record receives the new one's empty value, so freeing the old block releases no
        // value now in use.
        to[i].value.swap(from[i].value);
    }
    block->count = count;
    if (Indexed(capacity))
        Reindex(block);
    Free(block_);
    block_ = block;
}

} // namespace lattica
