#pragma once

#include "lattica/nodes/Base.h"
#include "lattica/values/Variant.h"

#include <cstdint>
#include <utility>

namespace lattica {

/// One attribute: a name ID in the node's table and its typed value.
struct TXmlAttrData {
    int32_t nameID = -1;
    Variant value;
};

/// A node's attribute storage: one array of records whose length is the capacity, with the
/// records in use at 0..Count()-1 in the order they were first set. 16 bytes; the array is
/// allocated on the first attribute and grows by GrowCapacity; it never shrinks.
/// Operations with attribute semantics (SetVariantAttribute and the rest) are the node's.
class TXmlAttrArray {
public:
    TXmlAttrArray() noexcept = default;
    TXmlAttrArray(const TXmlAttrArray& other);
    TXmlAttrArray& operator=(const TXmlAttrArray& other);
    TXmlAttrArray(TXmlAttrArray&& other) noexcept;
    TXmlAttrArray& operator=(TXmlAttrArray&& other) noexcept;
    ~TXmlAttrArray() { delete[] items_; }

    void swap(TXmlAttrArray& other) noexcept {
        std::swap(items_, other.items_);
        std::swap(count_, other.count_);
        std::swap(capacity_, other.capacity_);
    }

    int32_t Count() const noexcept { return count_; }
    int32_t Capacity() const noexcept { return capacity_; }
    bool Empty() const noexcept { return count_ == 0; }

    /// Unchecked access to a record in use.
    TXmlAttrData& operator[](int32_t index) noexcept { return items_[index]; }
    const TXmlAttrData& operator[](int32_t index) const noexcept { return items_[index]; }
    TXmlAttrData* begin() noexcept { return items_; }
    TXmlAttrData* end() noexcept { return items_ + count_; }
    const TXmlAttrData* begin() const noexcept { return items_; }
    const TXmlAttrData* end() const noexcept { return items_ + count_; }

    /// The first record in use with that name ID, or null.
    TXmlAttrData* Find(int32_t nameId) noexcept {
        for (int32_t i = 0; i < count_; ++i)
            if (items_[i].nameID == nameId)
                return items_ + i;
        return nullptr;
    }
    /// Position of the first record with that name ID, or -1.
    int32_t IndexOf(int32_t nameId) const noexcept {
        for (int32_t i = 0; i < count_; ++i)
            if (items_[i].nameID == nameId)
                return i;
        return -1;
    }

    /// Appends a record with that name ID and an empty value (growing first when full) and
    /// answers it. Does not look for an existing one.
    TXmlAttrData& Add(int32_t nameId) {
        if (count_ == capacity_)
            Reallocate(GrowCapacity(capacity_));
        TXmlAttrData& record = items_[count_++];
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
        if (capacity > capacity_)
            Reallocate(capacity);
    }

private:
    void Reallocate(int32_t capacity);

    TXmlAttrData* items_ = nullptr;
    int32_t count_ = 0;
    int32_t capacity_ = 0;
};

} // namespace lattica
