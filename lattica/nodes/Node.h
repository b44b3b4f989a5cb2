#pragma once

#include "lattica/nodes/Attributes.h"
#include "lattica/nodes/Base.h"
#include "lattica/nodes/NameTable.h"
#include "lattica/nodes/NodeList.h"
#include "lattica/nodes/NodeStore.h"
#include "lattica/platform/Memory.h"
#include "lattica/platform/RefPtr.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lattica {

class TXmlDocument;
class TXmlElement;

struct TAdoptTableRef;
struct TBornChild;
struct TXmlBuilder;

/// A run of a node's children: the items in order, each held (counted) by the node or its
/// list. Valid until the node's children change or its list object is made.
struct TXmlNodeSpan {
    TXmlNode* const* items = nullptr;
    int32_t count = 0;

    TXmlNode* const* begin() const noexcept { return items; }
    TXmlNode* const* end() const noexcept { return items + count; }
    int32_t Count() const noexcept { return count; }
    bool Empty() const noexcept { return count == 0; }
    TXmlNode* Item(int32_t index) const noexcept { return items[index]; }
};

/// A loaded node's children without a list object: the count and the capacity, then the
/// items.
struct TXmlChildBlock {
    int32_t count;
    int32_t capacity;
    TXmlNode** Items() noexcept { return reinterpret_cast<TXmlNode**>(this + 1); }
    /// The bytes of a block with room for capacity items.
    static size_t Bytes(int32_t capacity) noexcept {
        return sizeof(TXmlChildBlock) + sizeof(void*) * static_cast<size_t>(capacity);
    }
    /// The block's own bytes.
    size_t Bytes() const noexcept { return Bytes(capacity); }
};

/// The abstract node: parent link (uncounted), counted name table, attributes and children.
/// Every IXmlNode is a TXmlNode (NodeOf).
///
/// A node's children are held in one of three forms: a single child in the node itself, a
/// block of items (both made by the loaders), or a child list object, which is made on first
/// use (GetChildNodeList) and takes over the items of the other forms. Readers use Children(),
/// which never makes a list; every change goes through the list object.
///
/// Builders (code that makes many nodes) make nodes with MakeRef<TXmlElement>(table, nameId)
/// and friends and append them with TXmlNodeList::Append(RefPtr<TXmlNode>&&) on
/// GetChildNodeList(): no extra counting, no name-ID translation when the tables are the same.
/// They read with NodeType(), Children(), Attrs() and the kinds' field accessors. The
/// loaders' faster paths are in nodes/Building.h.
class TXmlNode : public TXmlBase, public virtual IXmlNode {
public:
    // Nodes come from the small-object pools; the deleting destructor passes the kind's size.
    static void* operator new(size_t size) { return memory::Allocate(size); }
    static void operator delete(void* block, size_t size) noexcept { FreeObject(block, size); }

    // ---- IXmlNode, in the interface's order -------------------------------------------------
    RefPtr<IXmlNameTable> GetNameTable() override;
    std::string GetNodeName() override;
    int32_t GetNodeNameID() override = 0;
    int32_t GetNodeType() override { return nodeType_; }
    std::string GetText() override = 0;
    void SetText(std::string_view text) override = 0;
    /// 256 (an 8-bit string).
    uint16_t GetDataType() override;
    /// A string value holding GetText().
    Variant GetTypedValue() override;
    /// SetText of the value's general text conversion.
    void SetTypedValue(const Variant& value) override;
    std::string GetXml() override = 0;
    /// A copy of the node (and with deep, of its subtree, built without recursion); the copy
    /// has no parent. What each kind copies is its CloneShallow.
    RefPtr<IXmlNode> CloneNode(bool deep) override;
    RefPtr<IXmlNode> GetParentNode() override;
    /// The node itself or the first document up the parent links, or null.
    RefPtr<IXmlDocument> GetOwnerDocument() override;
    RefPtr<IXmlNodeList> GetChildNodes() override;
    /// AppendChild, InsertBefore and ReplaceChild raise Msg::NodeMissing for a null node and
    /// Msg::InsertIntoOwnSubtree, changing nothing, when this node lies in the node's subtree.
    void AppendChild(IXmlNode* child) override;
    void InsertBefore(IXmlNode* child, IXmlNode* refChild) override;
    void ReplaceChild(IXmlNode* newChild, IXmlNode* oldChild) override;
    int32_t RemoveChild(IXmlNode* child) override;
    RefPtr<IXmlElement> AppendNewElement(int32_t nameId) override;
    RefPtr<IXmlElement> AppendNewElement(std::string_view name) override;
    RefPtr<IXmlText> AppendNewText(std::string_view text) override;
    RefPtr<IXmlCDATASection> AppendNewCDATASection(std::string_view text) override;
    RefPtr<IXmlComment> AppendNewComment(std::string_view text) override;
    RefPtr<IXmlProcessingInstruction>
    AppendNewProcessingInstruction(int32_t targetId, std::string_view data) override;
    RefPtr<IXmlProcessingInstruction>
    AppendNewProcessingInstruction(std::string_view target, std::string_view data) override;
    std::string GetChildElementText(std::string_view name, std::string_view def) override;
    std::string GetChildElementText(int32_t nameId, std::string_view def) override;
    void SetChildElementText(std::string_view name, std::string_view value) override;
    void SetChildElementText(int32_t nameId, std::string_view value) override;
    RefPtr<IXmlNode> RequireChildElement(int32_t nameId) override;
    RefPtr<IXmlNode> RequireChildElement(std::string_view name) override;
    RefPtr<IXmlNode> ObtainChildElement(int32_t nameId) override;
    RefPtr<IXmlNode> ObtainChildElement(std::string_view name) override;
    void RemoveAllChildren() override;
    RefPtr<IXmlNodeList> SelectNodes(std::string_view expression) override;
    RefPtr<IXmlNode> SelectSingleNode(std::string_view expression) override;
    RefPtr<IXmlElement> FindChildByAttribute(std::string_view elementName,
                                             std::string_view attrName,
                                             const Variant& value) override;
    int32_t GetAttributeCount() override;
    int32_t GetAttributeNameID(int32_t index) override;
    std::string GetAttributeName(int32_t index) override;
    void RemoveAttribute(std::string_view name) override;
    void RemoveAttribute(int32_t nameId) override;
    void RemoveAllAttributes() override;
    bool HasAttribute(int32_t nameId) override;
    bool HasAttribute(std::string_view name) override;
    uint16_t GetAttributeType(int32_t nameId) override;
    uint16_t GetAttributeType(std::string_view name) override;
    Variant GetVariantAttribute(int32_t nameId, const Variant& def) override;
    Variant GetVariantAttribute(std::string_view name, const Variant& def) override;
    void SetVariantAttribute(int32_t nameId, const Variant& value) override;
    void SetVariantAttribute(std::string_view name, const Variant& value) override;
    std::string RequireAttribute(int32_t nameId) override;
    std::string RequireAttribute(std::string_view name) override;
    std::string GetAttribute(int32_t nameId, std::string_view def) override;
    std::string GetAttribute(std::string_view name, std::string_view def) override;
    void SetAttribute(int32_t nameId, std::string_view value) override;
    void SetAttribute(std::string_view name, std::string_view value) override;
    bool GetBoolAttribute(int32_t nameId, bool def) override;
    bool GetBoolAttribute(std::string_view name, bool def) override;
    void SetBoolAttribute(int32_t nameId, bool value) override;
    void SetBoolAttribute(std::string_view name, bool value) override;
    int32_t GetIntAttribute(int32_t nameId, int32_t def) override;
    int32_t GetIntAttribute(std::string_view name, int32_t def) override;
    void SetIntAttribute(int32_t nameId, int32_t value) override;
    void SetIntAttribute(std::string_view name, int32_t value) override;
    double GetDateTimeAttribute(int32_t nameId, double def) override;
    double GetDateTimeAttribute(std::string_view name, double def) override;
    void SetDateTimeAttribute(int32_t nameId, double value) override;
    void SetDateTimeAttribute(std::string_view name, double value) override;
    double GetFloatAttribute(int32_t nameId, double def) override;
    double GetFloatAttribute(std::string_view name, double def) override;
    void SetFloatAttribute(int32_t nameId, double value) override;
    void SetFloatAttribute(std::string_view name, double value) override;
    int32_t GetHexAttribute(std::string_view name, int32_t def) override;
    int32_t GetHexAttribute(int32_t nameId, int32_t def) override;
    void SetHexAttribute(std::string_view name, int32_t value, int32_t digits) override;
    void SetHexAttribute(int32_t nameId, int32_t value, int32_t digits) override;
    int32_t GetChoiceAttribute(std::string_view name, const std::vector<std::string>& values,
                               int32_t def) override;
    int32_t GetChoiceAttribute(int32_t nameId, const std::vector<std::string>& values,
                               int32_t def) override;
    int32_t RequireChoiceAttribute(std::string_view name,
                                   const std::vector<std::string>& values) override;
    int32_t RequireChoiceAttribute(int32_t nameId, const std::vector<std::string>& values) override;
    Variant GetPathValue(std::string_view path) override;
    void SetPathValue(std::string_view path, const Variant& value) override;
    RefPtr<IXmlElement> AsElement() override;
    RefPtr<IXmlText> AsText() override;
    RefPtr<IXmlCDATASection> AsCDATASection() override;
    RefPtr<IXmlComment> AsComment() override;
    RefPtr<IXmlProcessingInstruction> AsProcessingInstruction() override;

    // ---- virtual operations of the kinds -----------------------------------------------
    /// The child list object, made on first use (empty, or taking over the children held
    /// without one) and owned by this node.
    TXmlNodeList* GetChildNodeList() {
        return childForm_ == kChildList ? children_.list : MakeChildList();
    }
    /// Stores the name ID (elements) or target ID (processing instructions); others ignore it.
    virtual void SetNodeNameID(int32_t id);
    /// A new node of the same kind and name table with a copy of the kind's own fields (and,
    /// for elements, of the attributes); no parent, no children.
    virtual RefPtr<TXmlNode> CloneShallow() = 0;

    // ---- non-virtual internals -----------------------------------------------------------
    /// The node type code (kElementNode, ...) without dispatch.
    int32_t NodeType() const noexcept { return nodeType_; }
    TXmlNode* ParentNode() const noexcept { return parent_; }
    TXmlNameTable* NameTable() const noexcept { return nameTable_.get(); }
    /// The children in order, in whatever form they are held (never makes a list).
    TXmlNodeSpan Children() const noexcept {
        switch (childForm_) {
        case kChildOne:
            return {&children_.one, 1};
        case kChildBlock:
            return {children_.block->Items(), children_.block->count};
        case kChildList:
            return {children_.list->begin(), children_.list->Count()};
        default:
            return {};
        }
    }
    /// The number of children (never makes a list).
    int32_t ChildCount() const noexcept { return Children().count; }
    /// True when the node has at least one child.
    bool HasChildren() const noexcept { return ChildCount() > 0; }
    /// The child list object when it was made, else null (never makes one).
    TXmlNodeList* ChildListObject() const noexcept {
        return childForm_ == kChildList ? children_.list : nullptr;
    }
    TXmlAttrArray& Attrs() noexcept { return attrs_; }
    const TXmlAttrArray& Attrs() const noexcept { return attrs_; }

    /// The node itself or the first document up the parent links, or null.
    TXmlDocument* OwnerDocument() const noexcept;
    /// The owner document's preserve-white-space flag, else DefaultPreserveWhiteSpace.
    bool EffectivePreserveWhiteSpace() const noexcept;
    /// True when this node lies in node's subtree (is node, or a descendant through child
    /// lists). Walks the parent links, and searches node's subtree only when a node held by
    /// more than one owned list (or by one without a parent link) makes the links incomplete.
    bool IsInSubtreeOf(const TXmlNode* node) const;

    /// Re-binds this subtree to newTable: every node name ID and attribute name ID is
    /// translated by name (newTable receives every name of each old table met); -1 stays -1.
    /// Subtrees already in newTable are not visited. Runs without recursion.
    void MoveToNameTable(TXmlNameTable* newTable);
    /// Replaces the name table without translating any ID (the binary loader gives a
    /// document a fresh table before it reads the nodes).
    void ResetNameTable(TXmlNameTable* table) noexcept { nameTable_ = table; }

    /// The first child (any kind) whose GetNodeNameID is nameId; reads an existing child
    /// list only. Defined with the navigation operations.
    TXmlNode* FirstChildElement(int32_t nameId);
    /// The attribute record in use with that name ID, or null. Defined with the attributes.
    TXmlAttrData* FindAttrData(int32_t nameId);
    /// The position of the record's value in values (case-insensitive), else raises
    /// Msg::BadChoiceValue. Defined with the attributes.
    int32_t MatchChoice(const TXmlAttrData& record, const std::vector<std::string>& values);

protected:
    TXmlNode(TXmlNameTable* nameTable, int32_t nodeType) noexcept
        : nodeType_(static_cast<uint8_t>(nodeType)), nameTable_(nameTable) {}
    /// Takes over a table reference the caller holds; defined in nodes/Building.h.
    TXmlNode(TXmlNameTable* nameTable, int32_t nodeType, TAdoptTableRef) noexcept;
    TXmlNode(TXmlNameTable* nameTable, int32_t nodeType, TBornChild born) noexcept;
    /// Releases the subtree without recursion; a child list still held elsewhere loses its
    /// owner link and its items their parent links to this node.
    ~TXmlNode() override;

    /// The texts of the element, text and CDATA children (elements contributing their own
    /// text), non-empty ones joined by single spaces; gathered without recursion.
    std::string ChildrenText();

private:
    friend class TXmlNodeList;
    friend struct TXmlBuilder;
    TXmlNodeList* MakeChildList();
    /// Releases the exclusively held children of a dying node, and the subtrees under them,
    /// in document order without recursion; references to table are dropped at once.
    /// Exclusively held nodes and lists go without their destructors: their fields are
    /// released there.
    static void ReleaseSubtree(TXmlNode& owner, TXmlNameTable* table) noexcept;
    friend class TXmlNodeStore;
    /// Releases what a store node's fields hold outside its store (attribute values and
    /// strings in blocks of their own); its store lets go of the rest.
    static void ReleaseOutsideFields(TXmlNode& node) noexcept;
    static constexpr uint8_t kMembershipsUnknown = 0xFF;
    void AddMembership() noexcept {
        if (memberships_ != kMembershipsUnknown)
            ++memberships_;
    }
    void DropMembership() noexcept {
        if (memberships_ != kMembershipsUnknown && memberships_ > 0)
            --memberships_;
    }

    // The forms of childForm_.
    static constexpr uint8_t kChildNone = 0;
    static constexpr uint8_t kChildOne = 1;   // children_.one
    static constexpr uint8_t kChildBlock = 2; // children_.block, a block of its own or a store's
    static constexpr uint8_t kChildList = 3;  // children_.list, counted
    /// Takes the children out of the node, which then has none; the caller settles them and
    /// what held them (the span's items stay where they were, except a single child's,
    /// which the caller copies first).
    void ForgetChildren() noexcept {
        childForm_ = kChildNone;
        children_.any = nullptr;
    }

    // Field order packs these three into the base's tail padding.
    uint8_t nodeType_;
    /// Number of owned lists holding this node (a node holding its children without a
    /// list counts as one); kMembershipsUnknown sticks once reached.
    uint8_t memberships_ = 0;
    uint8_t childForm_ = kChildNone;
    TXmlNode* parent_ = nullptr;
    RefPtr<TXmlNameTable> nameTable_;
    TXmlAttrArray attrs_;
    union {
        void* any;
        TXmlNode* one;
        TXmlChildBlock* block;
        TXmlNodeList* list;
    } children_{nullptr};
};

inline void TXmlNodeList::Attach(TXmlNode* node) {
    node->parent_ = owner_;
    node->AddMembership();
    if (node->nameTable_ != owner_->nameTable_) [[unlikely]]
        node->MoveToNameTable(owner_->nameTable_.get());
}

inline void TXmlNodeList::Append(RefPtr<TXmlNode>&& node) {
    if (count_ == capacity_) [[unlikely]]
        Reallocate(GrowCapacity(capacity_));
    TXmlNode* item = node.release();
    items_[count_++] = item;
    if (owner_)
        Attach(item);
}

/// The node object behind an interface (every IXmlNode is a TXmlNode).
inline TXmlNode* NodeOf(IXmlNode* node) noexcept {
    return node ? static_cast<TXmlNode*>(node->GetObject()) : nullptr;
}

} // namespace lattica
