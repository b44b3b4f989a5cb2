#include "lattica/nodes/NameTable.h"

#include "lattica/Messages.h"

#include <string>

namespace lattica {

namespace {

constexpr std::string_view kSpecialNames[kSpecialNameCount] = {"#text", "#cdata-section",
                                                               "#comment", "#document", "xml"};

const std::string kEmptyName;

} // namespace

TXmlNameTable::TXmlNameTable(int32_t bucketCount) : buckets_(bucketCount > 0 ? bucketCount : 1) {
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
    return static_cast<int32_t>(HashName(name) % static_cast<uint32_t>(buckets_.size()));
}

int32_t TXmlNameTable::FindNameID(std::string_view name) const noexcept {
    if (name.empty())
        return -1;
    for (int32_t id : buckets_[static_cast<size_t>(BucketOf(name))])
        if (names_[static_cast<size_t>(id)] == name)
            return id;
    return -1;
}

int32_t TXmlNameTable::GetNameID(std::string_view name) {
    if (name.empty())
        return -1;
    TNameIndexArray& bucket = buckets_[static_cast<size_t>(BucketOf(name))];
    for (int32_t id : bucket)
        if (names_[static_cast<size_t>(id)] == name)
            return id;
    const auto id = static_cast<int32_t>(names_.size());
    bucket.reserve(bucket.size() + 1); // both grow or neither
    names_.emplace_back(name);
    bucket.push_back(id);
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
