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

/// Tag of the node constructors for a child that a load puts into its parent's room at once
/// (PlaceChild): the node takes over a table reference as with TAdoptTableRef and is born
/// held by its parent (one holder, one membership, the parent link), so placing it writes
/// only the parent's slot.
struct TBornChild {
    TXmlNode* parent;
};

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

/// References to one name table for the nodes a load makes with TAdoptTableRef: Take counts
/// one and answers the table, and the tally adds them all at once when it ends, however the
/// load ends. For a load that lets go of none of its nodes or their references while it runs
/// (the binary loader), into a node that holds the table.
class TTableRefTally {
public:
    explicit TTableRefTally(TXmlNameTable* table) noexcept : table_(table) {}
    TTableRefTally(const TTableRefTally&) = delete;
    TTableRefTally& operator=(const TTableRefTally&) = delete;
    ~TTableRefTally() { table_->AddRefMany(taken_); }

    TXmlNameTable* Take() noexcept {
        ++taken_;
        return table_;
    }
    /// Counts one reference that a node took over without asking for the table.
    void Count() noexcept { ++taken_; }

private:
    TXmlNameTable* table_;
    int32_t taken_ = 0;
};

/// The builders' way into the node classes (a friend of each). A loader takes table references
/// in batches (TTableRefBatch), or tallies them (TTableRefTally), for nodes made by the
/// New*Adopting functions, makes each child list once with its final capacity (NewChildList)
/// and appends with AppendFresh, which counts the node's first holder without an atomic
/// operation.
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
        return node;
    }

    /// Gives a node made without a name table the reference to table that the caller took for
    /// it (the rare kinds, which have no TAdoptTableRef constructors).
    static void AdoptTable(TXmlNode& node, TXmlNameTable* table) noexcept {
        node.nameTable_ = RefPtr<TXmlNameTable>::Adopt(table);
    }

    /// A child just made (count 0, no parent) gets its first holder and its parent link.
    static void Adopt(TXmlNode& parent, TXmlNode* child) noexcept {
        CountFirstHolder(*child);
        child->parent_ = &parent;
        child->memberships_ = 1;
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

    /// Gives a node without children the count nodes at items (count > 0), each just made
    /// (count 0, no parent, the node's name table), held without a list object: one in the
    /// node itself, more in a block of exactly their number (in store when given).
    static void SetChildren(TXmlNode& node, TXmlNode* const* items, int32_t count,
                            TXmlNodeStore* store) {
        if (count == 1) {
            Adopt(node, items[0]);
            node.children_.one = items[0];
            node.childForm_ = TXmlNode::kChildOne;
            return;
        }
        // The block first: should it fail, the nodes are still the caller's.
        TXmlChildBlock* block = NewChildBlock(count, store);
        TXmlNode** slots = block->Items();
        for (int32_t i = 0; i < count; ++i) {
            Adopt(node, items[i]);
            slots[i] = items[i];
        }
        block->count = count;
        node.children_.block = block;
        node.childForm_ = TXmlNode::kChildBlock;
    }
    /// Room for capacity children (capacity > 0) on a node without any, filled in order by
    /// AppendReserved.
    static void ReserveChildren(TXmlNode& node, int32_t capacity, TXmlNodeStore* store) {
        if (capacity == 1)
            return; // the child goes into the node itself
        node.children_.block = NewChildBlock(capacity, store);
        node.childForm_ = TXmlNode::kChildBlock;
    }
    /// Appends a node just made (count 0, no parent, the node's name table) to the room
    /// ReserveChildren made; the node holds its first reference.
    static void AppendReserved(TXmlNode& node, TXmlNode* child) noexcept {
        Adopt(node, child);
        if (node.childForm_ == TXmlNode::kChildBlock) {
            TXmlChildBlock* block = node.children_.block;
            block->Items()[block->count++] = child;
        } else {
            node.children_.one = child;
            node.childForm_ = TXmlNode::kChildOne;
        }
    }

    /// new TXmlElement(nameTable, nameId, TAdoptTableRef{}), in store when given; made out of
    /// line where the kind's virtual tables are defined, so the compiler stores their
    /// addresses as constants instead of reading them through the construction tables.
    static TXmlElement* NewAdoptingElement(TXmlNameTable* nameTable, int32_t nameId,
                                           TXmlNodeStore* store = nullptr);
    /// new TXmlText(nameTable, TAdoptTableRef{}), made as NewAdoptingElement is.
    static TXmlText* NewAdoptingText(TXmlNameTable* nameTable, TXmlNodeStore* store = nullptr);
    /// An element of store born a child of parent (TBornChild), for PlaceChild: it takes over
    /// a reference to parent's name table, which the caller counts (TTableRefTally::Count).
    static TXmlElement* NewChildElement(int32_t nameId, TXmlNode* parent, TXmlNodeStore& store) {
        return MakeChildElement(store.AllocateObject(sizeof(TXmlElement)), nameId, parent);
    }
    /// A text of store born a child of parent, as NewChildElement.
    static TXmlText* NewChildText(TXmlNode* parent, TXmlNodeStore& store) {
        return MakeChildText(store.AllocateObject(sizeof(TXmlText)), parent);
    }
    /// The constructions of NewChild*, in a store's block: out of line as NewAdoptingElement
    /// is, and calling nothing, so they save no registers.
    static TXmlElement* MakeChildElement(void* block, int32_t nameId, TXmlNode* parent) noexcept;
    static TXmlText* MakeChildText(void* block, TXmlNode* parent) noexcept;
    /// Puts a node born a child of the list's owner (NewChild*) into the list, which has room
    /// for it.
    static void PlaceChild(TXmlNodeList& list, TXmlNode* node) noexcept {
        list.items_[list.count_++] = node;
    }
    /// Puts a node born a child of node (NewChild*) into the room ReserveChildren made.
    static void PlaceChild(TXmlNode& node, TXmlNode* child) noexcept {
        if (node.childForm_ == TXmlNode::kChildBlock) {
            TXmlChildBlock* block = node.children_.block;
            block->Items()[block->count++] = child;
        } else {
            node.children_.one = child;
            node.childForm_ = TXmlNode::kChildOne;
        }
    }

    /// Room for capacity attributes on a node that has none, in store when given.
    [[gnu::always_inline]] static void ReserveAttrs(TXmlNode& node, int32_t capacity,
                                                    TXmlNodeStore* store) {
        node.attrs_.ReserveIn(capacity, store);
    }

    /// A child block with room for capacity items, none in use, in store when given (a block
    /// too large for a page is noted with the store, which frees it at a whole drop).
    static TXmlChildBlock* NewChildBlock(int32_t capacity, TXmlNodeStore* store);

    /// TXmlAttrArray::TakeRecords on the node's attributes.
    static void TakeAttrs(TXmlNode& node, TXmlAttrData* records, int32_t count,
                          TXmlNodeStore* store) {
        node.attrs_.TakeRecords(records, count, store);
    }

    /// Stores an element's value, its block in store when given.
    static void SetValueIn(TXmlElement& element, Variant&& value, TXmlNodeStore* store) {
        if (!store) {
            element.SetValue(std::move(value));
            return;
        }
        element.DropValue();
        element.value_ = ::new (store->Allocate(sizeof(Variant))) Variant(std::move(value));
    }

    /// A String value whose bytes, when not inline, are in store (when given).
    static Variant StringIn(std::string_view text, TXmlNodeStore* store) {
        if (!store)
            return Variant(text);
        return Variant::StringIn(text, [store](size_t size) { return store->Allocate(size); });
    }
};

inline TXmlNode::TXmlNode(TXmlNameTable* nameTable, int32_t nodeType, TAdoptTableRef) noexcept
    : nodeType_(static_cast<uint8_t>(nodeType)),
      nameTable_(RefPtr<TXmlNameTable>::Adopt(nameTable)) {}

inline TXmlNode::TXmlNode(TXmlNameTable* nameTable, int32_t nodeType, TBornChild born) noexcept
    : TXmlBase(1), nodeType_(static_cast<uint8_t>(nodeType)), memberships_(1), parent_(born.parent),
      nameTable_(RefPtr<TXmlNameTable>::Adopt(nameTable)) {}

inline TXmlElement::TXmlElement(TXmlNameTable* nameTable, int32_t nameId,
                                TAdoptTableRef tag) noexcept
    : TXmlNode(nameTable, kElementNode, tag), nameId_(nameId) {}

inline TXmlElement::TXmlElement(TXmlNameTable* nameTable, int32_t nameId, TBornChild born) noexcept
    : TXmlNode(nameTable, kElementNode, born), nameId_(nameId) {}

inline TXmlText::TXmlText(TXmlNameTable* nameTable, TAdoptTableRef tag) noexcept
    : TXmlNode(nameTable, kTextNode, tag) {}

inline TXmlText::TXmlText(TXmlNameTable* nameTable, TBornChild born) noexcept
    : TXmlNode(nameTable, kTextNode, born) {}

} // namespace lattica
