#pragma once

// The text readers' SIMD scanners: runs of plain characters skipped 16 bytes at a time.

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace lattica {

template <typename T> T LoadWord(const char* p) noexcept {
    T word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

/// memcmp(a, b, length) == 0 without a call: short names compare in overlapping words.
inline bool SameBytes(const char* a, const char* b, size_t length) noexcept {
    if (length >= 8) {
        for (size_t i = 0; i + 8 < length; i += 8)
            if (LoadWord<uint64_t>(a + i) != LoadWord<uint64_t>(b + i))
                return false;
        return LoadWord<uint64_t>(a + length - 8) == LoadWord<uint64_t>(b + length - 8);
    }
    if (length >= 4)
        return LoadWord<uint32_t>(a) == LoadWord<uint32_t>(b) &&
               LoadWord<uint32_t>(a + length - 4) == LoadWord<uint32_t>(b + length - 4);
    if (length >= 2)
        return LoadWord<uint16_t>(a) == LoadWord<uint16_t>(b) && a[length - 1] == b[length - 1];
    return length == 0 || a[0] == b[0];
}

/// The first "<" or "&" in [p, end), or end.
inline const char* FindTextStop(const char* p, const char* end) noexcept {
#if defined(__SSE2__)
    const __m128i lt = _mm_set1_epi8('<');
    const __m128i amp = _mm_set1_epi8('&');
    while (end - p >= 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const int mask =
            _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(block, lt), _mm_cmpeq_epi8(block, amp)));
        if (mask != 0)
            return p + __builtin_ctz(static_cast<unsigned>(mask));
        p += 16;
    }
#endif
    while (p < end && *p != '<' && *p != '&')
        ++p;
    return p;
}

/// The first character above code 32 in [p, end), or end.
inline const char* FindNonBlank(const char* p, const char* end) noexcept {
#if defined(__SSE2__)
    const __m128i space = _mm_set1_epi8(32);
    while (end - p >= 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        // A byte is a blank when the unsigned maximum of it and 32 is 32.
        const int mask =
            _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(block, space), space)) ^ 0xFFFF;
        if (mask != 0)
            return p + __builtin_ctz(static_cast<unsigned>(mask));
        p += 16;
    }
#endif
    while (p < end && static_cast<unsigned char>(*p) <= 32)
        ++p;
    return p;
}

/// The first quote, "<" or "&" in [p, end), or end.
inline const char* FindValueStop(const char* p, const char* end, char quote) noexcept {
#if defined(__SSE2__)
    const __m128i q = _mm_set1_epi8(quote);
    const __m128i lt = _mm_set1_epi8('<');
    const __m128i amp = _mm_set1_epi8('&');
    while (end - p >= 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const int mask = _mm_movemask_epi8(
            _mm_or_si128(_mm_cmpeq_epi8(block, q),
                         _mm_or_si128(_mm_cmpeq_epi8(block, lt), _mm_cmpeq_epi8(block, amp))));
        if (mask != 0)
            return p + __builtin_ctz(static_cast<unsigned>(mask));
        p += 16;
    }
#endif
    while (p < end && *p != quote && *p != '<' && *p != '&')
        ++p;
    return p;
}

} // namespace lattica
