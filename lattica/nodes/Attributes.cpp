#include "lattica/nodes/Attributes.h"

#include <utility>

namespace lattica {

TXmlAttrArray::TXmlAttrArray(const TXmlAttrArray& other) {
    if (other.count_ == 0)
        return;
    // A copy needs only the records in use.
    items_ = new TXmlAttrData[static_cast<size_t>(other.count_)];
    capacity_ = other.count_;
    for (int32_t i = 0; i < other.count_; ++i)
        items_[i] = other.items_[i];
    count_ = other.count_;
}

TXmlAttrArray& TXmlAttrArray::operator=(const TXmlAttrArray& other) {
    if (this != &other) {
        TXmlAttrArray copy(other);
        swap(copy);
    }
    return *this;
}

TXmlAttrArray::TXmlAttrArray(TXmlAttrArray&& other) noexcept
    : items_(std::exchange(other.items_, nullptr)), count_(std::exchange(other.count_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

TXmlAttrArray& TXmlAttrArray::operator=(TXmlAttrArray&& other) noexcept {
    TXmlAttrArray moved(std::move(other));
    swap(moved);
    return *this;
}

void TXmlAttrArray::RemoveAt(int32_t index) noexcept {
    for (int32_t i = index + 1; i < count_; ++i) {
        items_[i - 1].nameID = items_[i].nameID;
        items_[i - 1].value.swap(items_[i].value);
    }
    --count_;
    items_[count_].nameID = -1;
    items_[count_].value.Clear();
}

void TXmlAttrArray::Clear() noexcept {
    for (int32_t i = 0; i < count_; ++i) {
        items_[i].nameID = -1;
        items_[i].value.Clear();
    }
    count_ = 0;
}

void TXmlAttrArray::Resize(int32_t count) {
    if (count < 0)
        count = 0;
    if (count > capacity_)
        Reallocate(count);
    Clear();
    count_ = count;
}

void TXmlAttrArray::Reallocate(int32_t capacity) {
    auto* items = new TXmlAttrData[static_cast<size_t>(capacity)];
    for (int32_t i = 0; i < count_; ++i) {
        items[i].nameID = items_[i].nameID;
        items[i].value.swap(items_[i].value);
    }
    delete[] items_;
    items_ = items;
    capacity_ = capacity;
}

} // namespace lattica
