/*
 * Interns names as consecutive integer IDs and finds them again through a keyed hash index. A
 * look-up hashes the name and probes the published index without a lock; the mutex is taken when
 * there is no index yet or when GetNameID has to add. An addition stores the name, then lists its
 * ID in a bucket, and last sets the index mark that lets lock-free readers find it. The buckets
 * are read for snapshots and to build the index of a table filled wholesale, after ReplaceContents
 * has dropped the old one.
 */
#include "lattica/nodes/NameTable.h"

#include "lattica/values/Messages.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>

namespace lattica {

namespace {

constexpr uint32_t kMinIndexSlots = 16;

uint64_t Rotl(uint64_t x, int bits) noexcept {
    return (x << bits) | (x >> (64 - bits));
}

// SipHash-1-3: a keyed hash, so that names cannot be chosen to collide without the key.
uint64_t SipHash13(uint64_t k0, uint64_t k1, std::string_view text) noexcept {
    uint64_t v0 = k0 ^ 0x736f6d6570736575u;
    uint64_t v1 = k1 ^ 0x646f72616e646f6du;
    uint64_t v2 = k0 ^ 0x6c7967656e657261u;
    uint64_t v3 = k1 ^ 0x7465646279746573u;
    auto round = [&] {
        v0 += v1;
        v1 = Rotl(v1, 13) ^ v0;
        v0 = Rotl(v0, 32);
        v2 += v3;
        v3 = Rotl(v3, 16) ^ v2;
        v0 += v3;
        v3 = Rotl(v3, 21) ^ v0;
        v2 += v1;
        v1 = Rotl(v1, 17) ^ v2;
        v2 = Rotl(v2, 32);
    };
    const char* p = text.data();
    const size_t length = text.size();
    // Whole 8-byte words take one round each; the 0 to 7 bytes left over go into the last word.
    // memcpy allows p to be unaligned.
    const size_t whole = length - length % 8;
    for (size_t i = 0; i < whole; i += 8) {
        uint64_t m;
        std::memcpy(&m, p + i, 8);
        v3 ^= m;
        round();
        v0 ^= m;
    }
    // The top byte carries the length modulo 256 and the leftover bytes fill the word from the
    // bottom. For 19 bytes, whole is 16, bytes 16 to 18 take bits 0 to 23, and the top byte is 19.
    uint64_t last = static_cast<uint64_t>(length) << 56;
    for (size_t i = whole; i < length; ++i)
        last |= static_cast<uint64_t>(static_cast<unsigned char>(p[i])) << (8 * (i - whole));
    v3 ^= last;
    round();
    v0 ^= last;
    v2 ^= 0xFF;
    round();
    round();
    round();
    return v0 ^ v1 ^ v2 ^ v3;
}

__extension__ using UInt128 = unsigned __int128;

// The folded 128-bit product: each half depends on every bit of both factors.
uint64_t Mix(uint64_t a, uint64_t b) noexcept {
    const UInt128 product = static_cast<UInt128>(a) * b;
    return static_cast<uint64_t>(product) ^ static_cast<uint64_t>(product >> 64);
}

// size must be at most 8; with fewer bytes the rest of value stays zero.
uint64_t Load(const char* p, size_t size) noexcept {
    uint64_t value = 0;
    std::memcpy(&value, p, size);
    return value;
}

// A keyed hash of a name of 1 to 16 bytes: its bytes, exactly, as two words (overlapping
// for some lengths, which the length tells apart), each hidden by a key word before they are
// multiplied. Most names are this short; longer ones take SipHash.
uint64_t ShortHash(uint64_t k0, uint64_t k1, std::string_view text) noexcept {
    const char* p = text.data();
    const size_t length = text.size();
    uint64_t a, b;
    // The two loads overlap below 16 bytes: length 10 reads bytes 0 to 7 and 2 to 9. Length 5, in
    // the next branch, reads 0 to 3 and 1 to 4.
    if (length >= 8) {
        a = Load(p, 8);
        b = Load(p + length - 8, 8);
    } else if (length >= 4) {
        a = Load(p, 4);
        b = Load(p + length - 4, 4);
    } else {
        // First, middle and last byte cover lengths 1 to 3. "a" and "aaa" give the same word here
        // and differ only by the length mixed in below. Length 0 must not come here, as p[length -
        // 1] would lie before the text.
        a = (static_cast<uint64_t>(static_cast<unsigned char>(p[0])) << 16) |
            (static_cast<uint64_t>(static_cast<unsigned char>(p[length / 2])) << 8) |
            static_cast<unsigned char>(p[length - 1]);
        b = 0;
    }
    return Mix(k1 ^ length, Mix(a ^ k1, b ^ k0));
}

struct HashKey {
    uint64_t k0, k1;
};

// The key is made once and then stays fixed, so hashes held in an index remain comparable for the
// life of the process. They differ between runs and must not be stored.
const HashKey& ProcessKey() noexcept {
    static const HashKey key = [] {
        HashKey k{0x243F6A8885A308D3u, 0x13198A2E03707344u};
        try {
            std::random_device device;
            k.k0 ^= (static_cast<uint64_t>(device()) << 32) ^ device();
            k.k1 ^= (static_cast<uint64_t>(device()) << 32) ^ device();
        } catch (...) {
            // No random device: the clock and the layout still vary from run to run.
        }
        k.k0 ^= static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
        k.k1 ^= static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&k));
        return k;
    }();
    return key;
}

// Leaves the index at most half full even after one more name, and makes the size a power of two,
// as the mask needs. 5 entries give 12, rounded up to 16; 100 give 202, rounded up to 256.
size_t SlotsFor(size_t entries) noexcept {
    return std::max<size_t>(kMinIndexSlots, std::bit_ceil(entries * 2 + 2));
}

} // namespace

uint64_t ProcessHashSeed() noexcept {
    return ProcessKey().k0 ^ Rotl(ProcessKey().k1, 29);
}

// --- TNameBuckets -----------------------------------------------------------------------

int32_t TNameBuckets::Size(int32_t bucket) const noexcept {
    // Without heads, each Next goes on scanning just after the current entry, so the whole walk is
    // a single pass over the array.
    int32_t size = 0;
    for (int32_t entry = First(bucket); entry >= 0; entry = Next(entry))
        ++size;
    return size;
}

std::vector<int32_t> TNameBuckets::IDs(int32_t bucket) const {
    std::vector<int32_t> ids;
    for (int32_t entry = First(bucket); entry >= 0; entry = Next(entry))
        ids.push_back(IdAt(entry));
    return ids;
}

// Bucket 3 holding IDs 7 and 9 is appended as 3, 2, 7, 9. The lists are added to whatever the
// vector already holds.
int32_t TNameBuckets::AppendLists(std::vector<int32_t>& lists) const {
    int32_t used = 0;
    if (Indexed()) {
        for (int32_t bucket = 0; bucket < count_; ++bucket) {
            int32_t entry = heads_[static_cast<size_t>(bucket)];
            if (entry < 0)
                continue;
            ++used;
            lists.push_back(bucket);
            // The size is known only after the IDs are written, so its place is kept and filled in
            // later. It is kept as an index because push_back may move the vector's storage.
            const size_t sizeAt = lists.size();
            lists.push_back(0);
            for (; entry >= 0; entry = entries_[static_cast<size_t>(entry)].next)
                lists.push_back(entries_[static_cast<size_t>(entry)].id);
            lists[sizeAt] = static_cast<int32_t>(lists.size() - sizeAt - 1);
        }
        return used;
    }
    // The live entries by bucket, each bucket's in array order (its order).
    std::vector<int32_t> order;
    order.reserve(entries_.size());
    for (size_t e = 0; e < entries_.size(); ++e)
        if (entries_[e].bucket >= 0)
            order.push_back(static_cast<int32_t>(e));
    const auto byBucket = [this](int32_t a, int32_t b) {
        return entries_[static_cast<size_t>(a)].bucket < entries_[static_cast<size_t>(b)].bucket;
    };
    // The sort must be stable: entries of one bucket compare equal, and their array order is the
    // bucket's order.
    if (!std::is_sorted(order.begin(), order.end(), byBucket))
        std::stable_sort(order.begin(), order.end(), byBucket);
    size_t sizeAt = 0;
    int32_t last = -1;
    for (const int32_t e : order) {
        const Entry& entry = entries_[static_cast<size_t>(e)];
        // A change of bucket ends the run before it, whose size can now be filled in. The last run
        // has no successor and is closed after the loop; last stays -1 when there are no live
        // entries.
        if (entry.bucket != last) {
            if (last >= 0)
                lists[sizeAt] = static_cast<int32_t>(lists.size() - sizeAt - 1);
            last = entry.bucket;
            ++used;
            lists.push_back(last);
            sizeAt = lists.size();
            lists.push_back(0);
        }
        lists.push_back(entry.id);
    }
    if (last >= 0)
        lists[sizeAt] = static_cast<int32_t>(lists.size() - sizeAt - 1);
    return used;
}

// needed counts the entries about to be appended, so the heads exist before the one that reaches
// kIndexedFrom and Append can link it. At least doubling the capacity keeps repeated single
// reservations cheap.
void TNameBuckets::Grow(size_t needed) {
    if (needed > entries_.capacity())
        entries_.reserve(std::max(needed, entries_.capacity() * 2));
    if (!Indexed() && needed >= kIndexedFrom)
        BuildIndex();
}

// Heads, tails and links for the entries there are, each bucket's in array order.
void TNameBuckets::BuildIndex() {
    // Both arrays are built aside and swapped in at the end, so a failed allocation leaves the
    // buckets in their scanning state.
    std::vector<int32_t> heads(static_cast<size_t>(count_), -1);
    std::vector<int32_t> tails(static_cast<size_t>(count_), -1);
    // Going backwards, each entry is put in front of its chain, and the first one met is the tail.
    // For a bucket with entries 2 and 5, 5 becomes head and tail, then 2 links to 5 and becomes
    // the head.
    for (size_t e = entries_.size(); e-- > 0;) {
        Entry& entry = entries_[e];
        if (entry.bucket < 0)
            continue;
        const auto bucket = static_cast<size_t>(entry.bucket);
        entry.next = heads[bucket];
        heads[bucket] = static_cast<int32_t>(e);
        if (tails[bucket] < 0)
            tails[bucket] = static_cast<int32_t>(e);
    }
    heads_.swap(heads);
    tails_.swap(tails);
}

void TNameBuckets::ClearBucket(int32_t bucket) noexcept {
    for (int32_t entry = First(bucket); entry >= 0;) {
        // The successor is read before the entry is marked: without heads, Next searches for the
        // entry's own bucket number, which is about to become -1.
        const int32_t next = Next(entry);
        entries_[static_cast<size_t>(entry)].bucket = -1;
        entry = next;
    }
    if (Indexed()) {
        heads_[static_cast<size_t>(bucket)] = -1;
        tails_[static_cast<size_t>(bucket)] = -1;
    }
}

// --- TNameBlock -------------------------------------------------------------------------

TNameBlock::TNameBlock(int32_t count, size_t byteCount)
    : head_(static_cast<Head*>(::operator new(
          sizeof(Head) + static_cast<size_t>(count) * sizeof(std::string_view) + byteCount))) {
    // Only the head is constructed, with one reference held by this object. The views and bytes
    // after it are left for the caller to fill.
    new (head_) Head{{1}, count};
}

TNameBlock::TNameBlock(const std::vector<std::string>& names) {
    size_t bytes = 0;
    for (const std::string& name : names)
        bytes += name.size();
    // The total size is known by now, so views and bytes share one allocation. The views point
    // into that allocation and not into this local, so they stay valid when swap hands it over.
    TNameBlock block(static_cast<int32_t>(names.size()), bytes);
    char* to = block.Bytes();
    for (size_t i = 0; i < names.size(); ++i) {
        const std::string_view name = names[i];
        std::copy(name.begin(), name.end(), to);
        block.Names()[i] = std::string_view(to, name.size());
        to += name.size();
    }
    swap(block);
}

// --- TNameStore -------------------------------------------------------------------------

TNameStore::~TNameStore() {
    FreeChunks();
}

void TNameStore::FreeChunks() noexcept {
    // The names held in chunks are those beyond the block, so first_ must still be the block that
    // count_ was reckoned with.
    const int32_t count = count_.load(std::memory_order_relaxed) - first_.Count();
    for (int chunk = 0; chunk < kMaxChunks && chunks_[chunk]; ++chunk) {
        // Chunk 0 starts at 0 with 64 names, chunk 1 at 64 with 128, chunk 2 at 192 with 256. With
        // 100 names in chunks, 64 are destroyed in chunk 0 and 36 in chunk 1. A chunk whose first
        // name failed to construct has none, which the clamp allows for.
        const int32_t start = ((int32_t{1} << chunk) - 1) << kFirstChunkBits;
        const int32_t size = int32_t{1} << (chunk + kFirstChunkBits);
        const int32_t used = std::clamp(count - start, 0, size);
        std::destroy_n(chunks_[chunk], used);
        std::allocator<std::string>().deallocate(chunks_[chunk], static_cast<size_t>(size));
        chunks_[chunk] = nullptr;
    }
}

void TNameStore::Add(std::string_view name) {
    const int32_t count = count_.load(std::memory_order_relaxed);
    if (count == INT32_MAX)
        throw std::length_error("name table full");
    // Index 70 among the added names lands in chunk 1 at offset 6. A chunk is allocated when its
    // first name arrives and is never moved, which keeps earlier views valid. If the allocation or
    // the copy throws, the count is unchanged and the name stays unseen.
    const auto [chunk, offset] = Locate(count - first_.Count());
    if (!chunks_[chunk])
        chunks_[chunk] =
            std::allocator<std::string>().allocate(size_t{1} << (chunk + kFirstChunkBits));
    new (chunks_[chunk] + offset) std::string(name);
    // Readers that see the new count see the name.
    count_.store(count + 1, std::memory_order_release);
}

void TNameStore::Assign(TNameBlock&& names) noexcept {
    // The chunks go first, because FreeChunks works out how many strings to destroy from the old
    // block's count.
    FreeChunks();
    first_ = std::move(names);
    count_.store(first_.Count(), std::memory_order_release);
}

// --- TXmlNameTable ----------------------------------------------------------------------

TXmlNameTable::TIndex::TIndex(size_t slotCount)
    : mask(static_cast<uint32_t>(slotCount - 1)), slots(new std::atomic<uint64_t>[slotCount]),
      marks(new std::atomic<uint8_t>[slotCount]) {
    // slotCount must be a power of two, since mask stands in for a modulo. A zero mark means a
    // free slot. Relaxed stores are enough, as the finished index is published with a release
    // store.
    for (size_t i = 0; i < slotCount; ++i) {
        slots[i].store(0, std::memory_order_relaxed);
        marks[i].store(0, std::memory_order_relaxed);
    }
}

// Leaves index_ null, so the index is built from the buckets at the first look-up or addition.
TXmlNameTable::TXmlNameTable(int32_t bucketCount, TUnfilled) noexcept
    : buckets_(std::clamp(bucketCount, 1, kMaxBucketCount)), key0_(ProcessKey().k0),
      key1_(ProcessKey().k1) {}

TXmlNameTable::TXmlNameTable(int32_t bucketCount) : TXmlNameTable(bucketCount, TUnfilled{}) {
    // No other thread knows the table yet.
    buckets_.Reserve(kSpecialNameCount);
    TIndex* index = &RebuildIndexLocked(kMinIndexSlots);
    // The store is empty, so the names get IDs 0 to 4 in array order. Five entries fit 16 slots
    // without growth.
    for (std::string_view name : kSpecialNames)
        AddLocked(index, name, KeyedHash(name));
}

TXmlNameTable::~TXmlNameTable() {
    FreeIndexes();
}

void TXmlNameTable::FreeIndexes() noexcept {
    TIndex* index = index_.load(std::memory_order_relaxed);
    if (!index)
        return;
    index_.store(nullptr, std::memory_order_relaxed);
    // Walks the chain from the newest index to the oldest. Replaced indexes are kept until this
    // point for readers still inside them, so no other thread may be probing when this runs.
    while (index)
        delete std::exchange(index, index->previous);
    indexed_ = 0;
}

// Uses the unkeyed hash, so a name's bucket depends only on its bytes and the bucket count. With
// 4096 buckets, "ab" hashes to 97 * 33 + 98 = 3299 and goes to bucket 3299.
int32_t TXmlNameTable::BucketOf(std::string_view name) const noexcept {
    return static_cast<int32_t>(HashName(name) % static_cast<uint32_t>(buckets_.Count()));
}

uint64_t TXmlNameTable::KeyedHash(std::string_view name) const noexcept {
    // 1..16 bytes (the empty name wraps around to SipHash, which takes it too).
    return name.size() - 1 < 16 ? ShortHash(key0_, key1_, name) : SipHash13(key0_, key1_, name);
}

// A slot holds the hash's upper half, which also picks the first slot tried, so a larger
// index is filled from the slots alone.
namespace {
// The set top bit keeps a mark from being 0, the sign of a free slot. Tag 0x12345678 gives 0x89.
// The other bits come from the top of the tag, while the slot position comes from its bottom.
uint8_t MarkOf(uint32_t tag) noexcept {
    return static_cast<uint8_t>(0x80 | (tag >> 25));
}
} // namespace

// Compares the mark, then the 32-bit tag, then the name itself, so a hash collision cannot give a
// wrong ID. Entries are never removed, so a free slot proves the name absent. The loop ends
// because growth keeps at least half the slots free.
int32_t TXmlNameTable::Probe(const TIndex& index, std::string_view name,
                             uint64_t hash) const noexcept {
    const auto tag = static_cast<uint32_t>(hash >> 32);
    const uint8_t mark = MarkOf(tag);
    for (uint32_t i = tag & index.mask;; i = (i + 1) & index.mask) {
        const uint8_t seen = index.marks[i].load(std::memory_order_acquire);
        if (seen == 0)
            return -1;
        if (seen != mark)
            continue;
        const uint64_t slot = index.slots[i].load(std::memory_order_relaxed);
        if (static_cast<uint32_t>(slot >> 32) == tag) {
            const auto id = static_cast<int32_t>(static_cast<uint32_t>(slot) - 1);
            if (names_[id] == name)
                return id;
        }
    }
}

// Does not look for duplicates: the caller must have probed first, hold the lock or own an
// unpublished index, and leave a free slot. With 16 slots, a tag ending in 0xF that finds slot 15
// taken goes on to slot 0.
void TXmlNameTable::Insert(const TIndex& index, uint64_t slot) noexcept {
    const auto tag = static_cast<uint32_t>(slot >> 32);
    uint32_t i = tag & index.mask;
    while (index.marks[i].load(std::memory_order_relaxed) != 0)
        i = (i + 1) & index.mask;
    index.slots[i].store(slot, std::memory_order_relaxed);
    // Released after the name and the slot: a reader that sees the mark sees both.
    index.marks[i].store(MarkOf(tag), std::memory_order_release);
}

TXmlNameTable::TIndex& TXmlNameTable::RebuildIndexLocked(size_t slotCount) const {
    // Allocated before anything changes, so a failure leaves the current index in use.
    auto fresh = std::make_unique<TIndex>(slotCount);
    TIndex* old = index_.load(std::memory_order_relaxed);
    if (old) {
        // The slots already carry the upper hash half, so no name is read or hashed again. The
        // entries are the same, so indexed_ stands.
        for (size_t i = 0; i <= old->mask; ++i)
            if (old->marks[i].load(std::memory_order_relaxed) != 0)
                Insert(*fresh, old->slots[i].load(std::memory_order_relaxed));
    } else {
        // A table filled wholesale: the names GetNameID would find by the buckets, each
        // under the first ID its bucket lists for it. A name listed in a bucket it does not
        // hash to is found by no look-up.
        int32_t count = 0;
        buckets_.ForEach([&](int32_t bucket, int32_t id) {
            const std::string_view name = names_[id];
            if (name.empty() || BucketOf(name) != bucket)
                return;
            const uint64_t hash = KeyedHash(name);
            // ForEach visits a bucket's IDs in order, so a name listed twice keeps its first ID
            // and later ones are skipped.
            if (Probe(*fresh, name, hash) >= 0)
                return;
            // The low half holds the ID plus one, so ID 4 is stored as 5; Probe subtracts it
            // again.
            Insert(*fresh, (hash & ~uint64_t{0xFFFFFFFF}) | static_cast<uint32_t>(id + 1));
            ++count;
        });
        indexed_ = count;
    }
    // The old index stays reachable from the new one, so lock-free readers may finish in it and
    // FreeIndexes can delete it later.
    fresh->previous = old;
    TIndex* index = fresh.release();
    index_.store(index, std::memory_order_release);
    return *index;
}

TXmlNameTable::TIndex& TXmlNameTable::IndexLocked() const {
    // A relaxed load is enough, because index_ is replaced only under the lock that the caller
    // holds.
    if (TIndex* index = index_.load(std::memory_order_relaxed))
        return *index;
    return RebuildIndexLocked(SlotsFor(static_cast<size_t>(names_.Count())));
}

int32_t TXmlNameTable::FindNameID(std::string_view name) const {
    if (name.empty())
        return -1;
    const uint64_t hash = KeyedHash(name);
    if (const TIndex* index = index_.load(std::memory_order_acquire))
        return Probe(*index, name, hash);
    // Reached only while there is no index. Although const, this may build one; later look-ups
    // then take the lock-free path. IndexLocked checks again, since another thread may have built
    // it during the wait.
    std::lock_guard<std::mutex> lock(mutex_);
    return Probe(IndexLocked(), name, hash);
}

int32_t TXmlNameTable::GetNameID(std::string_view name) {
    if (name.empty())
        return -1;
    const uint64_t hash = KeyedHash(name);
    // A hit is final, as an issued ID never changes. A miss is not: the name may have been added
    // meanwhile, perhaps to a newer index, so it is probed again under the lock.
    if (const TIndex* index = index_.load(std::memory_order_acquire)) {
        const int32_t id = Probe(*index, name, hash);
        if (id >= 0)
            return id;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    TIndex* index = &IndexLocked();
    if (const int32_t id = Probe(*index, name, hash); id >= 0)
        return id; // added by another thread meanwhile
    return AddLocked(index, name, hash);
}

int32_t TXmlNameTable::AddLocked(TIndex*& index, std::string_view name, uint64_t hash) {
    // Everything that may fail comes first: the name, the buckets and the index grow together.
    const size_t slotCount = size_t{index->mask} + 1;
    // Keeps the index at most half full: 16 slots take 8 entries, and the ninth, with 18 > 16,
    // moves it to 32 slots first. The caller's index is updated too, so its next call uses the
    // current one.
    if ((static_cast<size_t>(indexed_) + 1) * 2 > slotCount)
        index = &RebuildIndexLocked(slotCount * 2);
    buckets_.Reserve(1);
    const int32_t id = names_.Count();
    // The last step that can throw. Append has its room reserved and Insert does not allocate, so
    // a stored name always gets its bucket entry and index slot.
    names_.Add(name);
    buckets_.Append(BucketOf(name), id);
    Insert(*index, (hash & ~uint64_t{0xFFFFFFFF}) | static_cast<uint32_t>(id + 1));
    ++indexed_;
    return id;
}

std::string_view TXmlNameTable::NameRef(int32_t id) const {
    if (id < 0)
        return {};
    // NameCount reads with acquire, so the name of any ID below it is fully stored, even if
    // another thread added it.
    if (id >= NameCount())
        Raise(Msg::NameIdOutOfRange, {std::to_string(id)});
    return names_[id];
}

std::string TXmlNameTable::GetNameByID(int32_t id) {
    return std::string(NameRef(id));
}

TXmlNameTable::TBucketLists TXmlNameTable::SnapshotBuckets() const {
    TBucketLists result;
    std::lock_guard<std::mutex> lock(mutex_);
    result.nameCount = names_.Count();
    // A bucket with a single ID takes three numbers, so this is the largest size needed when each
    // name is listed once: 15 for 5 names.
    result.lists.reserve(static_cast<size_t>(result.nameCount) * 3);
    result.usedCount = buckets_.AppendLists(result.lists);
    return result;
}

void TXmlNameTable::ReplaceContents(TNameBlock&& names, TNameBuckets&& buckets) {
    names_.Assign(std::move(names));
    // The bucket count changes along with the entries, and the caller's object is left with the
    // old buckets.
    buckets_.swap(buckets);
    // Built again from the new buckets on the first look-up.
    FreeIndexes();
}

} // namespace lattica
