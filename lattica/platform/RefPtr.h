#pragma once

#include <cstddef>
#include <type_traits>
#include <utility>

namespace lattica {

/// Intrusive smart pointer for reference-counted objects (anything with AddRef/Release).
/// Built from a pointer or copied it adds a reference; a move takes the reference over.
template <typename T> class RefPtr {
public:
    RefPtr() noexcept = default;
    RefPtr(std::nullptr_t) noexcept {}
    RefPtr(T* p) noexcept : p_(p) {
        if (p_)
            p_->AddRef();
    }
    RefPtr(const RefPtr& other) noexcept : RefPtr(other.p_) {}
    RefPtr(RefPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    template <typename U, typename = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    RefPtr(const RefPtr<U>& other) noexcept : RefPtr(static_cast<T*>(other.get())) {}
    template <typename U, typename = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    RefPtr(RefPtr<U>&& other) noexcept : p_(static_cast<T*>(other.release())) {}
    ~RefPtr() {
        if (p_)
            p_->Release();
    }

    RefPtr& operator=(RefPtr other) noexcept {
        swap(other);
        return *this;
    }

    void swap(RefPtr& other) noexcept { std::swap(p_, other.p_); }
    void reset() noexcept { RefPtr().swap(*this); }

    /// Takes over a reference the caller holds (no reference is added).
    [[nodiscard]] static RefPtr Adopt(T* p) noexcept {
        RefPtr result;
        result.p_ = p;
        return result;
    }
    /// Gives up the reference without releasing it; the caller now owns it.
    [[nodiscard]] T* release() noexcept { return std::exchange(p_, nullptr); }
    T* get() const noexcept { return p_; }
    T* operator->() const noexcept { return p_; }
    T& operator*() const noexcept { return *p_; }
    operator T*() const noexcept { return p_; }

private:
    T* p_ = nullptr;
};

template <typename T, typename U> bool operator==(const RefPtr<T>& a, const RefPtr<U>& b) noexcept {
    return a.get() == b.get();
}
template <typename T> bool operator==(const RefPtr<T>& a, std::nullptr_t) noexcept {
    return a.get() == nullptr;
}

/// Makes a counted object; the result holds the first reference.
template <typename T, typename... Args> RefPtr<T> MakeRef(Args&&... args) {
    return RefPtr<T>(new T(std::forward<Args>(args)...));
}

} // namespace lattica
