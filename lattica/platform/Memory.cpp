#include "lattica/platform/Memory.h"

#include <atomic>
#include <cstdlib>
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

// The per-thread state. Trivially destructible, so it stays usable while other thread-local
// objects are destroyed; Retirement hands its free lists over when the thread ends.
struct ThreadCache {
    FreeBlock* free[kClassCount];
    char* bump;
    char* bumpEnd;
    // Written only by the owning thread; read by BytesInUse on any thread.
    std::atomic<int64_t> inUse;
    int64_t peak;
    bool registered;
    bool retired;
};

thread_local ThreadCache tCache{};

struct Global {
    std::mutex mutex;
    std::vector<void*> slabs;               // every slab ever made, so they stay reachable
    std::vector<ThreadCache*> caches;       // threads alive that counted something
    FreeBlock* orphans[kClassCount] = {};   // free lists of threads that ended
    int64_t retiredInUse = 0;               // counts of threads that ended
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
        FreeBlock* list = cache.free[i];
        if (!list)
            continue;
        FreeBlock* last = list;
        while (last->next)
            last = last->next;
        last->next = global.orphans[i];
        global.orphans[i] = list;
        cache.free[i] = nullptr;
    }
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

// A new block of the class when its free list is empty: from an ended thread's list, else
// from the bump region, else from a new slab.
[[maybe_unused]] FreeBlock* Carve(ThreadCache& cache, size_t index) {
    if (!cache.registered)
        Register(cache);
    const size_t size = ClassSize(index);
    if (static_cast<size_t>(cache.bumpEnd - cache.bump) < size) {
        Global& global = TheGlobal();
        {
            std::lock_guard lock(global.mutex);
            if (FreeBlock* list = global.orphans[index]) {
                global.orphans[index] = nullptr;
                cache.free[index] = list->next;
                return list;
            }
        }
        void* slab = std::malloc(kSlabSize);
        if (!slab)
            throw std::bad_alloc();
        try {
            std::lock_guard lock(global.mutex);
            global.slabs.push_back(slab);
        } catch (...) {
            std::free(slab);
            throw;
        }
        global.slabBytes.fetch_add(Signed(kSlabSize), std::memory_order_relaxed);
        // The rest of the old region (under one block) is left unused.
        cache.bump = static_cast<char*>(slab);
        cache.bumpEnd = cache.bump + kSlabSize;
    }
    auto* block = reinterpret_cast<FreeBlock*>(cache.bump);
    cache.bump += size;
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
    FreeBlock* block = cache.free[index];
    if (block) {
        // Freed blocks come back in no useful order and are often cold: fetching the next
        // one now hides its miss behind the caller's work until the next request.
        FreeBlock* next = block->next;
        cache.free[index] = next;
        __builtin_prefetch(next, 1);
    } else {
        block = Carve(cache, index);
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
    const size_t index = ClassIndex(size);
    ThreadCache& cache = tCache;
    if (!cache.registered) {
        try {
            Register(cache);
        } catch (...) {
            // Out of memory for the list of threads: the count of this thread is not summed.
        }
    }
    auto* freed = static_cast<FreeBlock*>(block);
    freed->next = cache.free[index];
    cache.free[index] = freed;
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
