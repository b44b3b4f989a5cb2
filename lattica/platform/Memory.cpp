#include "lattica/platform/Memory.h"

#include <atomic>
#include <cstdlib>
#include <cstdint>
#include <mutex>
#include <new>
#include <vector>

namespace lattica::memory {

namespace detail {

const Page kNoPage{};

constinit thread_local ThreadCache tCache;

} // namespace detail

namespace {

using detail::ClassSize;
using detail::Count;
using detail::FreeBlock;
using detail::kClassCount;
using detail::kUnlisted;
using detail::Page;
using detail::ThreadCache;
using detail::tCache;
using detail::Uncount;

constexpr size_t kPageHeader = (sizeof(Page) + 15) / 16 * 16;
static_assert(kPageHeader + kMaxPooledSize <= kPageSize);
static_assert(alignof(ThreadCache) > kUnlisted);
static_assert((kPageSize - kPageHeader) / kMaxPooledSize > 1);

[[maybe_unused]] int64_t Signed(size_t size) noexcept {
    return static_cast<int64_t>(size);
}

Page* NoPage() noexcept {
    return const_cast<Page*>(&detail::kNoPage);
}

// The owner word of a page that the thread of cache owns and that needs no listing.
[[maybe_unused]] uintptr_t Id(const ThreadCache& cache) noexcept {
    return reinterpret_cast<uintptr_t>(&cache);
}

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
        page->owner.store(0, std::memory_order_relaxed);
        if (page->used == 0) {
            page->next = global.emptyPages;
            global.emptyPages = page;
        }
        page = nextOwned;
    }
    cache.owned = nullptr;
    cache.empty = nullptr;
    for (size_t i = 0; i < kClassCount; ++i) {
        cache.current[i] = NoPage();
        cache.roomy[i] = nullptr;
    }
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

void detail::FreeUnpooled(void* block, size_t size) noexcept {
    if (!block)
        return;
    ThreadCache& cache = tCache;
    RegisterToFree(cache);
    FreeLarge(block, size ? size : 1);
    if (size <= kMaxPooledSize)
        Uncount(cache, Signed(size));
}

#else

namespace {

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
    page->owner.store(cache.retired ? 0 : Id(cache), std::memory_order_relaxed);
    page->nextOwned = cache.owned;
    cache.owned = page;
    return page;
}

// Blocks freed into a foreign list before it is handed on to the global one.
constexpr uint32_t kForeignBatch = 1024;

void HandOn(ThreadCache& cache, size_t index) noexcept {
    Global& global = TheGlobal();
    std::lock_guard lock(global.mutex);
    cache.foreignLast[index]->next = global.orphans[index];
    global.orphans[index] = cache.foreign[index];
    cache.foreign[index] = cache.foreignLast[index] = nullptr;
    cache.foreignCount[index] = 0;
}

FreeBlock* TakeBlock(ThreadCache& cache, size_t index) {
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
    // The page that was current is full; a block of it coming back lists it again.
    Page* full = cache.current[index];
    if (full->owner.load(std::memory_order_relaxed) == Id(cache))
        full->owner.store(Id(cache) | kUnlisted, std::memory_order_relaxed);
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
        // A thread that frees what others allocate (a consumer of documents made
        // elsewhere) hands its foreign blocks on in batches, so they are used again by
        // whichever thread runs out of room first instead of piling up here.
        freed->next = cache.foreign[index];
        if (!freed->next)
            cache.foreignLast[index] = freed;
        cache.foreign[index] = freed;
        if (++cache.foreignCount[index] >= kForeignBatch && !cache.retired)
            HandOn(cache, index);
    } else if (owner == Id(cache)) {
        // The caller took the last block in use: the page starts over, or serves any class
        // when it is not the class's current page.
        if (page == cache.current[index]) {
            ResetPage(page, index);
        } else {
            Unlist(cache, page);
            page->next = cache.empty;
            cache.empty = page;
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

} // namespace lattica::memory
