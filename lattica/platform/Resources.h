#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace lattica {

/// A resource type or name: a string, or an integer identifier.
class ResourceId {
public:
    ResourceId(const char* name) : name_(name ? name : "") {}
    ResourceId(std::string_view name) : name_(name) {}
    ResourceId(const std::string& name) : name_(name) {}
    ResourceId(int32_t id) : id_(id), isInteger_(true) {}

    bool IsInteger() const noexcept { return isInteger_; }
    int32_t Id() const noexcept { return id_; }
    const std::string& Name() const noexcept { return name_; }

private:
    std::string name_;
    int32_t id_ = 0;
    bool isInteger_ = false;
};

/// One resource compiled into the program by lattica_add_resources().
struct ResourceEntry;
using ResourceHandle = const ResourceEntry*;

/// Looks a resource up in the program's own module; nullptr when there is none. String
/// names compare without regard to ASCII letter case.
ResourceHandle FindResource(const ResourceId& type, const ResourceId& name) noexcept;
/// The resource's data block (stands in for loading); nullptr when it cannot be loaded.
const void* LoadResource(ResourceHandle resource) noexcept;
/// The number of bytes of the resource.
uint32_t SizeofResource(ResourceHandle resource) noexcept;
/// A pointer to the first byte of loaded data.
const void* LockResource(const void* loaded) noexcept;

} // namespace lattica
