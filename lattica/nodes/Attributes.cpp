#include "lattica/nodes/Attributes.h"

#include "lattica/platform/Memory.h"

#include <cstddef>
#include <new>
#include <utility>

namespace lattica {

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
    block_ = block;
}

TXmlAttrArray& TXmlAttrArray::operator=(const TXmlAttrArray& other) {
    if (this != &other) {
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
        items[i - 1].value.swap(items[i].value);
    }
    block_->count = count - 1;
    items[count - 1].nameID = -1;
    items[count - 1].value.Clear();
}

void TXmlAttrArray::Clear() noexcept {
    if (!block_)
        return;
    for (TXmlAttrData& record : *this) {
        record.nameID = -1;
        record.value.Clear();
    }
    block_->count = 0;
}

void TXmlAttrArray::Resize(int32_t count) {
    if (count < 0)
        count = 0;
    if (count > Capacity())
        Reallocate(count);
    Clear();
    if (block_)
        block_->count = count;
}

void TXmlAttrArray::Reallocate(int32_t capacity) {
    Block* block = NewBlock(capacity);
    TXmlAttrData* to = Items(block);
    const int32_t count = Count();
    TXmlAttrData* from = Items(block_);
    for (int32_t i = 0; i < count; ++i) {
        to[i].nameID = from[i].nameID;
        to[i].value.swap(from[i].value);
    }
    block->count = count;
    Free(block_);
    block_ = block;
}

} // namespace lattica
