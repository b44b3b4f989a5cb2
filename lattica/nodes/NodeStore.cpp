#include "lattica/nodes/NodeStore.h"

#include "lattica/nodes/Base.h"

#include <new>

namespace lattica {

namespace {

// The head of a page's bytes: the page before it (the store itself lives in the first).
struct PageLink {
    void* previous;
};

constexpr size_t kPageStart = memory::kArenaPageHeader;
constexpr size_t kFirstUse = kPageStart + sizeof(PageLink);

char* At(void* page, size_t offset) noexcept {
    return static_cast<char*>(page) + offset;
}

} // namespace

TXmlNodeStore* TXmlNodeStore::Create() {
    // The store's own object is the first thing on its first page, so the page's arena is
    // set once the object is there.
    static_assert(kFirstUse % alignof(TXmlNodeStore) == 0);
    void* page = memory::AllocateArenaPage(nullptr);
    auto* store = new (At(page, kFirstUse)) TXmlNodeStore();
    new (At(page, kPageStart)) PageLink{nullptr};
    memory::SetArenaOfPage(page, store);
    store->lastPage_ = page;
    store->pages_ = 1;
    store->bump_ = At(page, kFirstUse + ((sizeof(TXmlNodeStore) + 7) & ~size_t(7)));
    store->end_ = At(page, memory::kPageSize);
    return store;
}

void* TXmlNodeStore::AllocateSlow(size_t size) {
    // A large block has its exact size, the one its owner frees it with.
    if (size > kMaxBlock) {
        ++heapBlocks_;
        return memory::Allocate(size);
    }
    size = (size + 7) & ~size_t(7);
    void* page = memory::AllocateArenaPage(this);
    new (At(page, kPageStart)) PageLink{lastPage_};
    lastPage_ = page;
    ++pages_;
    char* block = At(page, kFirstUse);
    bump_ = block + size;
    end_ = At(page, memory::kPageSize);
    return block;
}

void TXmlNodeStore::Finish(int32_t tops, TXmlNameTable* table) noexcept {
    tops_ = tops;
    table_ = table;
    finished_ = true;
    Release(kBuilderHold - made_);
}

void TXmlNodeStore::NoteHeavy(TXmlBase* object) noexcept {
    try {
        heavy_.push_back(object);
    } catch (...) {
        MarkShared();
    }
}

void TXmlBase::MarkStoreShared() const noexcept {
    TXmlNodeStore::Of(this)->MarkShared();
}

void TXmlNodeStore::Destroy() noexcept {
    void* page = lastPage_;
    this->~TXmlNodeStore(); // the first page, which holds it, goes last
    while (page) {
        void* previous = reinterpret_cast<PageLink*>(At(page, kPageStart))->previous;
        memory::FreeArenaPage(page);
        page = previous;
    }
}

} // namespace lattica
