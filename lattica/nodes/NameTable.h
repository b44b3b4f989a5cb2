#pragma once

#include "lattica/nodes/Base.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lattica {

class TBinXmlWriter;
class TBinXmlReader;

// IDs 0..4 are the same in every table (interned first, in this order); binary images and
// the node kinds rely on it.
inline constexpr int32_t kTextNameID = 0;         // "#text"
inline constexpr int32_t kCDATASectionNameID = 1; // "#cdata-section"
inline constexpr int32_t kCommentNameID = 2;      // "#comment"
inline constexpr int32_t kDocumentNameID = 3;     // "#document"
inline constexpr int32_t kXmlNameID = 4;          // "xml"
inline constexpr int32_t kSpecialNameCount = 5;

/// The hash buckets of a name table. Each bucket lists name IDs in interning order, as a
/// chain of entries in one shared array: a table costs one entry per name, not an array per
/// bucket. Any bucket may hold any IDs (a loaded image decides), so nothing here assumes
/// that an ID's name hashes to its bucket. A bucket's entries always stand in the array in
/// the bucket's order, so a table of few entries keeps no per-bucket heads at all and finds
/// a bucket's entries by scanning; from kIndexedFrom entries on it keeps a head per bucket.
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
    /// The numbers of the buckets that hold at least one ID, ascending; costs a look at each
    /// entry, not at each bucket, while the table keeps no heads.
    std::vector<int32_t> UsedBuckets() const;

    /// Room for count more entries, so that as many Appends cannot fail.
    void Reserve(int32_t count) {
        const size_t needed = entries_.size() + static_cast<size_t>(count > 0 ? count : 0);
        if (needed > entries_.capacity() || (!Indexed() && needed >= kIndexedFrom))
            Grow(needed);
    }
    /// Adds id at the end of the bucket, whose last entry is last (-1 when it is empty), and
    /// answers the new entry. Cannot fail after Reserve.
    int32_t Append(int32_t bucket, int32_t last, int32_t id) {
        const auto entry = static_cast<int32_t>(entries_.size());
        entries_.push_back(Entry{id, -1, bucket});
        if (Indexed()) {
            if (last < 0)
                heads_[static_cast<size_t>(bucket)] = entry;
            else
                entries_[static_cast<size_t>(last)].next = entry;
        }
        return entry;
    }
    /// Makes the bucket empty (its entries stay unused in the array).
    void ClearBucket(int32_t bucket) noexcept;

    void swap(TNameBuckets& other) noexcept {
        std::swap(count_, other.count_);
        heads_.swap(other.heads_);
        entries_.swap(other.entries_);
    }

    /// The number of entries from which each bucket's first entry is kept.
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
    std::vector<Entry> entries_;
};

/// Interned names. A name's ID is its index in Names(); the empty name is never stored and
/// reads as ID -1. The table only grows; it is never rehashed.
class TXmlNameTable final : public TXmlBase, public IXmlNameTable {
public:
    /// Every table the library makes has this many buckets.
    static constexpr int32_t kDefaultBucketCount = 4096;

    /// bucketCount must be above 0 (values below 1 are taken as 1).
    explicit TXmlNameTable(int32_t bucketCount);
    /// Tag of a table with no names at all, not even the special ones: the binary loader
    /// fills such a table wholesale before anything else uses it.
    struct TUnfilled {};
    TXmlNameTable(int32_t bucketCount, TUnfilled) noexcept : buckets_(bucketCount) {}

    /// The name's ID, adding the name when it is new; -1 for the empty name.
    int32_t GetNameID(std::string_view name) override;
    /// The name of an ID; "" for a negative ID. Raises Msg::NameIdOutOfRange for an ID at or
    /// above NameCount().
    std::string GetNameByID(int32_t id) override;

    /// GetNameByID without the copy. The reference stays valid until the next name is added
    /// (or the arrays are replaced).
    const std::string& NameRef(int32_t id) const;
    /// The ID of a name already held, or -1; never adds.
    int32_t FindNameID(std::string_view name) const noexcept;

    int32_t NameCount() const noexcept { return static_cast<int32_t>(names_.size()); }
    int32_t BucketCount() const noexcept { return buckets_.Count(); }

    /// h = h * 33 + byte over the unsigned bytes, modulo 2^32.
    static uint32_t HashName(std::string_view name) noexcept;
    /// HashName(name) mod BucketCount(), unsigned.
    int32_t BucketOf(std::string_view name) const noexcept;

    /// Direct access for the binary loader, which replaces both arrays wholesale. Every ID in
    /// a bucket must be below the number of names; the bucket count must stay above 0.
    std::vector<std::string>& Names() noexcept { return names_; }
    TNameBuckets& Buckets() noexcept { return buckets_; }
    const std::vector<std::string>& Names() const noexcept { return names_; }
    const TNameBuckets& Buckets() const noexcept { return buckets_; }

    // Binary image of the table; defined with the binary format.
    void SaveBinary(TBinXmlWriter& writer);
    void LoadBinary(TBinXmlReader& reader);

private:
    ~TXmlNameTable() override = default;

    std::vector<std::string> names_;
    TNameBuckets buckets_;
};

} // namespace lattica
