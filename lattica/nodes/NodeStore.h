#pragma once

#include "lattica/platform/Memory.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace lattica {

class TXmlBase;
class TXmlNameTable;
class TXmlNode;
struct TXmlChildBlock;
struct TXmlNodeSpan;

/// The memory of the tree one load builds: nodes, child blocks, attribute blocks and long
/// strings, carved one after another out of arena chunks, then pages
/// (memory::AllocateArenaChunk, AllocateArenaPage) in document order. Blocks are never freed
/// one by one: memory::Free leaves them to their page. The store counts the objects in it
/// that are alive (nodes, which stay reference counted as any); it gives all its pages back
/// when the last of them dies. So a node that outlives its document, or moves into another
/// tree, keeps its store. See docs/node-store.md.
///
/// One builder fills a store on one thread (Allocate, AllocateObject, NoteHeavy);
/// Finish ends the builder's hold. Dropping objects may happen on any thread.
class TXmlNodeStore {
public:
    /// Blocks above this size come from memory::Allocate (their owners free them as usual).
    static constexpr size_t kMaxBlock = memory::kMaxPooledSize;

    /// A store held by its builder. Raises std::bad_alloc when memory runs out.
    static TXmlNodeStore* Create();
    TXmlNodeStore(const TXmlNodeStore&) = delete;
    TXmlNodeStore& operator=(const TXmlNodeStore&) = delete;

    /// The room a block of size bytes takes: blocks are carved at multiples of 8 bytes.
    static constexpr size_t Rounded(size_t size) noexcept { return (size + 7) & ~size_t(7); }
    /// A block of at least size bytes, aligned to 8; from memory::Allocate above kMaxBlock.
    void* Allocate(size_t size) {
        const size_t rounded = Rounded(size);
        if (rounded > kMaxBlock || rounded > static_cast<size_t>(end_ - bump_)) [[unlikely]]
            return AllocateSlow(size);
        void* block = bump_;
        bump_ += rounded;
        return block;
    }
    /// A block for an object that holds the store: a node, which holds a reference to the
    /// table given to Finish.
    void* AllocateObject(size_t size) {
        void* block = Allocate(size);
        ++made_;
        return block;
    }

    /// Ends the builder's hold; the store goes at once when no object of it is alive.
    /// tops is the number of nodes the load put into its list (its top nodes); table is the
    /// name table of which each node of the store holds one reference.
    void Finish(int32_t tops, TXmlNameTable* table) noexcept;
    /// The builder made a node that holds memory outside the store (a comment's string, a
    /// block too large for a page), or a child block too large for one: a whole drop
    /// releases it. Without room to note it, the store is taken as shared.
    void NoteHeavy(TXmlNode* node) noexcept { NoteHeavyObject({node, nullptr}); }
    void NoteHeavy(TXmlChildBlock* block) noexcept { NoteHeavyObject({nullptr, block}); }
    /// Something other than the tree holds (or held) an object of the store, or an object of
    /// it died alone: the store goes object by object.
    void MarkShared() noexcept {
        if (!shared_.load(std::memory_order_relaxed))
            shared_.store(true, std::memory_order_relaxed);
    }

    /// The store is still just the tree its load built: its nodes are held by nothing but
    /// their parents, and its top nodes by the list they were loaded into.
    bool Untouched() const noexcept {
        return finished_ && !shared_.load(std::memory_order_relaxed);
    }
    int32_t Tops() const noexcept { return tops_; }
    /// The untouched store of the items that holds every top node of it, each held only
    /// there, or null: those items and their subtrees can go at once (DropWhole).
    static TXmlNodeStore* WholeIn(TXmlNodeSpan items) noexcept;
    /// Lets go of every object at once, once its top nodes are no longer reachable: the
    /// heavy objects' outside memory, the nodes' table references, then the pages.
    void DropWhole() noexcept;

    /// The store whose page holds block (an object's address), or null.
    static TXmlNodeStore* Of(const void* block) noexcept {
        return static_cast<TXmlNodeStore*>(memory::ArenaOf(block));
    }
    /// count objects of the store died; the last lets go of the store's pages.
    void Drop(int64_t count = 1) noexcept {
        MarkShared(); // objects die one by one from now on
        Release(count);
    }
    /// Blocks that did not fit a page (from memory::Allocate) so far.
    int64_t HeapBlocks() const noexcept { return heapBlocks_; }

    /// Bytes of the chunks and pages the store holds (for statistics).
    int64_t PageBytes() const noexcept {
        return chunks_ * int64_t(memory::kArenaChunkSize) + pages_ * int64_t(memory::kPageSize);
    }
    /// A store takes arena chunks for its first kChunks blocks of room, whole pages after.
    static constexpr int64_t kChunks = 128;

private:
    // The builder's hold: larger than any count of objects, so drops during the build never
    // reach zero.
    static constexpr int64_t kBuilderHold = int64_t(1) << 62;

    TXmlNodeStore() noexcept = default;
    ~TXmlNodeStore() = default;
    void* AllocateSlow(size_t size);
    void Release(int64_t count) noexcept {
        if (holds_.fetch_sub(count, std::memory_order_acq_rel) == count)
            Destroy();
    }
    void Destroy() noexcept;

    std::atomic<int64_t> holds_{kBuilderHold};
    char* bump_ = nullptr;
    char* end_ = nullptr;
    void* lastPage_ = nullptr; // each chunk or page links to the one before it
    bool lastIsChunk_ = false;
    int64_t chunks_ = 0;
    int64_t made_ = 0;
    int64_t heapBlocks_ = 0;
    int64_t pages_ = 0;
    int32_t tops_ = 0;
    bool finished_ = false;
    std::atomic<bool> shared_{false};
    TXmlNameTable* table_ = nullptr;
    struct THeavy {
        TXmlNode* node; // one of the two
        TXmlChildBlock* block;
    };
    // The heavy objects are noted in runs carved out of the store itself, which go with it.
    static constexpr int32_t kHeavyRunSize = 15;
    struct THeavyRun {
        THeavyRun* previous;
        int32_t count;
        THeavy items[kHeavyRunSize];
    };
    void NoteHeavyObject(THeavy object) noexcept;
    THeavyRun* heavy_ = nullptr; // the last run
};

/// A load's hold on its store (or on none, for a null store), ended when the load ends,
/// however it ends. A load that does not reach Done leaves a tree cut short, which is not
/// known to be whole: its store goes object by object.
class TStoreLoad {
public:
    TStoreLoad(TXmlNodeStore* store, TXmlNameTable* table) noexcept
        : store_(store), table_(table) {}
    TStoreLoad(const TStoreLoad&) = delete;
    TStoreLoad& operator=(const TStoreLoad&) = delete;
    ~TStoreLoad() {
        if (!store_)
            return;
        if (!done_)
            store_->MarkShared();
        store_->Finish(tops_, table_);
    }
    /// The load is complete; it put tops nodes into its list.
    void Done(int32_t tops) noexcept {
        tops_ = tops;
        done_ = true;
    }

private:
    TXmlNodeStore* store_;
    TXmlNameTable* table_;
    int32_t tops_ = 0;
    bool done_ = false;
};

/// Text loads of fewer input bytes build their trees in the pools: a store's pages would be
/// mostly empty. Binary loads always take a store, whose whole drop pays even for small trees.
inline constexpr int64_t kStoreFromBytes = int64_t(4) << 10;

/// Frees a node's block: a store's node counts as dropped from its store, any other goes
/// back to the pools.
inline void FreeObject(void* block, size_t size) noexcept {
    if (TXmlNodeStore* store = TXmlNodeStore::Of(block))
        store->Drop();
    else
        memory::Free(block, size);
}

} // namespace lattica
