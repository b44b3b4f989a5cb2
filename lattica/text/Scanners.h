#pragma once

// The text readers' SIMD scanners: runs of plain characters skipped 16 bytes at a time.

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace lattica {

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
