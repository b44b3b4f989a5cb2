#pragma once

// The fast paths of the loaders that build whole trees in one name table (the text parser,
// the binary loader): internal to the layers that build trees, apart from the node classes'
// own interface.

#include "lattica/nodes/CharacterData.h"
#include "lattica/nodes/Element.h"
#include "lattica/nodes/Node.h"
#include "lattica/nodes/NodeList.h"
#include "lattica/values/Variant.h"

#include <atomic>
#include <cstdint>
#include <string_view>
#include <utility>

namespace lattica {

/// Tag of the node constructors that take over a name-table reference the caller already
/// holds (builders count the references of many nodes at once).
struct TAdoptTableRef {};

/// References to one name table counted in batches for the nodes a builder makes: Take
/// answers the table with one reference for a node made with TAdoptTableRef; the references
/// not taken are dropped at the end.
class TTableRefBatch {
public:
    explicit TTableRefBatch(TXmlNameTable* table) noexcept : table_(table) {}
    TTableRefBatch(const TTableRefBatch&) = delete;
    TTableRefBatch& operator=(const TTableRefBatch&) = delete;
    ~TTableRefBatch() { table_->ReleaseMany(left_); }

    TXmlNameTable* Take() noexcept {
        if (left_ == 0) [[unlikely]] {
            table_->AddRefMany(kBatch);
            left_ = kBatch;
        }
        --left_;
        return table_;
    }

private:
    static constexpr int32_t kBatch = 4096;
    TXmlNameTable* table_;
    int32_t left_ = 0;
};

/// The builders' way into the node classes (a friend of each). A loader takes table references
/// in batches (TTableRefBatch) for nodes made by the New*Adopting functions, makes each child
/// list once with its final capacity (NewChildList) and appends with AppendFresh, which counts
/// the node's first holder without an atomic operation.
struct TXmlBuilder {
    /// An object fresh from construction (count 0, seen by no other thread) gets its first
    /// holder with a plain store instead of an atomic read-modify-write.
    static void CountFirstHolder(TXmlBase& object) noexcept {
        object.count_.store(1, std::memory_order_relaxed);
    }

    /// Marks an object just made in a store as the store's.
    static void MarkStored(TXmlBase& object) noexcept { object.stored_ = true; }
    /// A node of the kinds with public constructors, made in store (counted, marked, and
    /// noted as heavy when it holds outside memory: the rare kinds keep their strings).
    template <typename T, typename... Args>
    static T* NewNodeIn(TXmlNodeStore* store, Args&&... args) {
        // The constructors cannot throw, so the block needs no guard.
        if (!store)
            return new T(std::forward<Args>(args)...);
        T* node = ::new (store->AllocateObject(sizeof(T))) T(std::forward<Args>(args)...);
        MarkStored(*node);
        store->CountNode();
        return node;
    }

    /// Appends a node just made (count 0, no parent, the owner's name table) to an owned list
    /// with room for it (Count() < Capacity()); the list holds the first reference.
    static void AppendFresh(TXmlNodeList& list, TXmlNode* node) noexcept {
        CountFirstHolder(*node);
        list.items_[list.count_++] = node;
        node->parent_ = list.owner_;
        node->memberships_ = 1;
    }

    /// SetVariantAttribute(nameId, value) without dispatch, interning or a copy.
    static void SetAttrFast(TXmlNode& node, int32_t nameId, Variant&& value) {
        node.attrs_.Set(nameId, std::move(value));
    }

    /// The child list of a node that has none yet, made with room for capacity items (in
    /// store, when given). Defined with the list, where its virtual tables are (as
    /// NewAdoptingElement).
    static TXmlNodeList* NewChildList(TXmlNode& node, int32_t capacity,
                                      TXmlNodeStore* store = nullptr);

    /// new TXmlElement(nameTable, nameId, TAdoptTableRef{}), in store when given; made out of
    /// line where the kind's virtual tables are defined, so the compiler stores their
    /// addresses as constants instead of reading them through the construction tables.
    static TXmlElement* NewAdoptingElement(TXmlNameTable* nameTable, int32_t nameId,
                                           TXmlNodeStore* store = nullptr);
    /// new TXmlText(nameTable, TAdoptTableRef{}), made as NewAdoptingElement is.
    static TXmlText* NewAdoptingText(TXmlNameTable* nameTable, TXmlNodeStore* store = nullptr);

    /// Room for capacity attributes on a node that has none, in store when given.
    [[gnu::always_inline]] static void ReserveAttrs(TXmlNode& node, int32_t capacity,
                                                    TXmlNodeStore* store) {
        node.attrs_.ReserveIn(capacity, store);
    }

    /// TXmlAttrArray::TakeRecords on the node's attributes.
    static void TakeAttrs(TXmlNode& node, TXmlAttrData* records, int32_t count,
                          TXmlNodeStore* store) {
        node.attrs_.TakeRecords(records, count, store);
    }

    /// A String value whose bytes, when not inline, are in store (when given).
    static Variant StringIn(std::string_view text, TXmlNodeStore* store) {
        if (!store)
            return Variant(text);
        return Variant::StringIn(text, [store](size_t size) { return store->Allocate(size); });
    }
};

/// A block for an object of size bytes: in store when given, else from the pools.
inline void* NewObjectBlock(size_t size, TXmlNodeStore* store) {
    return store ? store->AllocateObject(size) : memory::Allocate(size);
}

inline TXmlNode::TXmlNode(TXmlNameTable* nameTable, int32_t nodeType, TAdoptTableRef) noexcept
    : nodeType_(static_cast<uint8_t>(nodeType)),
      nameTable_(RefPtr<TXmlNameTable>::Adopt(nameTable)) {}

inline TXmlElement::TXmlElement(TXmlNameTable* nameTable, int32_t nameId,
                                TAdoptTableRef tag) noexcept
    : TXmlNode(nameTable, kElementNode, tag), nameId_(nameId) {}

inline TXmlText::TXmlText(TXmlNameTable* nameTable, TAdoptTableRef tag) noexcept
    : TXmlNode(nameTable, kTextNode, tag) {}

} // namespace lattica
