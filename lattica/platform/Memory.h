#pragma once

#include <cstddef>
#include <cstdint>

namespace lattica::memory {

/// Small-object allocation for the node tree: blocks of up to kMaxPooledSize bytes come from
/// size classes; larger blocks go to the global operator new. Each thread carves pages of
/// kPageSize bytes, one size class each, out of large slabs; a page hands out blocks from its
/// own free list, else by a bump pointer. A page whose blocks all came back starts over at
/// its beginning (so the next tree is laid out in order again) or goes to another class.
/// A block freed on a thread other than its page's owner joins that thread's own free list
/// for the class; such a list is handed on, in batches, to a global list (under a lock) that
/// a thread takes from when its pages run out of room. Nothing is shared without a lock.
///
/// Slabs are never returned to the system: the memory of released nodes is kept for reuse
/// by later allocations. Every slab stays listed in a global list, so it remains reachable
/// for leak checkers.
///
/// Builds with AddressSanitizer take every block from the global operator new and give it
/// back at once, so use-after-free and leaks stay visible; kPooled is false there.

#if defined(__SANITIZE_ADDRESS__)
#define LATTICA_MEMORY_UNPOOLED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LATTICA_MEMORY_UNPOOLED 1
#endif
#endif

#ifdef LATTICA_MEMORY_UNPOOLED
inline constexpr bool kPooled = false;
#else
inline constexpr bool kPooled = true;
#endif

/// The largest block served from the size classes.
inline constexpr size_t kMaxPooledSize = 1024;
/// Bytes per page (pages are aligned to it).
inline constexpr size_t kPageSize = size_t(64) << 10;
/// Pages per slab.
inline constexpr size_t kPagesPerSlab = 32;

/// A block of at least size bytes, aligned to 16 (size 0 counts as 1). Raises
/// std::bad_alloc when memory runs out.
void* Allocate(size_t size);
/// Gives back a block from Allocate; size must be the size it was asked for. Null is
/// ignored.
void Free(void* block, size_t size) noexcept;

/// The size a request is served with: its size class, or size itself above
/// kMaxPooledSize.
size_t BlockSize(size_t size) noexcept;

/// Bytes of pooled blocks (at their class size) handed out and not given back, summed over
/// all threads. Unpooled builds count the requested sizes instead.
int64_t BytesInUse() noexcept;
/// Bytes in use as counted by this thread: what it allocated minus what it freed (a block
/// freed on another thread counts there).
int64_t ThreadBytesInUse() noexcept;
/// The highest ThreadBytesInUse() since the last ResetThreadPeak (or the thread's start).
int64_t ThreadPeakBytesInUse() noexcept;
void ResetThreadPeak() noexcept;
/// Bytes held in slabs (0 in unpooled builds); it only grows.
int64_t BytesInSlabs() noexcept;

} // namespace lattica::memory
