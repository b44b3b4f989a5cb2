#pragma once

#include <atomic>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <new>

namespace lattica::memory {

/// Small-object allocation for the node tree: blocks of up to kMaxPooledSize bytes come from
/// size classes; larger blocks go to the global operator new, and from kMapThreshold bytes on
/// are mapped from the system one by one (and unmapped when freed, whatever the C library
/// keeps of its heap). Pages of kPageSize bytes, one
/// size class each, are carved out of large slabs; a thread allocates from pages it owns, each
/// handing out blocks from its own free list, else by a bump pointer. A page whose blocks all
/// came back starts over at its beginning (so the next tree is laid out in order again) or
/// goes to another class.
///
/// Empty pages beyond a reserve of kReservePages per thread go to a process-wide list that
/// every thread takes pages from. Slabs are kSlabSize bytes, aligned to it, and all but the
/// first kSmallPoolSlabs are offered huge pages; while the list holds more than
/// kSharedFreePages, a slab whose pages are all on it goes back to the system as a whole (a
/// part would split its huge page) and serves later pages from its start. A slab with a page
/// in use stays. A thread's pages go to the process-wide list when it ends; those with blocks
/// still in use are given back there as their last block comes back.
///
/// A block freed on a thread other than its page's owner joins a list of the freeing thread
/// for the class, which holds blocks of one page: it goes back to the page, under a lock, when
/// a block of another page comes, or when the freeing thread takes a new page or ends. The owner
/// takes such blocks into its pages when it next runs out of room (or when it ends); until then the
/// page stays as it is. Every slab stays listed in a global list, so it remains reachable for
/// leak checkers.
///
/// Builds with AddressSanitizer, and builds with LATTICA_MEMORY_UNPOOLED defined, take every
/// block from the global operator new and give it back at once, so use-after-free and leaks
/// stay visible; kPooled is false there.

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
/// Blocks of at least this size are mapped on their own.
inline constexpr size_t kMapThreshold = size_t(256) << 10;
/// Pages per slab.
inline constexpr size_t kPagesPerSlab = 32;
/// Bytes per slab (slabs are aligned to it): the size of a huge page on x86-64 and arm64.
inline constexpr size_t kSlabSize = kPagesPerSlab * kPageSize;
/// Slabs mapped first (16 MiB), without huge pages: documents of a few MB grow the resident
/// set by 4 KiB steps, not 2 MiB ones, of which the last would be mostly empty.
inline constexpr size_t kSmallPoolSlabs = 8;
/// Empty pages a thread keeps for itself (besides the page each class allocates from).
inline constexpr size_t kReservePages = 16;
/// Empty pages the process-wide list keeps before it gives their memory back to the system
/// (32 MiB: loading and releasing documents of a few MB in turn does not get the memory from
/// the system each time).
inline constexpr size_t kSharedFreePages = 512;

/// A block of at least size bytes, aligned to 16 (size 0 counts as 1). Raises
/// std::bad_alloc when memory runs out.
inline void* Allocate(size_t size);
/// Gives back a block from Allocate; size must be the size it was asked for. Null is
/// ignored.
inline void Free(void* block, size_t size) noexcept;

/// The size a request is served with: its size class, or size itself above
/// kMaxPooledSize.
constexpr size_t BlockSize(size_t size) noexcept;

/// Arena pages: whole pages of kPageSize bytes, aligned to it, for an arena that carves
/// blocks of up to kMaxPooledSize bytes out of them itself and lets them all go with the
/// page. Free ignores a block that lies in an arena page, so whoever holds a block need not
/// know where it came from. The first kArenaPageHeader bytes of the page are the pool's.
/// An arena page counts in BytesInUse as a whole. Raises std::bad_alloc when memory runs out.
void* AllocateArenaPage(void* arena);
/// Gives back a page from AllocateArenaPage (its blocks with it).
void FreeArenaPage(void* page) noexcept;
/// Arena chunks, for small arenas: kArenaChunkSize bytes, aligned to it, all of them the
/// arena's (the pool packs them into pages of its own, whose first chunk it keeps). Their
/// blocks are treated as those of arena pages. A thread keeps a few of the chunks it frees for
/// its next arenas (detail::kCachedChunks), and gives them back when it ends.
inline constexpr size_t kArenaChunkSize = 2048;
void* AllocateArenaChunk(void* arena);
void FreeArenaChunk(void* chunk) noexcept;
/// Sets the arena of a page from AllocateArenaPage or a chunk from AllocateArenaChunk (for an
/// arena that lives in its own first page or chunk).
void SetArenaOf(void* pageOrChunk, void* arena) noexcept;
/// The arena given to AllocateArenaPage for the page that holds block, or null when block
/// (from Allocate, of at most kMaxPooledSize bytes, or from an arena page) is not in one.
inline void* ArenaOf(const void* block) noexcept;
/// Bytes at the start of an arena page that the pool keeps for itself.
inline constexpr size_t kArenaPageHeader = 256;

/// Bytes of pooled blocks (at their class size) handed out and not given back, summed over
/// all threads. Unpooled builds count the requested sizes of such blocks instead.
int64_t BytesInUse() noexcept;
/// Bytes in use as counted by this thread: what it allocated minus what it freed (a block
/// freed on another thread counts there).
int64_t ThreadBytesInUse() noexcept;
/// The highest ThreadBytesInUse() since the last ResetThreadPeak (or the thread's start).
int64_t ThreadPeakBytesInUse() noexcept;
void ResetThreadPeak() noexcept;
/// Bytes of address space held in slabs, kSlabSize each (0 in unpooled builds); it only
/// grows.
int64_t BytesInSlabs() noexcept;
/// Bytes of the pages that hold memory: carved from the slabs and not given back to the
/// system (0 in unpooled builds).
int64_t BytesInPages() noexcept;

// ---- the inline fast paths; the rest lives in Memory.cpp --------------------------------

namespace detail {

// Classes: 16..256 bytes by 16, then 320..1024 by 64.
inline constexpr size_t kFineClassCount = 16;
inline constexpr size_t kClassCount = kFineClassCount + (kMaxPooledSize - 256) / 64;

constexpr size_t ClassIndex(size_t size) noexcept {
    if (size == 0)
        size = 1;
    return size <= 256 ? (size - 1) >> 4 : kFineClassCount + ((size - 257) >> 6);
}

constexpr size_t ClassSize(size_t index) noexcept {
    return index < kFineClassCount ? (index + 1) * 16 : 256 + (index - kFineClassCount + 1) * 64;
}

static_assert(ClassSize(ClassIndex(1)) == 16 && ClassSize(ClassIndex(256)) == 256);
static_assert(ClassSize(ClassIndex(257)) == 320 &&
              ClassSize(ClassIndex(kMaxPooledSize)) == kMaxPooledSize);
static_assert(ClassIndex(kMaxPooledSize) == kClassCount - 1);

// Class boundaries are multiples of 16, so a size's class is that of its 16-byte step.
struct ClassTable {
    uint8_t bySteps[kMaxPooledSize / 16 + 1];
};

inline constexpr ClassTable kClasses = [] {
    ClassTable table{};
    for (size_t step = 0; step <= kMaxPooledSize / 16; ++step)
        table.bySteps[step] = static_cast<uint8_t>(ClassIndex(step * 16));
    return table;
}();

// The class of a pooled size: computed when the size is a constant (a kind's sizeof), else
// looked up. (Block sizes known only at run time are read from the page.)
inline size_t ClassOf(size_t size) noexcept {
    if (__builtin_constant_p(size))
        return ClassIndex(size);
    return kClasses.bySteps[(size + 15) >> 4];
}

inline void FreeLarge(void* block, [[maybe_unused]] size_t size) noexcept {
#ifdef __cpp_sized_deallocation
    ::operator delete(block, size);
#else
    ::operator delete(block);
#endif
}

void* MapLarge(size_t size);
void UnmapLarge(void* block, size_t size) noexcept;

struct FreeBlock {
    FreeBlock* next;
};

struct ThreadCache;
struct Slab;

// The head of a page; the blocks follow it. Touched only by the owning thread, except the
// owner word, which others read to see that a block is not theirs, and the fields of
// returned blocks, which are guarded by the global lock. A page of no owner is touched only
// under that lock.
struct Page {
    // The owner's ThreadCache, plus kUnlisted while the page is full and not its class's
    // current page (a block freed to it must list it among the pages with room); 0 when the
    // page has no owner. Other threads only compare it, tag cleared, with their own cache,
    // or read it under the global lock (the owner changes only there).
    std::atomic<uintptr_t> owner;
    FreeBlock* free; // blocks given back to this page
    char* bump;      // the next block never handed out
    char* end;       // no block starts at or after it
    uint32_t used;   // blocks handed out and not given back to it
    uint16_t index;  // the size class, or kArenaIndex for an arena page
    uint16_t size;   // and its block size
    Slab* slab;      // the slab the page is carved from
    Page* prev;      // links in the owner's list of pages with room for the class, or in
    Page* next;      // a list of empty pages
    Page* prevOwned; // all pages of the owner
    Page* nextOwned;
    // Under the global lock: blocks freed on other threads, for the owner to take.
    FreeBlock* returned;
    FreeBlock* returnedLast;
    Page* nextReturned; // the owner's pages with returned blocks
    uint32_t returnedCount;
    bool queued; // among them
    void* arena; // the arena of an arena page
};

inline constexpr uintptr_t kUnlisted = 1;

// The index of an arena page, which belongs to no class; its arena is in Page::arena.
inline constexpr uint16_t kArenaIndex = 0xFFFF;
// The index of a page of arena chunks; Page::arena points to the arenas of its chunks, and
// Page::returnedCount holds a bit for each free chunk.
inline constexpr uint16_t kChunksIndex = 0xFFFE;
inline constexpr size_t kChunksPerPage = kPageSize / kArenaChunkSize;
// Arena chunks a thread keeps of those it freed, for its next arenas without the global lock:
// the chunks of a tree of up to 128 KiB, so that loading and releasing such trees in turn
// takes the lock for none of them.
inline constexpr size_t kCachedChunks = 64;
static_assert(kChunksPerPage <= 32, "a bit for each chunk in Page::returnedCount");

// The current page of every class on a thread that has none: no free block, no room, no
// owner, so the first allocation of a class takes the slow path.
extern const Page kNoPage;

// The per-thread state (unpooled builds use only its counters). Constant-initialized and
// trivially destructible, so code in other translation units reaches it without a guard,
// and it stays usable while other thread-local objects are destroyed; a thread-exit hook in
// Memory.cpp hands it over.
struct ThreadCache {
    // The page each class allocates from; the constructor points every entry at kNoPage.
    Page* current[kClassCount]; // NOLINT(modernize-use-default-member-init)
    // Written only by the owning thread; read by BytesInUse on any thread.
    std::atomic<int64_t> inUse{0};
    // The highest inUse, brought up to date only when inUse falls and when it is read.
    int64_t peak = 0;
    Page* roomy[kClassCount] = {};            // other pages of the class with free blocks
    FreeBlock* foreign[kClassCount] = {};     // blocks of one other thread's page freed here
    FreeBlock* foreignLast[kClassCount] = {}; // the last block of each foreign list
    uint32_t foreignCount[kClassCount] = {};  // and its length
    Page* empty = nullptr; // the reserve: pages with nothing in use, for any class
    size_t emptyCount = 0;
    Page* owned = nullptr;    // every page of this thread
    Page* returned = nullptr; // under the global lock: pages with returned blocks
    // Set with returned, so the owner looks without the lock.
    std::atomic<bool> hasReturned{false};
    bool registered = false;
    bool retired = false;
    // Arena chunks freed on this thread and kept for it (their pages count them in use).
    void* chunks[kCachedChunks] = {};
    size_t chunkCount = 0;

    constexpr ThreadCache() noexcept : current{} {
        for (Page*& page : current)
            page = const_cast<Page*>(&kNoPage); // never written through: it has no room
    }
};

extern constinit thread_local ThreadCache tCache;

// This thread's cache, its address taken once: without the barrier compilers may work it
// out again at each use, and in a shared library each time is a call.
inline ThreadCache* ThisThread() noexcept {
    ThreadCache* cache = &tCache;
    asm("" : "+r"(cache));
    return cache;
}

inline Page* PageOf(void* block) noexcept {
    // Pages are aligned to their size: the page is the block's address rounded down.
    return reinterpret_cast<Page*>( // NOLINT(performance-no-int-to-ptr)
        reinterpret_cast<uintptr_t>(block) & ~(uintptr_t(kPageSize) - 1));
}

// The owning thread alone writes its counter, so a plain load and store suffice.
inline void Count(ThreadCache& cache, int64_t bytes) noexcept {
    cache.inUse.store(cache.inUse.load(std::memory_order_relaxed) + bytes,
                      std::memory_order_relaxed);
}

// The count peaks just before it falls, so the peak is brought up to date only then (and
// when it is read).
inline void Uncount(ThreadCache& cache, int64_t bytes) noexcept {
    const int64_t value = cache.inUse.load(std::memory_order_relaxed);
    if (value > cache.peak)
        cache.peak = value;
    cache.inUse.store(value - bytes, std::memory_order_relaxed);
}

#ifdef LATTICA_MEMORY_UNPOOLED
// A block from the global operator new, counted at the size asked for.
void* AllocateUnpooled(size_t size);
void FreeUnpooled(void* block, size_t size) noexcept;
// Arena pages are looked up in a registry: there is no page header to read.
void* ArenaOfUnpooled(const void* block) noexcept;
#else
// A block of the class when the current page has no room left; counts it.
void* AllocateSlow(size_t index);
// Gives back a block that is foreign, or whose page must be listed, or whose owned page
// needs no listing and was just emptied by the caller (its used count already 0); counts it.
void FreeSlow(void* block) noexcept;
#endif

} // namespace detail

constexpr size_t BlockSize(size_t size) noexcept {
    return size > kMaxPooledSize ? size : detail::ClassSize(detail::ClassIndex(size));
}

#ifdef LATTICA_MEMORY_UNPOOLED

inline void* Allocate(size_t size) {
    return detail::AllocateUnpooled(size);
}

inline void Free(void* block, size_t size) noexcept {
    detail::FreeUnpooled(block, size);
}

inline void* ArenaOf(const void* block) noexcept {
    return detail::ArenaOfUnpooled(block);
}

#else

inline void* Allocate(size_t size) {
    if (size > kMaxPooledSize)
        return size < kMapThreshold ? ::operator new(size) : detail::MapLarge(size);
    const size_t index = detail::ClassOf(size);
    detail::ThreadCache& cache = *detail::ThisThread();
    detail::Page* page = cache.current[index];
    detail::FreeBlock* block = page->free;
    if (!block && page->bump == page->end)
        return detail::AllocateSlow(index);
    const size_t blockSize = __builtin_constant_p(size) ? BlockSize(size) : page->size;
    detail::Count(cache, static_cast<int64_t>(blockSize));
    ++page->used;
    if (block) {
        page->free = block->next;
    } else {
        block = reinterpret_cast<detail::FreeBlock*>(page->bump);
        page->bump += blockSize;
    }
    return block;
}

inline void Free(void* block, size_t size) noexcept {
    if (size > kMaxPooledSize) {
        if (size < kMapThreshold)
            detail::FreeLarge(block, size);
        else if (block)
            detail::UnmapLarge(block, size);
        return;
    }
    if (!block)
        return;
    detail::Page* page = detail::PageOf(block);
    // The class does not change while a block of the page is in use, so any thread reads it.
    if (page->index >= detail::kChunksIndex)
        return; // it goes with its arena page or chunk
    assert(page->index == detail::ClassOf(size) && "freed with another size than asked for");
    detail::ThreadCache* cache = detail::ThisThread();
    // An owned page that stays in use and needs no listing takes the block back here.
    if (page->owner.load(std::memory_order_relaxed) == reinterpret_cast<uintptr_t>(cache) &&
        --page->used != 0) {
        auto* freed = static_cast<detail::FreeBlock*>(block);
        freed->next = page->free;
        page->free = freed;
        const size_t blockSize = __builtin_constant_p(size) ? BlockSize(size) : page->size;
        detail::Uncount(*cache, static_cast<int64_t>(blockSize));
        return;
    }
    detail::FreeSlow(block);
}

inline void* ArenaOf(const void* block) noexcept {
    const detail::Page* page = detail::PageOf(const_cast<void*>(block));
    if (page->index < detail::kChunksIndex)
        return nullptr;
    if (page->index == detail::kArenaIndex)
        return page->arena;
    const auto chunk =
        (reinterpret_cast<uintptr_t>(block) - reinterpret_cast<uintptr_t>(page)) / kArenaChunkSize;
    return static_cast<void* const*>(page->arena)[chunk];
}

#endif

} // namespace lattica::memory
