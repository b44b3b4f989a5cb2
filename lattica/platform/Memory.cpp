#include "lattica/platform/Memory.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>
#include <sys/mman.h>
#include <unordered_map>
#include <vector>

namespace lattica::memory {

namespace detail {

const Page kNoPage{};

constinit thread_local ThreadCache tCache;

// A slab's pages are carved from its start; what was carved is either in use (on a thread or
// with blocks) or on the shared list. Touched only under the global lock.
struct Slab {
    char* base;
    uint32_t carved = 0;    // pages carved; kPagesPerSlab while the slab goes back to the system
    uint32_t shared = 0;    // of them, pages on the shared list
    bool stacked = false;   // on the stack of slabs to carve from
    bool whole = false;     // on the list of slabs whose carved pages are all shared
    bool hugePages = false; // offered huge pages (not one of the first kSmallPoolSlabs)
    Slab* nextStacked = nullptr;
    Slab* prevWhole = nullptr;
    Slab* nextWhole = nullptr;
    Slab* nextReleased = nullptr; // to go back to the system once the lock is let go
};

} // namespace detail

namespace {

using detail::ClassSize;
using detail::Count;
using detail::FreeBlock;
using detail::kClassCount;
using detail::kUnlisted;
using detail::Page;
using detail::Slab;
using detail::tCache;
using detail::ThreadCache;
using detail::Uncount;

constexpr size_t kPageHeader = (sizeof(Page) + 15) / 16 * 16;
static_assert(kPageHeader <= kArenaPageHeader);
static_assert(kPageHeader + kMaxPooledSize <= kPageSize);
static_assert(alignof(ThreadCache) > kUnlisted);
static_assert((kPageSize - kPageHeader) / kMaxPooledSize > 1);

[[maybe_unused]] int64_t Signed(size_t size) noexcept {
    return static_cast<int64_t>(size);
}

[[maybe_unused]] Page* NoPage() noexcept {
    return const_cast<Page*>(&detail::kNoPage);
}

// The owner word of a page that the thread of cache owns and that needs no listing.
[[maybe_unused]] uintptr_t Id(const ThreadCache& cache) noexcept {
    return reinterpret_cast<uintptr_t>(&cache);
}

struct Global {
    std::mutex mutex;
    std::vector<Slab*> slabs;         // every slab ever made, so they stay reachable
    std::vector<ThreadCache*> caches; // threads alive that counted something
    Page* freePages = nullptr;        // the shared list: empty pages for any thread
    size_t freeCount = 0;
    Slab* carving = nullptr;        // slabs with pages not carved yet (or not since they went back)
    Slab* wholeSlabs = nullptr;     // slabs whose carved pages are all on the shared list
    Page* shared[kClassCount] = {}; // the pages that ended threads allocate from
    Page* chunkPages = nullptr;     // pages of arena chunks with a chunk free
    int64_t retiredInUse = 0;       // counts of threads that ended
    std::atomic<int64_t> slabBytes{0};
    std::atomic<int64_t> pageBytes{0};
};

// Never destroyed: threads may still free blocks while statics are torn down.
Global& TheGlobal() {
    static Global* global = new Global;
    return *global;
}

#ifndef LATTICA_MEMORY_UNPOOLED

// Starts a page over for a class, with nothing handed out.
void ResetPage(Page* page, size_t index) noexcept {
    const size_t size = ClassSize(index);
    char* first = reinterpret_cast<char*>(page) + kPageHeader;
    page->free = nullptr;
    page->bump = first;
    page->end = first + (kPageSize - kPageHeader) / size * size;
    page->used = 0;
    page->index = static_cast<uint16_t>(index);
    page->size = static_cast<uint16_t>(size);
    page->prev = page->next = nullptr;
}

FreeBlock* TakeFrom(Page* page) noexcept {
    ++page->used;
    if (FreeBlock* block = page->free) {
        page->free = block->next;
        return block;
    }
    auto* block = reinterpret_cast<FreeBlock*>(page->bump);
    page->bump += page->size;
    return block;
}

void List(ThreadCache& cache, Page* page) noexcept {
    page->prev = nullptr;
    page->next = cache.roomy[page->index];
    if (page->next)
        page->next->prev = page;
    cache.roomy[page->index] = page;
}

void Unlist(ThreadCache& cache, Page* page) noexcept {
    if (page->prev)
        page->prev->next = page->next;
    else
        cache.roomy[page->index] = page->next;
    if (page->next)
        page->next->prev = page->prev;
    page->prev = page->next = nullptr;
}

void Own(ThreadCache& cache, Page* page) noexcept {
    page->prevOwned = nullptr;
    page->nextOwned = cache.owned;
    if (cache.owned)
        cache.owned->prevOwned = page;
    cache.owned = page;
}

void Disown(ThreadCache& cache, Page* page) noexcept {
    if (page->prevOwned)
        page->prevOwned->nextOwned = page->nextOwned;
    else
        cache.owned = page->nextOwned;
    if (page->nextOwned)
        page->nextOwned->prevOwned = page->prevOwned;
}

void ListWhole(Global& global, Slab* slab) noexcept {
    slab->whole = true;
    slab->prevWhole = nullptr;
    slab->nextWhole = global.wholeSlabs;
    if (slab->nextWhole)
        slab->nextWhole->prevWhole = slab;
    global.wholeSlabs = slab;
}

void UnlistWhole(Global& global, Slab* slab) noexcept {
    slab->whole = false;
    if (slab->prevWhole)
        slab->prevWhole->nextWhole = slab->nextWhole;
    else
        global.wholeSlabs = slab->nextWhole;
    if (slab->nextWhole)
        slab->nextWhole->prevWhole = slab->prevWhole;
}

void Share(Global& global, Page* page) noexcept {
    page->prev = nullptr;
    page->next = global.freePages;
    if (page->next)
        page->next->prev = page;
    global.freePages = page;
    ++global.freeCount;
    Slab* slab = page->slab;
    if (++slab->shared == slab->carved)
        ListWhole(global, slab);
}

void Unshare(Global& global, Page* page) noexcept {
    if (page->prev)
        page->prev->next = page->next;
    else
        global.freePages = page->next;
    if (page->next)
        page->next->prev = page->prev;
    --global.freeCount;
    Slab* slab = page->slab;
    if (slab->whole)
        UnlistWhole(global, slab);
    --slab->shared;
}

// An empty page leaves its thread for the shared list. Beyond the list's bound, slabs whose
// pages are all on it leave it and join toRelease, for ReleaseSlabs once the lock is let go.
void GiveBackLocked(Global& global, Page* page, Slab*& toRelease) noexcept {
    page->owner.store(0, std::memory_order_relaxed);
    Share(global, page);
    while (global.freeCount > kSharedFreePages && global.wholeSlabs) {
        // Slabs of huge pages go first: pages of the others come back 4 KiB at a time, each
        // a fault of its own.
        Slab* slab = global.wholeSlabs;
        for (Slab* huge = slab; huge; huge = huge->nextWhole)
            if (huge->hugePages) {
                slab = huge;
                break;
            }
        const uint32_t carved = slab->carved;
        for (uint32_t i = 0; i < carved; ++i)
            Unshare(global, reinterpret_cast<Page*>(slab->base + i * kPageSize));
        slab->carved = kPagesPerSlab; // none to carve until its memory is gone
        global.pageBytes.fetch_sub(Signed(carved * kPageSize), std::memory_order_relaxed);
        slab->nextReleased = toRelease;
        toRelease = slab;
    }
}

void Stack(Global& global, Slab* slab) noexcept {
    slab->stacked = true;
    slab->nextStacked = global.carving;
    global.carving = slab;
}

// Gives the memory of the slabs back to the system; they serve later pages from their start.
// (Should the system refuse, the memory stays as it is, and serves the same way.)
void ReleaseSlabs(Global& global, Slab* slabs) noexcept {
    if (!slabs)
        return;
    for (Slab* slab = slabs; slab; slab = slab->nextReleased)
        (void)madvise(slab->base, kSlabSize, MADV_DONTNEED);
    std::lock_guard lock(global.mutex);
    while (slabs) {
        Slab* slab = slabs;
        slabs = slab->nextReleased;
        slab->carved = 0;
        if (!slab->stacked)
            Stack(global, slab);
    }
}

// kSlabSize bytes aligned to it, after the last slab where that address range is free.
char* MapSlab(Global& global) {
    void* hint = global.slabs.empty() ? nullptr : global.slabs.back()->base - kSlabSize;
    void* raw = mmap(hint, kSlabSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED)
        throw std::bad_alloc();
    auto start = reinterpret_cast<uintptr_t>(raw);
    if ((start & (kSlabSize - 1)) == 0)
        return static_cast<char*>(raw);
    munmap(raw, kSlabSize);
    raw = mmap(nullptr, 2 * kSlabSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED)
        throw std::bad_alloc();
    start = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t base = (start + kSlabSize - 1) & ~uintptr_t(kSlabSize - 1);
    if (base != start)
        munmap(raw, base - start);
    // The slab is the aligned middle of the mapping: addresses worked out as integers.
    // NOLINTBEGIN(performance-no-int-to-ptr)
    if (base + kSlabSize != start + 2 * kSlabSize)
        munmap(reinterpret_cast<void*>(base + kSlabSize), start + kSlabSize - base);
    return reinterpret_cast<char*>(base);
    // NOLINTEND(performance-no-int-to-ptr)
}

void NewSlabLocked(Global& global) {
    global.slabs.reserve(global.slabs.size() + 1);
    auto* slab = new Slab{};
    try {
        slab->base = MapSlab(global);
    } catch (...) {
        delete slab;
        throw;
    }
#ifdef MADV_HUGEPAGE
    // Without transparent huge pages this does nothing; the slab works the same. (Where every
    // mapping gets them, the first slabs are kept out.)
    slab->hugePages = global.slabs.size() >= kSmallPoolSlabs;
    (void)madvise(slab->base, kSlabSize, slab->hugePages ? MADV_HUGEPAGE : MADV_NOHUGEPAGE);
#endif
    global.slabs.push_back(slab);
    global.slabBytes.fetch_add(Signed(kSlabSize), std::memory_order_relaxed);
    Stack(global, slab);
}

// The next page of a slab with pages left to carve.
Page* CarveLocked(Global& global, Slab* slab) noexcept {
    if (slab->whole)
        UnlistWhole(global, slab); // its new page is in use
    auto* page = reinterpret_cast<Page*>(slab->base + slab->carved * kPageSize);
    ++slab->carved;
    global.pageBytes.fetch_add(Signed(kPageSize), std::memory_order_relaxed);
    page = new (page) Page{};
    page->slab = slab;
    return page;
}

// An empty page of no owner, from the shared list, else carved from a slab (a new slab when
// none has pages left to carve).
Page* NewPageLocked(Global& global) {
    if (Page* page = global.freePages) {
        Unshare(global, page);
        Slab* slab = page->slab;
        page = new (page) Page{};
        page->slab = slab;
        return page;
    }
    while (global.carving && global.carving->carved == kPagesPerSlab) {
        global.carving->stacked = false;
        global.carving = global.carving->nextStacked;
    }
    if (!global.carving)
        NewSlabLocked(global);
    return CarveLocked(global, global.carving);
}

// Blocks freed here of another thread's page go back to it: to its free list when it has
// no owner (and the page back to the shared list once empty), else to its returned list,
// for the owner to take.
void HandOnLocked(Global& global, ThreadCache& cache, size_t index, Slab*& toRelease) noexcept {
    FreeBlock* head = cache.foreign[index];
    FreeBlock* last = cache.foreignLast[index];
    const uint32_t count = cache.foreignCount[index];
    cache.foreign[index] = cache.foreignLast[index] = nullptr;
    cache.foreignCount[index] = 0;
    Page* page = detail::PageOf(head);
    const uintptr_t owner = page->owner.load(std::memory_order_relaxed) & ~kUnlisted;
    if (owner == 0) {
        last->next = page->free;
        page->free = head;
        page->used -= count;
        if (page->used == 0) {
            if (global.shared[index] == page)
                global.shared[index] = nullptr;
            GiveBackLocked(global, page, toRelease);
        }
        return;
    }
    // The owner word is the owning cache's address with flag bits.
    auto* ownerCache = reinterpret_cast<ThreadCache*>(owner); // NOLINT(performance-no-int-to-ptr)
    if (!page->returned)
        page->returnedLast = last;
    last->next = page->returned;
    page->returned = head;
    page->returnedCount += count;
    if (!page->queued) {
        page->queued = true;
        page->nextReturned = ownerCache->returned;
        ownerCache->returned = page;
        ownerCache->hasReturned.store(true, std::memory_order_relaxed);
    }
}

void HandOn(ThreadCache& cache, size_t index) noexcept {
    Global& global = TheGlobal();
    Slab* toRelease = nullptr;
    {
        std::lock_guard lock(global.mutex);
        HandOnLocked(global, cache, index, toRelease);
    }
    ReleaseSlabs(global, toRelease);
}

// The owner takes a page's returned blocks back (under the lock); answers whether that
// emptied a page that is not current, now off the list of pages with room.
bool TakeReturnedBlocks(ThreadCache& cache, Page* page) noexcept {
    page->returnedLast->next = page->free;
    page->free = page->returned;
    page->used -= page->returnedCount;
    page->returned = page->returnedLast = nullptr;
    page->returnedCount = 0;
    page->queued = false;
    if (page == cache.current[page->index]) {
        if (page->used == 0)
            ResetPage(page, page->index);
        return false;
    }
    if (page->owner.load(std::memory_order_relaxed) & kUnlisted) {
        page->owner.store(Id(cache), std::memory_order_relaxed);
        if (page->used == 0)
            return true;
        List(cache, page); // a full page has room again
        return false;
    }
    if (page->used != 0)
        return false;
    Unlist(cache, page);
    return true;
}

bool KeptInReserve(ThreadCache& cache, Page* page) noexcept {
    if (cache.emptyCount == kReservePages)
        return false;
    page->next = cache.empty;
    cache.empty = page;
    ++cache.emptyCount;
    return true;
}

// A page of the thread emptied: it joins the reserve, or leaves the thread.
void EmptiedLocked(Global& global, ThreadCache& cache, Page* page, Slab*& toRelease) noexcept {
    if (KeptInReserve(cache, page))
        return;
    Disown(cache, page);
    GiveBackLocked(global, page, toRelease);
}

void Emptied(ThreadCache& cache, Page* page) noexcept {
    if (KeptInReserve(cache, page))
        return;
    Global& global = TheGlobal();
    Slab* toRelease = nullptr;
    {
        std::lock_guard lock(global.mutex);
        Disown(cache, page);
        GiveBackLocked(global, page, toRelease);
    }
    ReleaseSlabs(global, toRelease);
}

void TakeReturned(ThreadCache& cache) noexcept {
    Global& global = TheGlobal();
    Slab* toRelease = nullptr;
    {
        std::lock_guard lock(global.mutex);
        Page* page = cache.returned;
        cache.returned = nullptr;
        cache.hasReturned.store(false, std::memory_order_relaxed);
        while (page) {
            Page* next = page->nextReturned;
            if (TakeReturnedBlocks(cache, page))
                EmptiedLocked(global, cache, page, toRelease);
            page = next;
        }
    }
    ReleaseSlabs(global, toRelease);
}

// Hands on what the thread freed of other threads' pages and still holds.
void HandOnAllLocked(Global& global, ThreadCache& cache, Slab*& toRelease) noexcept {
    for (size_t i = 0; i < kClassCount; ++i) {
        if (cache.foreign[i])
            HandOnLocked(global, cache, i, toRelease);
    }
}

#endif

#ifndef LATTICA_MEMORY_UNPOOLED
void FreeChunkLocked(Global& global, void* chunk, Slab*& toRelease) noexcept;
#endif

void Retire(ThreadCache& cache) noexcept {
    Global& global = TheGlobal();
    [[maybe_unused]] Slab* toRelease = nullptr;
    {
        std::lock_guard lock(global.mutex);
#ifndef LATTICA_MEMORY_UNPOOLED
        HandOnAllLocked(global, cache, toRelease);
        for (size_t i = 0; i < cache.chunkCount; ++i)
            FreeChunkLocked(global, cache.chunks[i], toRelease);
        cache.chunkCount = 0;
        for (Page* page = cache.returned; page;) {
            Page* next = page->nextReturned;
            (void)TakeReturnedBlocks(cache, page); // emptied pages go back below
            page = next;
        }
        cache.returned = nullptr;
        cache.hasReturned.store(false, std::memory_order_relaxed);
        // Pages lose their owner: empty ones go back, the others when their last block
        // does (such blocks are foreign to every thread).
        for (Page* page = cache.owned; page;) {
            Page* nextOwned = page->nextOwned;
            page->owner.store(0, std::memory_order_relaxed);
            if (page->used == 0)
                GiveBackLocked(global, page, toRelease);
            page = nextOwned;
        }
        cache.owned = nullptr;
        cache.empty = nullptr;
        cache.emptyCount = 0;
        for (size_t i = 0; i < kClassCount; ++i) {
            cache.current[i] = NoPage();
            cache.roomy[i] = nullptr;
        }
#endif
        global.retiredInUse += cache.inUse.load(std::memory_order_relaxed);
        cache.inUse.store(0, std::memory_order_relaxed);
        std::erase(global.caches, &cache);
        cache.retired = true;
    }
#ifndef LATTICA_MEMORY_UNPOOLED
    ReleaseSlabs(global, toRelease);
#endif
}

struct Retirement {
    ~Retirement() { Retire(tCache); }
};

thread_local Retirement tRetirement;

void Register(ThreadCache& cache) {
    if (cache.retired) {
        cache.registered = true;
        return; // the thread is ending: what it counts from now on is not summed
    }
    (void)&tRetirement; // makes the thread's Retirement, so it runs at thread exit
    Global& global = TheGlobal();
    std::lock_guard lock(global.mutex);
    global.caches.push_back(&cache);
    cache.registered = true;
}

// Registers a thread that frees before it ever allocated.
void RegisterToFree(ThreadCache& cache) noexcept {
    if (cache.registered)
        return;
    try {
        Register(cache);
    } catch (...) {
        // Out of memory for the list of threads: the count of this thread is not summed.
        cache.registered = true;
    }
}

} // namespace

#ifdef LATTICA_MEMORY_UNPOOLED

void* detail::AllocateUnpooled(size_t size) {
    ThreadCache& cache = tCache;
    if (!cache.registered)
        Register(cache);
    void* block = ::operator new(size ? size : 1);
    if (size <= kMaxPooledSize)
        Count(cache, Signed(size));
    return block;
}

namespace {

// The arena pages of an unpooled build, by address.
struct ArenaRegistry {
    std::mutex mutex;
    std::unordered_map<uintptr_t, void*> pages;
    std::atomic<size_t> count{0};
};

ArenaRegistry& TheArenaRegistry() {
    static auto* registry = new ArenaRegistry; // never destroyed, as the pools
    return *registry;
}

} // namespace

void* AllocateArenaPage(void* arena) {
    ThreadCache& cache = tCache;
    if (!cache.registered)
        Register(cache);
    void* page = ::operator new(kPageSize, std::align_val_t(kPageSize));
    ArenaRegistry& registry = TheArenaRegistry();
    try {
        std::lock_guard lock(registry.mutex);
        registry.pages.emplace(reinterpret_cast<uintptr_t>(page), arena);
    } catch (...) {
        ::operator delete(page, std::align_val_t(kPageSize));
        throw;
    }
    registry.count.fetch_add(1, std::memory_order_relaxed);
    Count(cache, Signed(kPageSize));
    return page;
}

void FreeArenaPage(void* page) noexcept {
    ThreadCache& cache = tCache;
    RegisterToFree(cache);
    ArenaRegistry& registry = TheArenaRegistry();
    {
        std::lock_guard lock(registry.mutex);
        registry.pages.erase(reinterpret_cast<uintptr_t>(page));
    }
    registry.count.fetch_sub(1, std::memory_order_relaxed);
    ::operator delete(page, std::align_val_t(kPageSize));
    Uncount(cache, Signed(kPageSize));
}

// A chunk is a page of its own here, of which the arena uses the first chunk's bytes.
void* AllocateArenaChunk(void* arena) {
    return AllocateArenaPage(arena);
}

void FreeArenaChunk(void* chunk) noexcept {
    FreeArenaPage(chunk);
}

void SetArenaOf(void* page, void* arena) noexcept {
    ArenaRegistry& registry = TheArenaRegistry();
    std::lock_guard lock(registry.mutex);
    registry.pages[reinterpret_cast<uintptr_t>(page)] = arena; // present: no allocation
}

void* detail::ArenaOfUnpooled(const void* block) noexcept {
    ArenaRegistry& registry = TheArenaRegistry();
    if (registry.count.load(std::memory_order_relaxed) == 0)
        return nullptr;
    const uintptr_t base = reinterpret_cast<uintptr_t>(block) & ~(uintptr_t(kPageSize) - 1);
    std::lock_guard lock(registry.mutex);
    const auto found = registry.pages.find(base);
    return found == registry.pages.end() ? nullptr : found->second;
}

void detail::FreeUnpooled(void* block, size_t size) noexcept {
    if (!block || (size <= kMaxPooledSize && ArenaOfUnpooled(block)))
        return;
    ThreadCache& cache = tCache;
    RegisterToFree(cache);
    FreeLarge(block, size ? size : 1);
    if (size <= kMaxPooledSize)
        Uncount(cache, Signed(size));
}

#else

namespace {

// A page for the thread: one of its reserve, else one of no owner.
Page* NewPage(ThreadCache& cache) {
    if (Page* page = cache.empty) {
        cache.empty = page->next;
        --cache.emptyCount;
        return page;
    }
    Global& global = TheGlobal();
    Slab* toRelease = nullptr;
    Page* page = nullptr;
    {
        std::lock_guard lock(global.mutex);
        HandOnAllLocked(global, cache, toRelease);
        if (toRelease) {
            // That took whole slabs off the shared list: one of them serves as it is.
            Slab* slab = toRelease;
            toRelease = slab->nextReleased;
            slab->carved = 0;
            if (!slab->stacked)
                Stack(global, slab);
            page = CarveLocked(global, slab);
        } else {
            page = NewPageLocked(global);
        }
    }
    ReleaseSlabs(global, toRelease);
    page->owner.store(Id(cache), std::memory_order_relaxed);
    Own(cache, page);
    return page;
}

// After its retirement a thread still allocates (other thread-local objects die later),
// from pages of no owner, under the lock.
FreeBlock* TakeShared(size_t index) {
    Global& global = TheGlobal();
    std::lock_guard lock(global.mutex);
    Page* page = global.shared[index];
    if (!page || (!page->free && page->bump == page->end)) {
        page = NewPageLocked(global);
        ResetPage(page, index);
        global.shared[index] = page;
    }
    return TakeFrom(page);
}

FreeBlock* TakeBlock(ThreadCache& cache, size_t index) {
    if (!cache.registered)
        Register(cache);
    if (cache.retired)
        return TakeShared(index);
    if (cache.hasReturned.load(std::memory_order_relaxed)) {
        TakeReturned(cache);
        Page* current = cache.current[index];
        if (current->free || current->bump != current->end)
            return TakeFrom(current);
    }
    Page* page = cache.roomy[index];
    if (page) {
        Unlist(cache, page);
    } else {
        page = NewPage(cache);
        ResetPage(page, index);
    }
    // The page that was current is full; a block of it coming back lists it again.
    Page* full = cache.current[index];
    if (full->owner.load(std::memory_order_relaxed) == Id(cache))
        full->owner.store(Id(cache) | kUnlisted, std::memory_order_relaxed);
    cache.current[index] = page;
    return TakeFrom(page);
}

} // namespace

void* detail::MapLarge(size_t size) {
    void* block = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED)
        throw std::bad_alloc();
    return block;
}

void detail::UnmapLarge(void* block, size_t size) noexcept {
    munmap(block, size);
}

void* AllocateArenaPage(void* arena) {
    ThreadCache& cache = tCache;
    if (!cache.registered)
        Register(cache);
    Global& global = TheGlobal();
    Page* page = nullptr;
    {
        std::lock_guard lock(global.mutex);
        page = NewPageLocked(global);
    }
    page->index = detail::kArenaIndex;
    page->arena = arena;
    Count(cache, Signed(kPageSize));
    return page;
}

namespace {

// The arenas of a chunk page's chunks: right after its header, in the chunk it keeps.
void** ChunkArenas(Page* page) noexcept {
    return reinterpret_cast<void**>(reinterpret_cast<char*>(page) + kArenaPageHeader);
}

size_t ChunkOf(const Page* page, const void* chunk) noexcept {
    return (reinterpret_cast<uintptr_t>(chunk) - reinterpret_cast<uintptr_t>(page)) /
           kArenaChunkSize;
}

constexpr uint32_t kAllChunksFree =
    static_cast<uint32_t>(((uint64_t(1) << detail::kChunksPerPage) - 1) & ~uint64_t(1));
static_assert(kArenaPageHeader + detail::kChunksPerPage * sizeof(void*) <= kArenaChunkSize);

// Sets the arena of a chunk the caller holds (under no lock: the chunk is the caller's).
void SetChunkArena(void* chunk, void* arena) noexcept {
    Page* page = detail::PageOf(chunk);
    ChunkArenas(page)[ChunkOf(page, chunk)] = arena;
}

// The list of chunk pages with a chunk free.
void ListChunkPage(Global& global, Page* page) noexcept {
    page->prev = nullptr;
    page->next = global.chunkPages;
    if (page->next)
        page->next->prev = page;
    global.chunkPages = page;
}
void UnlistChunkPage(Global& global, Page* page) noexcept {
    if (page->prev)
        page->prev->next = page->next;
    else
        global.chunkPages = page->next;
    if (page->next)
        page->next->prev = page->prev;
    page->prev = page->next = nullptr;
}

// Puts a chunk back into its page, and the page back among the pages when it is empty.
void FreeChunkLocked(Global& global, void* chunk, Slab*& toRelease) noexcept {
    Page* page = detail::PageOf(chunk);
    const size_t index = ChunkOf(page, chunk);
    ChunkArenas(page)[index] = nullptr;
    if (page->returnedCount == 0) // it was full: back on the list
        ListChunkPage(global, page);
    page->returnedCount = page->returnedCount | (1u << index);
    --page->used;
    if (page->used == 0) { // empty: off the list, back to the pages
        UnlistChunkPage(global, page);
        page->index = 0;
        page->arena = nullptr;
        GiveBackLocked(global, page, toRelease);
    }
}

} // namespace

void* AllocateArenaChunk(void* arena) {
    ThreadCache& cache = tCache;
    if (!cache.registered)
        Register(cache);
    if (cache.chunkCount > 0) {
        void* chunk = cache.chunks[--cache.chunkCount];
        SetChunkArena(chunk, arena);
        Count(cache, Signed(kArenaChunkSize));
        return chunk;
    }
    Global& global = TheGlobal();
    void* chunk = nullptr;
    {
        std::lock_guard lock(global.mutex);
        Page* page = global.chunkPages;
        if (!page) {
            page = NewPageLocked(global);
            page->index = detail::kChunksIndex;
            page->returnedCount = kAllChunksFree;
            page->used = 0;
            page->arena = ChunkArenas(page);
            std::fill_n(ChunkArenas(page), detail::kChunksPerPage, nullptr);
            ListChunkPage(global, page);
        }
        const auto index = static_cast<size_t>(std::countr_zero(page->returnedCount));
        page->returnedCount = page->returnedCount & ~(1u << index);
        ++page->used;
        ChunkArenas(page)[index] = arena;
        if (page->returnedCount == 0) // full: off the list
            UnlistChunkPage(global, page);
        chunk = reinterpret_cast<char*>(page) + index * kArenaChunkSize;
    }
    Count(cache, Signed(kArenaChunkSize));
    return chunk;
}

void FreeArenaChunk(void* chunk) noexcept {
    ThreadCache& cache = tCache;
    if (!cache.registered)
        RegisterToFree(cache);
    Uncount(cache, Signed(kArenaChunkSize));
    // A thread that is ending keeps none: its cache was emptied for the last time.
    if (!cache.retired && cache.chunkCount < detail::kCachedChunks) {
        SetChunkArena(chunk, nullptr);
        cache.chunks[cache.chunkCount++] = chunk;
        return;
    }
    Global& global = TheGlobal();
    Slab* toRelease = nullptr;
    {
        std::lock_guard lock(global.mutex);
        FreeChunkLocked(global, chunk, toRelease);
    }
    ReleaseSlabs(global, toRelease);
}

void SetArenaOf(void* pageOrChunk, void* arena) noexcept {
    Page* page = detail::PageOf(pageOrChunk);
    if (page->index == detail::kArenaIndex)
        page->arena = arena;
    else
        SetChunkArena(pageOrChunk, arena);
}

void FreeArenaPage(void* block) noexcept {
    ThreadCache& cache = tCache;
    RegisterToFree(cache);
    auto* page = static_cast<Page*>(block);
    page->index = 0;
    page->arena = nullptr;
    Global& global = TheGlobal();
    Slab* toRelease = nullptr;
    {
        std::lock_guard lock(global.mutex);
        GiveBackLocked(global, page, toRelease);
    }
    ReleaseSlabs(global, toRelease);
    Uncount(cache, Signed(kPageSize));
}

void* detail::AllocateSlow(size_t index) {
    ThreadCache& cache = tCache;
    FreeBlock* block = TakeBlock(cache, index);
    Count(cache, Signed(ClassSize(index)));
    return block;
}

void detail::FreeSlow(void* block) noexcept {
    ThreadCache& cache = tCache;
    auto* freed = static_cast<FreeBlock*>(block);
    Page* page = PageOf(block);
    const size_t index = page->index;
    const uintptr_t owner = page->owner.load(std::memory_order_relaxed);
    if ((owner & ~kUnlisted) != Id(cache)) {
        RegisterToFree(cache);
        // The list holds blocks of one page, so it goes back in one step; a tree released
        // in the order it was made frees a page's blocks one after another.
        if (cache.foreign[index] && PageOf(cache.foreign[index]) != page)
            HandOn(cache, index);
        freed->next = cache.foreign[index];
        if (!freed->next)
            cache.foreignLast[index] = freed;
        cache.foreign[index] = freed;
        ++cache.foreignCount[index];
        if (cache.retired)
            HandOn(cache, index); // nothing would hand it on later
    } else if (owner == Id(cache)) {
        // The caller took the last block in use: the page starts over, or serves any class
        // when it is not the class's current page.
        if (page == cache.current[index]) {
            ResetPage(page, index);
        } else {
            Unlist(cache, page);
            Emptied(cache, page);
        }
    } else {
        // A full page that is not current: it has room again. (It held more than one
        // block, so it does not empty here.)
        --page->used;
        freed->next = page->free;
        page->free = freed;
        List(cache, page);
        page->owner.store(Id(cache), std::memory_order_relaxed);
    }
    Uncount(cache, Signed(ClassSize(index)));
}

#endif

int64_t BytesInUse() noexcept {
    Global& global = TheGlobal();
    std::lock_guard lock(global.mutex);
    int64_t total = global.retiredInUse;
    for (const ThreadCache* cache : global.caches)
        total += cache->inUse.load(std::memory_order_relaxed);
    return total;
}

int64_t ThreadBytesInUse() noexcept {
    return tCache.inUse.load(std::memory_order_relaxed);
}

int64_t ThreadPeakBytesInUse() noexcept {
    const int64_t inUse = tCache.inUse.load(std::memory_order_relaxed);
    return inUse > tCache.peak ? inUse : tCache.peak;
}

void ResetThreadPeak() noexcept {
    tCache.peak = tCache.inUse.load(std::memory_order_relaxed);
}

int64_t BytesInSlabs() noexcept {
    return TheGlobal().slabBytes.load(std::memory_order_relaxed);
}

int64_t BytesInPages() noexcept {
    return TheGlobal().pageBytes.load(std::memory_order_relaxed);
}

} // namespace lattica::memory
