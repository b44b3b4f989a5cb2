#pragma once

#include <cstddef>
#include <type_traits>
#include <utility>

namespace lattica {

/// Intrusive smart pointer for reference-counted objects (anything with AddRef/Release).
/// Built from a pointer or copied it adds a reference; a move takes the reference over.
template <typename T> class RefPtr {
public:
    /// A null pointer.
    RefPtr() noexcept = default;
    /// A null pointer.
    RefPtr(std::nullptr_t) noexcept {}
    /// Holds p, adding a reference when it is not null.
    RefPtr(T* p) noexcept : p_(p) {
        if (p_)
            p_->AddRef();
    }
    /// Holds the same object, adding a reference.
    RefPtr(const RefPtr& other) noexcept : RefPtr(other.p_) {}
    /// Takes the other's reference over, leaving it null.
    RefPtr(RefPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    /// Holds the same object of a derived type, adding a reference.
    template <typename U, typename = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    RefPtr(const RefPtr<U>& other) noexcept : RefPtr(static_cast<T*>(other.get())) {}
    /// Takes over the reference of a pointer to a derived type, leaving it null.
    template <typename U, typename = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    RefPtr(RefPtr<U>&& other) noexcept : p_(static_cast<T*>(other.release())) {}
    /// Releases the reference it holds.
    ~RefPtr() {
        if (p_)
            p_->Release();
    }

    /// Holds what other holds (copied or moved) and releases the old object.
    RefPtr& operator=(RefPtr other) noexcept {
        swap(other);
        return *this;
    }

    /// Exchanges the objects of two pointers without counting.
    void swap(RefPtr& other) noexcept { std::swap(p_, other.p_); }
    /// Releases the object and becomes null.
    void reset() noexcept { RefPtr().swap(*this); }

    /// Takes over a reference the caller holds (no reference is added).
    [[nodiscard]] static RefPtr Adopt(T* p) noexcept {
        RefPtr result;
        result.p_ = p;
        return result;
    }
    /// Gives up the reference without releasing it; the caller now owns it.
    [[nodiscard]] T* release() noexcept { return std::exchange(p_, nullptr); }
    /// The object, or null; no reference is added.
    T* get() const noexcept { return p_; }
    /// Calls a member of the object, which must not be null.
    T* operator->() const noexcept { return p_; }
    /// The object, which must not be null.
    T& operator*() const noexcept { return *p_; }
    /// The object as a plain pointer, for parameters of type T* and tests against null.
    operator T*() const noexcept { return p_; }

private:
    T* p_ = nullptr;
};

/// True when both hold the same object.
template <typename T, typename U> bool operator==(const RefPtr<T>& a, const RefPtr<U>& b) noexcept {
    return a.get() == b.get();
}
/// True when the pointer is null.
template <typename T> bool operator==(const RefPtr<T>& a, std::nullptr_t) noexcept {
    return a.get() == nullptr;
}

/// Makes a counted object; the result holds the first reference.
template <typename T, typename... Args> RefPtr<T> MakeRef(Args&&... args) {
    return RefPtr<T>(new T(std::forward<Args>(args)...));
}

} // namespace lattica
