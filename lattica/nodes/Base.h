#pragma once

#include "lattica/Lattica.h"

#include <atomic>
#include <cstdint>
#include <limits>
#include <new>

namespace lattica {

/// Elements open at once in a tree a load builds; the start tag (or record) of one more
/// raises Msg::NestingTooDeep, and the writer refuses to write a deeper tree. Loaders keep
/// open elements on stacks of their own, not on the call stack, so the bound guards the trees
/// that recursive walks meet later.
inline constexpr int32_t kMaxNestingDepth = 4096;

/// The reference-counted base of every library object. The count is 0 after construction;
/// the first counted holder makes it 1 and the last release deletes the object.
class TXmlBase : public virtual IXmlBase {
public:
    TXmlBase() = default;
    TXmlBase(const TXmlBase&) = delete;
    TXmlBase& operator=(const TXmlBase&) = delete;

    void AddRef() noexcept final {
        count_.fetch_add(1, std::memory_order_relaxed);
        if (stored_) [[unlikely]]
            MarkStoreShared();
    }
    void Release() noexcept final {
        if (count_.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete this;
    }
    TXmlBase* GetObject() noexcept final { return this; }
    /// Adds count references at once.
    void AddRefMany(int32_t count) noexcept {
        count_.fetch_add(count, std::memory_order_relaxed);
        if (stored_) [[unlikely]]
            MarkStoreShared();
    }
    /// Drops count references at once (count of them must be held).
    void ReleaseMany(int32_t count) noexcept {
        if (count > 0 && count_.fetch_sub(count, std::memory_order_acq_rel) == count)
            delete this;
    }

    /// The current number of counted holders (for tear-down decisions and tests).
    int32_t RefCount() const noexcept { return count_.load(std::memory_order_acquire); }

protected:
    /// An object born with count holders (a builder's node that its parent holds at once).
    explicit TXmlBase(int32_t count) noexcept : count_(count) {}
    ~TXmlBase() override = default;

    /// True for an object in a node store (nodes/NodeStore.h).
    bool Stored() const noexcept { return stored_; }
    /// A reference taken to an object of a store after its load, or a change to it: the
    /// store is no longer known to be just the tree it built. Defined with the store.
    void MarkStoreShared() const noexcept;

private:
    friend struct TXmlBuilder;

    std::atomic<int32_t> count_{0};
    bool stored_ = false;
};

/// The growth rule shared by node lists and attribute arrays: by a quarter above 64, by 16
/// above 8, else by 4 (0, 4, 8, 12, 28, 44, 60, 76, 95, 118, ...).
inline int32_t GrowCapacity(int32_t capacity) {
    int64_t next = capacity > 64  ? int64_t(capacity) + capacity / 4
                   : capacity > 8 ? int64_t(capacity) + 16
                                  : int64_t(capacity) + 4;
    if (next > std::numeric_limits<int32_t>::max())
        throw std::bad_alloc();
    return static_cast<int32_t>(next);
}

} // namespace lattica
