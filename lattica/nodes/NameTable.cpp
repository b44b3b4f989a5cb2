#include "lattica/nodes/NameTable.h"

#include "lattica/Messages.h"

#include <algorithm>
#include <string>

namespace lattica {

namespace {

constexpr std::string_view kSpecialNames[kSpecialNameCount] = {"#text", "#cdata-section",
                                                               "#comment", "#document", "xml"};

const std::string kEmptyName;

} // namespace

int32_t TNameBuckets::Size(int32_t bucket) const noexcept {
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

std::vector<int32_t> TNameBuckets::UsedBuckets() const {
    std::vector<int32_t> used;
    if (Indexed()) {
        for (int32_t bucket = 0; bucket < count_; ++bucket)
            if (heads_[static_cast<size_t>(bucket)] >= 0)
                used.push_back(bucket);
        return used;
    }
    for (const Entry& entry : entries_)
        if (entry.bucket >= 0)
            used.push_back(entry.bucket);
    std::sort(used.begin(), used.end());
    used.erase(std::unique(used.begin(), used.end()), used.end());
    return used;
}

void TNameBuckets::Grow(size_t needed) {
    if (needed > entries_.capacity())
        entries_.reserve(std::max(needed, entries_.capacity() * 2));
    if (!Indexed() && needed >= kIndexedFrom)
        BuildIndex();
}

// Heads and links for the entries there are, each bucket's in array order.
void TNameBuckets::BuildIndex() {
    std::vector<int32_t> heads(static_cast<size_t>(count_), -1);
    for (size_t e = entries_.size(); e-- > 0;) {
        Entry& entry = entries_[e];
        if (entry.bucket < 0)
            continue;
        entry.next = heads[static_cast<size_t>(entry.bucket)];
        heads[static_cast<size_t>(entry.bucket)] = static_cast<int32_t>(e);
    }
    heads_.swap(heads);
}

void TNameBuckets::ClearBucket(int32_t bucket) noexcept {
    for (int32_t entry = First(bucket); entry >= 0;) {
        const int32_t next = Next(entry);
        entries_[static_cast<size_t>(entry)].bucket = -1;
        entry = next;
    }
    if (Indexed())
        heads_[static_cast<size_t>(bucket)] = -1;
}

TXmlNameTable::TXmlNameTable(int32_t bucketCount) : buckets_(bucketCount) {
    names_.reserve(64);
    for (std::string_view name : kSpecialNames)
        GetNameID(name);
}

uint32_t TXmlNameTable::HashName(std::string_view name) noexcept {
    uint32_t h = 0;
    for (char c : name)
        h = h * 33u + static_cast<unsigned char>(c);
    return h;
}

int32_t TXmlNameTable::BucketOf(std::string_view name) const noexcept {
    return static_cast<int32_t>(HashName(name) % static_cast<uint32_t>(buckets_.Count()));
}

int32_t TXmlNameTable::FindNameID(std::string_view name) const noexcept {
    if (name.empty())
        return -1;
    for (int32_t entry = buckets_.First(BucketOf(name)); entry >= 0; entry = buckets_.Next(entry)) {
        const int32_t id = buckets_.IdAt(entry);
        if (names_[static_cast<size_t>(id)] == name)
            return id;
    }
    return -1;
}

int32_t TXmlNameTable::GetNameID(std::string_view name) {
    if (name.empty())
        return -1;
    const int32_t bucket = BucketOf(name);
    int32_t last = -1;
    for (int32_t entry = buckets_.First(bucket); entry >= 0; entry = buckets_.Next(entry)) {
        const int32_t id = buckets_.IdAt(entry);
        if (names_[static_cast<size_t>(id)] == name)
            return id;
        last = entry;
    }
    const auto id = static_cast<int32_t>(names_.size());
    buckets_.Reserve(1); // both grow or neither
    names_.emplace_back(name);
    buckets_.Append(bucket, last, id);
    return id;
}

const std::string& TXmlNameTable::NameRef(int32_t id) const {
    if (id < 0)
        return kEmptyName;
    if (id >= NameCount())
        Raise(Msg::NameIdOutOfRange, {std::to_string(id)});
    return names_[static_cast<size_t>(id)];
}

std::string TXmlNameTable::GetNameByID(int32_t id) {
    return NameRef(id);
}

} // namespace lattica
