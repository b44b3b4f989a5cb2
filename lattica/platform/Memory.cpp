#include "lattica/platform/Memory.h"

#include <atomic>
#include <cstdlib>
#include <cstdint>
#include <mutex>
#include <new>
#include <vector>

namespace lattica::memory {

namespace {

// Classes: 16..256 bytes by 16, then 320..1024 by 64.
constexpr size_t kFineClassCount = 16;
constexpr size_t kClassCount = kFineClassCount + (kMaxPooledSize - 256) / 64;

constexpr size_t ClassIndex(size_t size) noexcept {
    if (size == 0)
        size = 1;
    return size <= 256 ? (size - 1) >> 4 : kFineClassCount + ((size - 257) >> 6);
}

constexpr size_t ClassSize(size_t index) noexcept {
    return index < kFineClassCount ? (index + 1) * 16 : 256 + (index - kFineClassCount + 1) * 64;
}

static_assert(ClassSize(ClassIndex(1)) == 16 && ClassSize(ClassIndex(256)) == 256);
static_assert(ClassSize(ClassIndex(257)) == 320 && ClassSize(ClassIndex(kMaxPooledSize)) == kMaxPooledSize);
static_assert(ClassIndex(kMaxPooledSize) == kClassCount - 1);

[[maybe_unused]] int64_t Signed(size_t size) noexcept {
    return static_cast<int64_t>(size);
}

struct FreeBlock {
    FreeBlock* next;
};

struct ThreadCache;

// The head of a page; the blocks follow it. Touched only by the owning thread, except the
// owner link, which others read to see that a block is not theirs.
struct Page {
    std::atomic<ThreadCache*> owner;
    FreeBlock* free;   // blocks given back to this page
    char* bump;        // the next block never handed out
    char* end;         // no block starts at or after it
    Page* prev;        // links in the owner's list of pages with room for the class
    Page* next;
    Page* nextOwned;   // all pages of the owner
    uint32_t used;     // blocks handed out and not given back
    uint16_t index;    // the size class
    bool listed;       // in the list of pages with room
};

constexpr size_t kPageHeader = (sizeof(Page) + 15) / 16 * 16;
static_assert(kPageHeader + kMaxPooledSize <= kPageSize);

[[maybe_unused]] Page* PageOf(void* block) noexcept {
    return reinterpret_cast<Page*>(reinterpret_cast<uintptr_t>(block) & ~(uintptr_t(kPageSize) - 1));
}

// The per-thread state. Trivially destructible, so it stays usable while other thread-local
// objects are destroyed; Retirement hands it over when the thread ends.
struct ThreadCache {
    Page* current[kClassCount];   // the page each class allocates from
    Page* roomy[kClassCount];     // other pages of the class with free blocks
    FreeBlock* foreign[kClassCount]; // blocks of other threads' pages freed here
    FreeBlock* foreignLast[kClassCount]; // the last block of each foreign list
    uint32_t foreignCount[kClassCount];  // blocks freed into it since it was last handed on
    FreeBlock* adopted[kClassCount];     // handed-on blocks taken from the global lists
    Page* empty;                  // pages with nothing in use, for any class
    Page* owned;                  // every page of this thread
    char* slabNext;               // pages not yet carved from the last slab
    char* slabEnd;
    // Written only by the owning thread; read by BytesInUse on any thread.
    std::atomic<int64_t> inUse;
    int64_t peak;
    bool registered;
    bool retired;
};

thread_local ThreadCache tCache{};

struct Global {
    std::mutex mutex;
    std::vector<void*> slabs;                // every slab ever made, so they stay reachable
    std::vector<ThreadCache*> caches;        // threads alive that counted something
    FreeBlock* orphans[kClassCount] = {};    // foreign blocks handed on, for any thread
    Page* emptyPages = nullptr;              // empty pages of threads that ended
    int64_t retiredInUse = 0;                // counts of threads that ended
    std::atomic<int64_t> slabBytes{0};
};

// Never destroyed: threads may still free blocks while statics are torn down.
Global& TheGlobal() {
    static Global* global = new Global;
    return *global;
}

void Retire(ThreadCache& cache) noexcept {
    Global& global = TheGlobal();
    std::lock_guard lock(global.mutex);
    for (size_t i = 0; i < kClassCount; ++i) {
        for (FreeBlock** lists : {cache.foreign, cache.adopted}) {
            FreeBlock* list = lists[i];
            if (!list)
                continue;
            FreeBlock* last = list;
            while (last->next)
                last = last->next;
            last->next = global.orphans[i];
            global.orphans[i] = list;
            lists[i] = nullptr;
        }
        cache.foreignLast[i] = nullptr;
        cache.foreignCount[i] = 0;
    }
    // Pages lose their owner: blocks still in use there are given back as foreign blocks
    // of whichever thread frees them, and empty pages go to the other threads.
    for (Page* page = cache.owned; page;) {
        Page* nextOwned = page->nextOwned;
        page->owner.store(nullptr, std::memory_order_relaxed);
        if (page->used == 0) {
            page->next = global.emptyPages;
            global.emptyPages = page;
        }
        page = nextOwned;
    }
    cache.owned = nullptr;
    cache.empty = nullptr;
    for (size_t i = 0; i < kClassCount; ++i)
        cache.current[i] = cache.roomy[i] = nullptr;
    cache.slabNext = cache.slabEnd = nullptr;
    global.retiredInUse += cache.inUse.load(std::memory_order_relaxed);
    cache.inUse.store(0, std::memory_order_relaxed);
    std::erase(global.caches, &cache);
    cache.retired = true;
}

struct Retirement {
    ~Retirement() { Retire(tCache); }
};

thread_local Retirement tRetirement;

void Register(ThreadCache& cache) {
    cache.registered = true;
    if (cache.retired)
        return; // the thread is ending: what it counts from now on is not summed
    (void)&tRetirement; // makes the thread's Retirement, so it runs at thread exit
    Global& global = TheGlobal();
    std::lock_guard lock(global.mutex);
    global.caches.push_back(&cache);
}

[[maybe_unused]] inline void Count(ThreadCache& cache, int64_t bytes) noexcept {
    const int64_t value = cache.inUse.load(std::memory_order_relaxed) + bytes;
    cache.inUse.store(value, std::memory_order_relaxed);
    if (value > cache.peak)
        cache.peak = value;
}

// Starts a page over for a class, with nothing handed out.
void ResetPage(Page* page, size_t index) noexcept {
    const size_t size = ClassSize(index);
    char* first = reinterpret_cast<char*>(page) + kPageHeader;
    page->free = nullptr;
    page->bump = first;
    page->end = first + (kPageSize - kPageHeader) / size * size;
    page->used = 0;
    page->index = static_cast<uint16_t>(index);
    page->listed = false;
    page->prev = page->next = nullptr;
}

void Unlist(ThreadCache& cache, Page* page) noexcept {
    if (page->prev)
        page->prev->next = page->next;
    else
        cache.roomy[page->index] = page->next;
    if (page->next)
        page->next->prev = page->prev;
    page->prev = page->next = nullptr;
    page->listed = false;
}

// A page for the thread that has nothing in use: its own empty one, an ended thread's, or
// a new one carved from its slab (a new slab when that is used up).
Page* NewPage(ThreadCache& cache) {
    if (Page* page = cache.empty) {
        cache.empty = page->next;
        return page;
    }
    Global& global = TheGlobal();
    Page* page = nullptr;
    {
        std::lock_guard lock(global.mutex);
        if ((page = global.emptyPages) != nullptr)
            global.emptyPages = page->next;
    }
    if (!page) {
        if (cache.slabNext == cache.slabEnd) {
            const size_t bytes = kPagesPerSlab * kPageSize + kPageSize; // room to align
            void* slab = std::malloc(bytes);
            if (!slab)
                throw std::bad_alloc();
            try {
                std::lock_guard lock(global.mutex);
                global.slabs.push_back(slab);
            } catch (...) {
                std::free(slab);
                throw;
            }
            global.slabBytes.fetch_add(Signed(bytes), std::memory_order_relaxed);
            const uintptr_t base = (reinterpret_cast<uintptr_t>(slab) + kPageSize - 1) &
                                   ~(uintptr_t(kPageSize) - 1);
            cache.slabNext = reinterpret_cast<char*>(base);
            cache.slabEnd = cache.slabNext + kPagesPerSlab * kPageSize;
        }
        page = reinterpret_cast<Page*>(cache.slabNext);
        cache.slabNext += kPageSize;
        new (page) Page{};
    }
    // After its retirement a thread still allocates (other thread-local objects die later),
    // but from pages of no owner, whose blocks always come back as foreign ones.
    page->owner.store(cache.retired ? nullptr : &cache, std::memory_order_relaxed);
    page->nextOwned = cache.owned;
    cache.owned = page;
    return page;
}

// Blocks freed into a foreign list before it is handed on to the global one.
[[maybe_unused]] constexpr uint32_t kForeignBatch = 1024;

[[maybe_unused]] void HandOn(ThreadCache& cache, size_t index) noexcept {
    Global& global = TheGlobal();
    std::lock_guard lock(global.mutex);
    cache.foreignLast[index]->next = global.orphans[index];
    global.orphans[index] = cache.foreign[index];
    cache.foreign[index] = cache.foreignLast[index] = nullptr;
    cache.foreignCount[index] = 0;
}

// A block of the class when the current page has no room left.
[[maybe_unused]] FreeBlock* AllocateSlow(ThreadCache& cache, size_t index) {
    if (!cache.registered)
        Register(cache);
    if (FreeBlock* block = cache.foreign[index]) {
        cache.foreign[index] = block->next;
        if (!block->next)
            cache.foreignLast[index] = nullptr;
        return block;
    }
    if (FreeBlock* block = cache.adopted[index]) {
        cache.adopted[index] = block->next;
        return block;
    }
    Page* page = cache.roomy[index];
    if (page) {
        Unlist(cache, page);
    } else {
        {
            Global& global = TheGlobal();
            std::lock_guard lock(global.mutex);
            if (FreeBlock* list = global.orphans[index]) {
                global.orphans[index] = nullptr;
                cache.adopted[index] = list->next;
                return list;
            }
        }
        page = NewPage(cache);
        ResetPage(page, index);
    }
    // The page that was current is full; it is listed again when a block of it comes back.
    cache.current[index] = page;
    ++page->used;
    if (FreeBlock* block = page->free) {
        page->free = block->next;
        return block;
    }
    auto* block = reinterpret_cast<FreeBlock*>(page->bump);
    page->bump += ClassSize(index);
    return block;
}

} // namespace

size_t BlockSize(size_t size) noexcept {
    return size > kMaxPooledSize ? size : ClassSize(ClassIndex(size));
}

#ifdef LATTICA_MEMORY_UNPOOLED

void* Allocate(size_t size) {
    return ::operator new(size ? size : 1);
}

void Free(void* block, size_t size) noexcept {
    if (!block)
        return;
#ifdef __cpp_sized_deallocation
    ::operator delete(block, size ? size : 1);
#else
    (void)size;
    ::operator delete(block);
#endif
}

#else

void* Allocate(size_t size) {
    if (size > kMaxPooledSize)
        return ::operator new(size);
    const size_t index = ClassIndex(size);
    ThreadCache& cache = tCache;
    FreeBlock* block;
    Page* page = cache.current[index];
    if (page && page->free) {
        block = page->free;
        page->free = block->next;
        ++page->used;
    } else if (page && page->bump != page->end) {
        block = reinterpret_cast<FreeBlock*>(page->bump);
        page->bump += ClassSize(index);
        ++page->used;
    } else {
        block = AllocateSlow(cache, index);
    }
    Count(cache, Signed(ClassSize(index)));
    return block;
}

void Free(void* block, size_t size) noexcept {
    if (!block)
        return;
    if (size > kMaxPooledSize) {
#ifdef __cpp_sized_deallocation
        ::operator delete(block, size);
#else
        ::operator delete(block);
#endif
        return;
    }
    ThreadCache& cache = tCache;
    auto* freed = static_cast<FreeBlock*>(block);
    Page* page = PageOf(block);
    const size_t index = page->index;
    if (page->owner.load(std::memory_order_relaxed) != &cache) {
        if (!cache.registered) {
            try {
                Register(cache);
            } catch (...) {
                // Out of memory for the list of threads: the count of this thread is not summed.
            }
        }
        // A thread that frees what others allocate (a consumer of documents made
        // elsewhere) hands its foreign blocks on in batches, so they are used again by
        // whichever thread runs out of room first instead of piling up here.
        freed->next = cache.foreign[index];
        if (!freed->next)
            cache.foreignLast[index] = freed;
        cache.foreign[index] = freed;
        if (++cache.foreignCount[index] >= kForeignBatch && !cache.retired)
            HandOn(cache, index);
    } else if (--page->used == 0) {
        // Nothing of the page is in use: it starts over, or serves any class when it is
        // not the class's current page.
        if (page == cache.current[index]) {
            ResetPage(page, index);
        } else {
            if (page->listed)
                Unlist(cache, page);
            page->next = cache.empty;
            cache.empty = page;
        }
    } else {
        freed->next = page->free;
        page->free = freed;
        if (!page->listed && page != cache.current[index]) {
            page->listed = true;
            page->prev = nullptr;
            page->next = cache.roomy[index];
            if (page->next)
                page->next->prev = page;
            cache.roomy[index] = page;
        }
    }
    Count(cache, -Signed(ClassSize(index)));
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
    return tCache.peak;
}

void ResetThreadPeak() noexcept {
    tCache.peak = tCache.inUse.load(std::memory_order_relaxed);
}

int64_t BytesInSlabs() noexcept {
    return TheGlobal().slabBytes.load(std::memory_order_relaxed);
}

} // namespace lattica::memory
