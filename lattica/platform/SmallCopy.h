#pragma once

#include <cstddef>
#include <cstring>

namespace lattica {

/// Copies n bytes with fixed-size moves that the compiler makes inline instead of a call of
/// memcpy, for the short names and texts documents are mostly made of (up to 32 bytes: two
/// overlapping moves of one size); longer ones go to memcpy. Reads and writes exactly n bytes.
[[gnu::always_inline]] inline void CopyBytes(void* to, const void* from, size_t n) noexcept {
    auto* d = static_cast<char*>(to);
    const auto* s = static_cast<const char*>(from);
    if (n > 32) {
        std::memcpy(d, s, n);
    } else if (n >= 16) {
        std::memcpy(d, s, 16);
        std::memcpy(d + n - 16, s + n - 16, 16);
    } else if (n >= 8) {
        std::memcpy(d, s, 8);
        std::memcpy(d + n - 8, s + n - 8, 8);
    } else if (n >= 4) {
        std::memcpy(d, s, 4);
        std::memcpy(d + n - 4, s + n - 4, 4);
    } else if (n > 0) {
        d[0] = s[0];
        d[n / 2] = s[n / 2];
        d[n - 1] = s[n - 1];
    }
}

} // namespace lattica
