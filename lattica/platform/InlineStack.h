#pragma once

#include <cstddef>
#include <cstring>
#include <new>
#include <type_traits>

namespace lattica {

/// A stack whose first N items live in the object itself and the rest on the heap: the
/// explicit stack of walks over trees of any depth, and of loads, that allocates nothing for
/// ordinary ones.
template <typename T, size_t N> class InlineStack {
    static_assert(std::is_trivially_copyable_v<T> && N > 0);

public:
    InlineStack() noexcept = default;
    InlineStack(const InlineStack&) = delete;
    InlineStack& operator=(const InlineStack&) = delete;
    ~InlineStack() {
        if (items_ != inline_)
            ::operator delete(items_);
    }

    size_t Size() const noexcept { return size_; }
    bool Empty() const noexcept { return size_ == 0; }
    T& Back() noexcept { return items_[size_ - 1]; }
    void Pop() noexcept { --size_; }
    /// Drops the items from index size on (size <= Size()).
    void Truncate(size_t size) noexcept { size_ = size; }
    void Clear() noexcept { size_ = 0; }
    T* begin() noexcept { return items_; }
    T* end() noexcept { return items_ + size_; }

    /// Raises std::bad_alloc when there is no memory for a deeper stack.
    void Push(const T& item) {
        if (!TryPush(item)) [[unlikely]]
            throw std::bad_alloc();
    }
    /// False, with nothing pushed, when there is no memory for a deeper stack.
    bool TryPush(const T& item) noexcept {
        if (size_ == capacity_ && !Grow()) [[unlikely]]
            return false;
        items_[size_++] = item;
        return true;
    }

private:
    // Items may be pointers themselves (a stack of nodes).
    static constexpr size_t kItemSize = sizeof(T); // NOLINT(bugprone-sizeof-expression)

    [[gnu::noinline]] bool Grow() noexcept {
        const size_t capacity = capacity_ * 2;
        auto* items = static_cast<T*>(::operator new(kItemSize* capacity, std::nothrow));
        if (!items)
            return false;
        std::memcpy(items, items_, kItemSize * size_);
        if (items_ != inline_)
            ::operator delete(items_);
        items_ = items;
        capacity_ = capacity;
        return true;
    }

    T inline_[N];
    T* items_ = inline_;
    size_t size_ = 0;
    size_t capacity_ = N;
};

} // namespace lattica
