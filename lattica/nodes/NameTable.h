#pragma once

#include "lattica/nodes/Base.h"

#include <cstdint>
#include <string>
#include <string_view>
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

/// One hash bucket: the IDs of the names that hash to it, in interning order.
using TNameIndexArray = std::vector<int32_t>;

/// Interned names. A name's ID is its index in Names(); the empty name is never stored and
/// reads as ID -1. The table only grows; it is never rehashed.
class TXmlNameTable final : public TXmlBase, public IXmlNameTable {
public:
    /// Every table the library makes has this many buckets.
    static constexpr int32_t kDefaultBucketCount = 4096;

    /// bucketCount must be above 0 (values below 1 are taken as 1).
    explicit TXmlNameTable(int32_t bucketCount);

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
    int32_t BucketCount() const noexcept { return static_cast<int32_t>(buckets_.size()); }

    /// h = h * 33 + byte over the unsigned bytes, modulo 2^32.
    static uint32_t HashName(std::string_view name) noexcept;
    /// HashName(name) mod BucketCount(), unsigned.
    int32_t BucketOf(std::string_view name) const noexcept;

    /// Direct access for the binary loader, which replaces both arrays wholesale. Every ID in
    /// a bucket must be below the number of names; the bucket count must stay above 0.
    std::vector<std::string>& Names() noexcept { return names_; }
    std::vector<TNameIndexArray>& Buckets() noexcept { return buckets_; }
    const std::vector<std::string>& Names() const noexcept { return names_; }
    const std::vector<TNameIndexArray>& Buckets() const noexcept { return buckets_; }

    // Binary image of the table; defined with the binary format.
    void SaveBinary(TBinXmlWriter& writer);
    void LoadBinary(TBinXmlReader& reader);

private:
    ~TXmlNameTable() override = default;

    std::vector<std::string> names_;
    std::vector<TNameIndexArray> buckets_;
};

} // namespace lattica
