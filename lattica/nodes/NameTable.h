#pragma once

#include "lattica/nodes/Base.h"
#include "lattica/platform/Memory.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lattica {

// IDs 0..4 are the same in every table (interned first, in this order); binary images and
// the node kinds rely on it.
inline constexpr int32_t kTextNameID = 0;         // "#text"
inline constexpr int32_t kCDATASectionNameID = 1; // "#cdata-section"
inline constexpr int32_t kCommentNameID = 2;      // "#comment"
inline constexpr int32_t kDocumentNameID = 3;     // "#document"
inline constexpr int32_t kXmlNameID = 4;          // "xml"
inline constexpr int32_t kSpecialNameCount = 5;
inline constexpr std::string_view kSpecialNames[kSpecialNameCount] = {
    "#text", "#cdata-section", "#comment", "#document", "xml"};

/// The hash buckets of a name table, as binary images carry them. Each bucket lists name IDs
/// in interning order, as a chain of entries in one shared array: a table costs one entry per
/// name, not an array per bucket. Any bucket may hold any IDs (a loaded image decides), so
/// nothing here assumes that an ID's name hashes to its bucket. A bucket's entries always
/// stand in the array in the bucket's order, so a table of few entries keeps no per-bucket
/// heads at all and finds a bucket's entries by scanning; from kIndexedFrom entries on it
/// keeps a head and a tail per bucket. A table filled wholesale (ReserveUnindexed) keeps
/// none until it is indexed (Index, or a Reserve for a name added later), so a small loaded
/// table costs one entry per name and nothing per bucket. Look-ups do not walk the buckets
/// (the table's own index does that work), so a bucket may grow long at no cost to them.
class TNameBuckets {
public:
    /// bucketCount must be above 0 (values below 1 are taken as 1).
    explicit TNameBuckets(int32_t bucketCount) noexcept
        : count_(bucketCount > 0 ? bucketCount : 1) {}

    int32_t Count() const noexcept { return count_; }

    // Walking a bucket (bucket in 0..Count()-1, unchecked):
    //   for (int32_t e = First(b); e >= 0; e = Next(e)) ... IdAt(e) ...
    int32_t First(int32_t bucket) const noexcept {
        return Indexed() ? heads_[static_cast<size_t>(bucket)] : Scan(bucket, 0);
    }
    int32_t Next(int32_t entry) const noexcept {
        const Entry& e = entries_[static_cast<size_t>(entry)];
        return Indexed() ? e.next : Scan(e.bucket, entry + 1);
    }
    int32_t IdAt(int32_t entry) const noexcept { return entries_[static_cast<size_t>(entry)].id; }

    bool Empty(int32_t bucket) const noexcept { return First(bucket) < 0; }
    /// The number of IDs in the bucket.
    int32_t Size(int32_t bucket) const noexcept;
    /// The bucket's IDs in order.
    std::vector<int32_t> IDs(int32_t bucket) const;
    /// Appends each bucket that holds IDs, ascending, to lists as its number, its size and
    /// its IDs in order; answers the number of buckets appended. Without heads this sorts
    /// the entries by bucket instead of walking them (a loaded table's are in order already).
    int32_t AppendLists(std::vector<int32_t>& lists) const;
    /// Calls visit(bucket, id) for every ID of every bucket, a bucket's IDs in its order
    /// (the buckets interleaved).
    template <typename Visit> void ForEach(Visit&& visit) const {
        for (const Entry& entry : entries_)
            if (entry.bucket >= 0)
                visit(entry.bucket, entry.id);
    }

    /// Room for count more entries, so that as many Appends cannot fail.
    void Reserve(int32_t count) {
        const size_t needed = entries_.size() + static_cast<size_t>(count > 0 ? count : 0);
        if (needed > entries_.capacity() || (!Indexed() && needed >= kIndexedFrom))
            Grow(needed);
    }
    /// Room for count more entries, keeping no heads while there are none: for a table
    /// filled wholesale, whose buckets are listed once each and not walked while it fills.
    void ReserveUnindexed(int32_t count) {
        const size_t needed = entries_.size() + static_cast<size_t>(count > 0 ? count : 0);
        if (needed > entries_.capacity())
            entries_.reserve(std::max(needed, entries_.capacity() * 2));
    }
    /// Keeps a head and a tail per bucket from now on, when there are enough entries to want
    /// them (so that First, Size and ClearBucket take the bucket's own entries only).
    void Index() {
        if (!Indexed() && entries_.size() >= kIndexedFrom)
            BuildIndex();
    }
    /// Adds id at the end of the bucket. Cannot fail after Reserve or ReserveUnindexed.
    void Append(int32_t bucket, int32_t id) {
        const auto entry = static_cast<int32_t>(entries_.size());
        entries_.push_back(Entry{id, -1, bucket});
        if (Indexed()) {
            int32_t& tail = tails_[static_cast<size_t>(bucket)];
            if (tail < 0)
                heads_[static_cast<size_t>(bucket)] = entry;
            else
                entries_[static_cast<size_t>(tail)].next = entry;
            tail = entry;
        }
    }
    /// Makes the bucket empty (its entries stay unused in the array).
    void ClearBucket(int32_t bucket) noexcept;

    void swap(TNameBuckets& other) noexcept {
        std::swap(count_, other.count_);
        heads_.swap(other.heads_);
        tails_.swap(other.tails_);
        entries_.swap(other.entries_);
    }

    /// The number of entries from which each bucket's first and last entries are kept.
    static constexpr size_t kIndexedFrom = 32;

private:
    struct Entry {
        int32_t id;
        int32_t next;   // the bucket's next entry, or -1 (kept only while indexed)
        int32_t bucket; // -1 once the bucket was cleared
    };
    bool Indexed() const noexcept { return !heads_.empty(); }
    int32_t Scan(int32_t bucket, int32_t from) const noexcept {
        for (size_t e = static_cast<size_t>(from); e < entries_.size(); ++e)
            if (entries_[e].bucket == bucket)
                return static_cast<int32_t>(e);
        return -1;
    }
    void BuildIndex();
    void Grow(size_t needed);

    int32_t count_;
    std::vector<int32_t> heads_; // first entry of each bucket, or -1; empty while scanning
    std::vector<int32_t> tails_; // last entry of each bucket, or -1; as heads_
    std::vector<Entry> entries_;
};

/// The names of a table filled wholesale, in one allocation: a view per name, then the bytes
/// the views point into. A view may also point at static text (the special names). The block
/// never changes once filled, so tables may share it: a copy is another reference to it.
class TNameBlock {
public:
    TNameBlock() noexcept = default;
    /// Room for count views and byteCount bytes, neither set yet.
    TNameBlock(int32_t count, size_t byteCount);
    /// A block holding copies of names.
    explicit TNameBlock(const std::vector<std::string>& names);
    TNameBlock(const TNameBlock& other) noexcept : head_(other.head_) {
        if (head_)
            head_->refs.fetch_add(1, std::memory_order_relaxed);
    }
    TNameBlock(TNameBlock&& other) noexcept : head_(std::exchange(other.head_, nullptr)) {}
    TNameBlock& operator=(TNameBlock other) noexcept {
        swap(other);
        return *this;
    }
    ~TNameBlock() {
        if (head_ && head_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
            ::operator delete(head_);
    }

    int32_t Count() const noexcept { return head_ ? head_->count : 0; }
    /// The views; filled by the block's maker before it is shared.
    std::string_view* Names() const noexcept {
        return head_ ? reinterpret_cast<std::string_view*>(head_ + 1) : nullptr;
    }
    /// The room for bytes, after the views.
    char* Bytes() const noexcept { return reinterpret_cast<char*>(Names() + Count()); }

    void swap(TNameBlock& other) noexcept { std::swap(head_, other.head_); }

private:
    struct alignas(std::string_view) Head {
        std::atomic<int32_t> refs;
        int32_t count;
    };
    Head* head_ = nullptr;
};

/// The names of a table, each at the index of its ID. Storage never moves: a table filled
/// wholesale holds its names in one block, and names added later live in chunks that are
/// only added, so a name's bytes stay where they are while the store lives, and a reader on
/// another thread may read any name below Count() while one writer adds.
class TNameStore {
public:
    TNameStore() noexcept = default;
    TNameStore(const TNameStore&) = delete;
    TNameStore& operator=(const TNameStore&) = delete;
    ~TNameStore();

    /// The number of names; every name below it may be read.
    int32_t Count() const noexcept { return count_.load(std::memory_order_acquire); }
    /// The name of an ID below Count() (unchecked).
    std::string_view operator[](int32_t id) const noexcept {
        if (id < first_.Count())
            return first_.Names()[id];
        const auto [chunk, offset] = Locate(id - first_.Count());
        return chunks_[chunk][offset];
    }
    /// Adds a name at ID Count() and then makes it visible to readers. One writer at a time.
    void Add(std::string_view name);
    /// Replaces the contents by names; the store may not be in use by another thread.
    void Assign(TNameBlock&& names) noexcept;

private:
    // Chunk k holds kFirstChunk << k names; the chunks together reach past INT32_MAX.
    static constexpr int32_t kFirstChunkBits = 6;
    static constexpr int kMaxChunks = 32 - kFirstChunkBits;
    struct Place {
        int chunk;
        size_t offset;
    };
    static Place Locate(int32_t index) noexcept {
        const auto q = (static_cast<uint32_t>(index) >> kFirstChunkBits) + 1;
        const int chunk = static_cast<int>(std::bit_width(q)) - 1;
        const uint32_t start = ((uint32_t{1} << chunk) - 1) << kFirstChunkBits;
        return {chunk, static_cast<uint32_t>(index) - start};
    }

    void FreeChunks() noexcept;

    TNameBlock first_; // a loaded table's names (Assign); never grows
    std::string* chunks_[kMaxChunks] = {};
    std::atomic<int32_t> count_{0};
};

/// A random value chosen once per process, for hashes whose input an adversary may choose.
uint64_t ProcessHashSeed() noexcept;

/// Interned names. A name's ID is its index in the name store; the empty name is never stored
/// and reads as ID -1. The table only grows; it is never rehashed.
///
/// Safe to use from many threads at once: look-ups of names the table holds take no lock
/// (they probe an index of the table's own, under a keyed hash that input cannot aim at);
/// adding a name takes the table's lock. The design's buckets are kept beside the index for
/// binary images and are not searched.
class TXmlNameTable final : public TXmlBase, public IXmlNameTable {
public:
    // From the pools, as nodes: every binary load makes a table.
    static void* operator new(size_t size) { return memory::Allocate(size); }
    static void operator delete(void* block, size_t size) noexcept { memory::Free(block, size); }

    /// Every table the library makes has this many buckets.
    static constexpr int32_t kDefaultBucketCount = 4096;
    /// The most buckets a table has (as many as a binary image may carry).
    static constexpr int32_t kMaxBucketCount = 1 << 20;

    /// bucketCount is taken into 1..kMaxBucketCount.
    explicit TXmlNameTable(int32_t bucketCount);
    /// Tag of a table with no names at all, not even the special ones: the binary loader
    /// fills such a table wholesale before anything else uses it.
    struct TUnfilled {};
    TXmlNameTable(int32_t bucketCount, TUnfilled) noexcept;

    /// The name's ID, adding the name when it is new; -1 for the empty name.
    int32_t GetNameID(std::string_view name) override;
    /// The name of an ID; "" for a negative ID. Raises Msg::NameIdOutOfRange for an ID at or
    /// above NameCount().
    std::string GetNameByID(int32_t id) override;

    /// GetNameByID without the copy. Names never move, so the view stays valid as long as the
    /// table lives (or until ReplaceContents).
    std::string_view NameRef(int32_t id) const;
    /// The name of an ID the table has issued, unchecked.
    std::string_view NameAt(int32_t id) const noexcept { return names_[id]; }
    /// The ID of a name already held, or -1; never adds.
    int32_t FindNameID(std::string_view name) const;

    int32_t NameCount() const noexcept { return names_.Count(); }
    int32_t BucketCount() const noexcept { return buckets_.Count(); }

    /// h = h * 33 + byte over the unsigned bytes, modulo 2^32; inline for the binary loader,
    /// which checks each name of an image's table against its bucket, and constant for the
    /// special names.
    static constexpr uint32_t HashName(std::string_view name) noexcept {
        const auto byte = [name](size_t i) { return static_cast<unsigned char>(name[i]); };
        const size_t size = name.size();
        size_t i = 0;
        uint32_t h = 0;
        // Four bytes a step, so that one multiplication a step lies on the chain through h.
        for (; size - i >= 4; i += 4)
            h = h * (33u * 33u * 33u * 33u) + byte(i) * (33u * 33u * 33u) +
                byte(i + 1) * (33u * 33u) + byte(i + 2) * 33u + byte(i + 3);
        for (; i < size; ++i)
            h = h * 33u + byte(i);
        return h;
    }
    /// HashName(name) mod BucketCount(), unsigned.
    int32_t BucketOf(std::string_view name) const noexcept;

    /// The buckets as they stand, for a caller that holds the table still (tests).
    const TNameBuckets& Buckets() const noexcept { return buckets_; }
    /// The used buckets' lists, taken together with the name count under the lock: buckets
    /// ascending, each as its number, its size and its IDs, all below nameCount.
    struct TBucketLists {
        int32_t nameCount = 0;
        int32_t usedCount = 0;
        std::vector<int32_t> lists;
    };
    TBucketLists SnapshotBuckets() const;

    /// Replaces names and buckets wholesale, for the binary loader; no other thread may use
    /// the table yet. Every ID in a bucket must be below the number of names, and the first
    /// five names must be the special ones.
    void ReplaceContents(TNameBlock&& names, TNameBuckets&& buckets);
    /// ReplaceContents with copies of names.
    void ReplaceContents(const std::vector<std::string>& names, TNameBuckets&& buckets) {
        ReplaceContents(TNameBlock(names), std::move(buckets));
    }

private:
    ~TXmlNameTable() override;

    // A look-up index: open addressing over slots that hold the keyed hash's upper half and
    // the ID plus one, with a byte per slot beside them (0 empty, else 7 bits of the hash):
    // a name the table does not hold is told apart by the bytes alone, which take an eighth
    // of the room. Readers probe it without the lock; a full index is replaced by a larger
    // one and kept until the table goes, since a reader may still be in it.
    struct TIndex {
        explicit TIndex(size_t slotCount);
        uint32_t mask;
        std::unique_ptr<std::atomic<uint64_t>[]> slots;
        std::unique_ptr<std::atomic<uint8_t>[]> marks;
        TIndex* previous = nullptr; // the index this one replaced
    };
    int32_t Probe(const TIndex& index, std::string_view name, uint64_t hash) const noexcept;
    static void Insert(const TIndex& index, uint64_t slot) noexcept;
    uint64_t KeyedHash(std::string_view name) const noexcept;
    /// Adds a name the index does not hold (lock held); index may be replaced.
    int32_t AddLocked(TIndex*& index, std::string_view name, uint64_t hash);
    /// The index, built first for a table filled wholesale (lock held).
    TIndex& IndexLocked() const;
    /// Replaces the index by one of at least slotCount slots holding the same entries.
    TIndex& RebuildIndexLocked(size_t slotCount) const;
    void FreeIndexes() noexcept;

    TNameStore names_;
    TNameBuckets buckets_;
    uint64_t key0_, key1_;     // the keyed hash's key
    mutable std::mutex mutex_; // held by writers of names_, buckets_ and the index
    mutable std::atomic<TIndex*> index_{nullptr};
    mutable int32_t indexed_ = 0; // the entries the index holds (lock held)
};

} // namespace lattica
