/*
 * Looks up resources in a linked list of registered entry tables. A ResourceRegistration links
 * itself in when constructed and unlinks itself when destroyed; FindResource walks the list, all
 * under one mutex. The handle it answers points straight into a table, and LoadResource and
 * SizeofResource read through it without the lock, so the table must outlive its handles.
 */
#include "Resources.h"

#include <mutex>

namespace lattica {

namespace {

// Constant-initialised, so registrations made by static constructors of any module find them
// ready whatever the order of initialisation.
std::mutex registryMutex;
ResourceRegistration* registryHead = nullptr;

char AsciiLower(char c) noexcept {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (AsciiLower(a[i]) != AsciiLower(b[i]))
            return false;
    return true;
}

// A string of the form "#123" stands for the integer identifier 123.
bool ParseNumberName(std::string_view name, int32_t& id) noexcept {
    // At most ten digits after the "#", so value cannot overflow its 64 bits below.
    if (name.size() < 2 || name.size() > 11 || name[0] != '#')
        return false;
    int64_t value = 0;
    for (size_t i = 1; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9')
            return false;
        value = value * 10 + (name[i] - '0');
    }
    // "#2147483648" is one too large and stays an ordinary string name.
    if (value > INT32_MAX)
        return false;
    id = static_cast<int32_t>(value);
    return true;
}

bool Matches(const ResourceId& wanted, const char* entryName, int32_t entryId) noexcept {
    int32_t id = 0;
    bool wantInteger = wanted.IsInteger();
    if (wantInteger)
        id = wanted.Id();
    else if (ParseNumberName(wanted.Name(), id))
        wantInteger = true;
    // A wanted "#123" matches only an entry without a name whose identifier is 123, not one named
    // "#123".
    if (wantInteger)
        return entryName == nullptr && entryId == id;
    return entryName != nullptr && EqualsIgnoringAsciiCase(entryName, wanted.Name());
}

} // namespace

ResourceRegistration::ResourceRegistration(const ResourceEntry* entries, size_t count) noexcept
    : entries_(entries), count_(count) {
    std::lock_guard lock(registryMutex);
    // Goes in at the head, so among duplicates the latest registration wins; within one table, the
    // first entry does.
    next_ = registryHead;
    registryHead = this;
}

ResourceRegistration::~ResourceRegistration() {
    std::lock_guard lock(registryMutex);
    // Walks the links rather than the nodes, so removing the head needs no special case.
    for (ResourceRegistration** link = &registryHead; *link; link = &(*link)->next_) {
        if (*link == this) {
            *link = next_;
            break;
        }
    }
}

ResourceHandle FindResource(const ResourceId& type, const ResourceId& name) noexcept {
    std::lock_guard lock(registryMutex);
    for (const ResourceRegistration* r = registryHead; r; r = r->next_)
        for (size_t i = 0; i < r->count_; ++i) {
            const ResourceEntry& e = r->entries_[i];
            if (Matches(type, e.typeName, e.typeId) && Matches(name, e.name, e.nameId))
                return &e;
        }
    return nullptr;
}

const void* LoadResource(ResourceHandle resource) noexcept {
    return resource ? resource->data : nullptr;
}

uint32_t SizeofResource(ResourceHandle resource) noexcept {
    return resource ? resource->size : 0;
}

const void* LockResource(const void* loaded) noexcept {
    return loaded;
}

} // namespace lattica
