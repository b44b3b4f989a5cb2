#include "lattica/nodes/NodeStore.h"

#include "lattica/nodes/Base.h"

#include <new>

namespace lattica {

namespace {

// The head of a chunk's or page's bytes: the one before it, and its kind (the store itself
// lives in the first, a chunk).
struct PageLink {
    void* previous;
    bool previousIsChunk;
};

// Where a chunk's and a page's bytes begin (a page's first bytes are the pool's).
constexpr size_t kChunkStart = 0;
constexpr size_t kPageStart = memory::kArenaPageHeader;
constexpr size_t kLinkSize = TXmlNodeStore::Rounded(sizeof(PageLink));

char* At(void* page, size_t offset) noexcept {
    return static_cast<char*>(page) + offset;
}

} // namespace

TXmlNodeStore* TXmlNodeStore::Create() {
    // The store's own object is the first thing in its first chunk, so the chunk's arena is
    // set once the object is there.
    static_assert(kLinkSize % alignof(TXmlNodeStore) == 0);
    static_assert(kLinkSize + sizeof(TXmlNodeStore) + kMaxBlock <= memory::kArenaChunkSize);
    void* chunk = memory::AllocateArenaChunk(nullptr);
    new (At(chunk, kChunkStart)) PageLink{nullptr, false};
    auto* store = new (At(chunk, kChunkStart + kLinkSize)) TXmlNodeStore();
    memory::SetArenaOf(chunk, store);
    store->lastPage_ = chunk;
    store->lastIsChunk_ = true;
    store->chunks_ = 1;
    store->bump_ = At(chunk, kChunkStart + kLinkSize + Rounded(sizeof(TXmlNodeStore)));
    store->end_ = At(chunk, memory::kArenaChunkSize);
    return store;
}

void* TXmlNodeStore::AllocateSlow(size_t size) {
    // A large block has its exact size, the one its owner frees it with.
    if (size > kMaxBlock) {
        ++heapBlocks_;
        return memory::Allocate(size);
    }
    size = Rounded(size);
    // Small trees take chunks, larger ones whole pages once they have kChunks of them.
    const bool chunk = chunks_ < kChunks;
    void* page = chunk ? memory::AllocateArenaChunk(this) : memory::AllocateArenaPage(this);
    const size_t start = chunk ? kChunkStart : kPageStart;
    new (At(page, start)) PageLink{lastPage_, lastIsChunk_};
    lastPage_ = page;
    lastIsChunk_ = chunk;
    if (chunk)
        ++chunks_;
    else
        ++pages_;
    char* block = At(page, start + kLinkSize);
    bump_ = block + size;
    end_ = At(page, chunk ? memory::kArenaChunkSize : memory::kPageSize);
    return block;
}

void TXmlNodeStore::Finish(int32_t tops, TXmlNameTable* table) noexcept {
    tops_ = tops;
    table_ = table;
    finished_ = true;
    Release(kBuilderHold - made_);
}

void TXmlNodeStore::NoteHeavyObject(THeavy object) noexcept {
    if (!heavy_ || heavy_->count == kHeavyRunSize) {
        try {
            heavy_ = ::new (Allocate(sizeof(THeavyRun))) THeavyRun{heavy_, 0, {}};
        } catch (...) {
            MarkShared();
            return;
        }
    }
    heavy_->items[heavy_->count++] = object;
}

void TXmlBase::MarkStoreShared() const noexcept {
    TXmlNodeStore::Of(this)->MarkShared();
}

void TXmlNodeStore::Destroy() noexcept {
    void* page = lastPage_;
    bool chunk = lastIsChunk_;
    this->~TXmlNodeStore(); // the first chunk, which holds it, goes last
    while (page) {
        const PageLink link =
            *reinterpret_cast<PageLink*>(At(page, chunk ? kChunkStart : kPageStart));
        if (chunk)
            memory::FreeArenaChunk(page);
        else
            memory::FreeArenaPage(page);
        page = link.previous;
        chunk = link.previousIsChunk;
    }
}

} // namespace lattica
