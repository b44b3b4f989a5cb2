#include "lattica/nodes/Node.h"

#include "lattica/nodes/Building.h"
#include "lattica/nodes/CharacterData.h"
#include "lattica/nodes/Document.h"
#include "lattica/nodes/Element.h"
#include "lattica/nodes/TreeWalk.h"
#include "lattica/platform/InlineStack.h"
#include "lattica/values/Messages.h"
#include "lattica/values/ValueText.h"

#include <memory>
#include <unordered_set>
#include <utility>
#include <vector>

namespace lattica {

namespace {

// Kinds whose deep copy takes the children along.
bool ClonesChildren(const TXmlNode* node) noexcept {
    return node->NodeType() == kElementNode || node->NodeType() == kDocumentNode;
}

// Frees node blocks for the tear-down walk; those of a store are dropped from it in
// runs, one atomic operation per run of blocks of one store.
class TDropBatch {
public:
    TDropBatch() noexcept = default;
    TDropBatch(const TDropBatch&) = delete;
    TDropBatch& operator=(const TDropBatch&) = delete;
    ~TDropBatch() { Flush(); }

    void Free(void* block, size_t size) noexcept {
        TXmlNodeStore* store = TXmlNodeStore::Of(block);
        if (!store) {
            memory::Free(block, size);
            return;
        }
        if (store != store_) {
            Flush();
            store_ = store;
        }
        ++count_;
    }

private:
    void Flush() noexcept {
        if (store_)
            store_->Drop(count_);
        store_ = nullptr;
        count_ = 0;
    }

    TXmlNodeStore* store_ = nullptr;
    int64_t count_ = 0;
};

// A run of children of the tear-down walk: its items, the position of its next one, and
// what holds them, to be freed once the walk is past the run: a list object, a child block of
// its own (bytes > 0), or nothing (a single child, a store's block).
struct WalkRun {
    TXmlNode* const* items;
    int32_t count;
    int32_t next;
    bool list;
    bool top; // the dying node's own children
    void* holder;
    size_t bytes;
};

} // namespace

TXmlNode::~TXmlNode() {
    if (childForm_ == kChildNone)
        return;
    if (childForm_ == kChildList && children_.list->RefCount() > 1) {
        // The list is still held elsewhere: it lives on free-standing, and nothing may keep
        // a link to this node.
        TXmlNodeList* list = children_.list;
        ForgetChildren();
        list->owner_ = nullptr;
        for (TXmlNode* item : *list) {
            item->DropMembership();
            if (item->parent_ == this)
                item->parent_ = nullptr;
        }
        list->Release();
        return;
    }
    // This node still holds a reference to its table, so the ones taken over never drop the
    // last one.
    ReleaseSubtree(*this, nameTable_.get());
}

void TXmlNode::ReleaseSubtree(TXmlNode& owner, TXmlNameTable* table) noexcept {
    // An exclusively held list goes without its destructor: its items are settled here, and
    // the rest of it is plain data.
    // Store objects are dropped only after the walk is past them, so the store of a node
    // still to be read stays.
    TDropBatch batch;
    auto freeHolder = [](const WalkRun& run) noexcept {
        if (run.list) {
            auto* done = static_cast<TXmlNodeList*>(run.holder);
            done->FreeItems();
            memory::Free(done, sizeof(TXmlNodeList));
        } else if (run.bytes > 0) {
            memory::Free(run.holder, run.bytes);
        }
    };
    // An exclusively held node whose children and table reference are settled goes without
    // the dispatch and the chain of destructors: the kinds are final, so its fields and its
    // size are known here.
    auto freeNode = [&batch](TXmlNode* node) noexcept {
        // Each kind frees its block with its constant size: no size lookup.
        auto freeAs = [node, &batch](auto* kind) noexcept {
            node->attrs_.Destroy();
            batch.Free(node, sizeof(*kind));
        };
        // Elements and texts first: they are nearly all of a tree.
        if (node->nodeType_ == kElementNode) {
            auto* element = static_cast<TXmlElement*>(node);
            element->DropValue();
            freeAs(element);
        } else if (node->nodeType_ == kTextNode) {
            auto* text = static_cast<TXmlText*>(node);
            std::destroy_at(&text->Value());
            freeAs(text);
        } else {
            switch (node->nodeType_) {
            case kCDATASectionNode: {
                auto* cdata = static_cast<TXmlCDATASection*>(node);
                std::destroy_at(&cdata->data_);
                freeAs(cdata);
                break;
            }
            case kCommentNode: {
                auto* comment = static_cast<TXmlComment*>(node);
                std::destroy_at(&comment->data_);
                freeAs(comment);
                break;
            }
            case kProcessingInstructionNode: {
                auto* pi = static_cast<TXmlProcessingInstruction*>(node);
                std::destroy_at(&pi->data_);
                freeAs(pi);
                break;
            }
            default: // a document among the children (its children were settled)
                (void)node->nameTable_.release();
                delete node;
                return;
            }
        }
    };

    int32_t tableRefs = 0;
    // A single child's item, copied out of its node before the node goes. Only the run the
    // walk is in can be a single child: the walk pushes a run only while items of it remain.
    TXmlNode* single = nullptr;
    // Takes a node's children over into a run; the node is left with none.
    // Whether a block is a store's (it stays with its store) is settled while its node lives.
    auto takeRun = [&single](TXmlNode& node) noexcept {
        const TXmlNodeSpan span = node.Children();
        WalkRun run{span.items, span.count, 0, false, false, node.children_.any, 0};
        if (node.childForm_ == kChildOne) {
            single = node.children_.one;
            run.items = &single;
        } else if (node.childForm_ == kChildList) {
            run.list = true;
        } else if (node.childForm_ == kChildBlock && !memory::ArenaOf(node.children_.block)) {
            run.bytes = node.children_.block->Bytes();
        }
        node.ForgetChildren();
        return run;
    };
    WalkRun current = takeRun(owner);
    current.top = true;
    // The top nodes of an untouched store go with it at once, after the walk.
    TXmlNodeStore* whole = TXmlNodeStore::WholeIn({current.items, current.count});
    // Depth first in document order, the order the loaders allocate in; a run is left for its
    // last item's children without a frame, so a deep chain needs none.
    InlineStack<WalkRun, 32> pending;
    for (;;) {
        bool below = false;
        WalkRun sub{};
        while (current.next < current.count) {
            TXmlNode* item = current.items[current.next++];
            if (whole && current.top && item->Stored() && TXmlNodeStore::Of(item) == whole)
                continue;
            if (item->RefCount() != 1) {
                // Held elsewhere too: taken out as Clear does.
                item->parent_ = nullptr;
                item->DropMembership();
                item->Release();
                continue;
            }
            if (item->childForm_ != kChildNone) {
                const bool shared =
                    item->childForm_ == kChildList && item->children_.list->RefCount() != 1;
                // A single child is always the last of its run, so such a run is never pushed.
                if (shared || (item->ChildCount() > 0 && current.next < current.count &&
                               !pending.TryPush(current))) {
                    // A child list held elsewhere, or no memory for a deeper walk: the item's
                    // own destructor settles its children.
                    delete item;
                    continue;
                }
                sub = takeRun(*item);
                below = sub.count > 0;
                if (!below)
                    freeHolder(sub);
            }
            // Each node counts once in its table's count, so the references taken over from
            // nodes of the table fit in it.
            TXmlNameTable* own = item->nameTable_.get();
            if (own == table)
                ++tableRefs;
            else if (own)
                own->Release();
            freeNode(item);
            if (below)
                break;
        }
        if (below) {
            if (current.next == current.count)
                freeHolder(current);
            current = sub;
            continue;
        }
        freeHolder(current);
        if (pending.Empty())
            break;
        current = pending.Back();
        pending.Pop();
    }
    if (table)
        table->ReleaseMany(tableRefs);
    if (whole)
        whole->DropWhole();
}

// ---- whole stores ---------------------------------------------------------------------------

TXmlNodeStore* TXmlNodeStore::WholeIn(TXmlNodeSpan items) noexcept {
    TXmlNodeStore* store = nullptr;
    int32_t found = 0;
    for (const TXmlNode* item : items) {
        if (!item->Stored())
            continue;
        TXmlNodeStore* of = Of(item);
        if (!store) {
            if (!of->Untouched())
                return nullptr;
            store = of;
        }
        if (of != store)
            continue;
        if (item->RefCount() != 1)
            return nullptr;
        ++found;
    }
    return store && found == store->Tops() ? store : nullptr;
}

void TXmlNodeStore::DropWhole() noexcept {
    for (const THeavyRun* run = heavy_; run; run = run->previous) {
        for (int32_t i = 0; i < run->count; ++i) {
            const THeavy& object = run->items[i];
            if (object.node)
                TXmlNode::ReleaseOutsideFields(*object.node);
            else
                memory::Free(object.block, object.block->Bytes());
        }
    }
    if (table_ && made_ > 0)
        table_->ReleaseMany(static_cast<int32_t>(made_));
    Release(made_);
}

void TXmlNode::ReleaseOutsideFields(TXmlNode& node) noexcept {
    node.attrs_.Destroy();
    switch (node.nodeType_) {
    case kElementNode:
        static_cast<TXmlElement&>(node).DropValue();
        break;
    case kTextNode:
        std::destroy_at(&static_cast<TXmlText&>(node).Value());
        break;
    case kCDATASectionNode:
    case kCommentNode:
        std::destroy_at(&static_cast<TXmlCharacterData&>(node).data_);
        break;
    case kProcessingInstructionNode:
        std::destroy_at(&static_cast<TXmlProcessingInstruction&>(node).data_);
        break;
    default:
        break;
    }
}

// ---- IXmlNode ------------------------------------------------------------------------------

RefPtr<IXmlNameTable> TXmlNode::GetNameTable() {
    return RefPtr<IXmlNameTable>(nameTable_.get());
}

std::string TXmlNode::GetNodeName() {
    return std::string(nameTable_->NameRef(GetNodeNameID()));
}

uint16_t TXmlNode::GetDataType() {
    return kVarString;
}

Variant TXmlNode::GetTypedValue() {
    return Variant(GetText());
}

void TXmlNode::SetTypedValue(const Variant& value) {
    SetText(value.ToString());
}

RefPtr<IXmlNode> TXmlNode::CloneNode(bool deep) {
    RefPtr<TXmlNode> root = CloneShallow();
    if (!deep || !ClonesChildren(this) || !HasChildren())
        return RefPtr<IXmlNode>(std::move(root));
    root->GetChildNodeList()->SetCapacity(ChildCount());
    // Copies in document order. copy is the copy of the node whose children are being copied,
    // and a copy's parent link leads back up.
    struct Cloner {
        TXmlNode* copy;
        [[gnu::always_inline]] TWalkStep Enter(TXmlNode* node, size_t) {
            RefPtr<TXmlNode> made = node->CloneShallow();
            TXmlNode* child = made.get();
            copy->children_.list->Append(std::move(made));
            if (!ClonesChildren(node) || !node->HasChildren())
                return TWalkStep::SkipChildren;
            child->GetChildNodeList()->SetCapacity(node->ChildCount());
            copy = child;
            return TWalkStep::Continue;
        }
        enum : bool { kLeaveWalkedOnly = true };
        void Leave(TXmlNode*, size_t) { copy = copy->parent_; }
    };
    WalkChildren(Children(), Cloner{root.get()});
    return RefPtr<IXmlNode>(std::move(root));
}

RefPtr<IXmlNode> TXmlNode::GetParentNode() {
    return RefPtr<IXmlNode>(parent_);
}

RefPtr<IXmlDocument> TXmlNode::GetOwnerDocument() {
    return RefPtr<IXmlDocument>(OwnerDocument());
}

RefPtr<IXmlNodeList> TXmlNode::GetChildNodes() {
    return RefPtr<IXmlNodeList>(GetChildNodeList());
}

void TXmlNode::AppendChild(IXmlNode* child) {
    TXmlNode* node = NodeOf(child);
    if (!node)
        Raise(Msg::NodeMissing);
    if (IsInSubtreeOf(node))
        Raise(Msg::InsertIntoOwnSubtree);
    GetChildNodeList()->Insert(node, -1);
}

void TXmlNode::InsertBefore(IXmlNode* child, IXmlNode* refChild) {
    TXmlNode* node = NodeOf(child);
    if (!node)
        Raise(Msg::NodeMissing);
    if (IsInSubtreeOf(node))
        Raise(Msg::InsertIntoOwnSubtree);
    TXmlNodeList* list = GetChildNodeList();
    const int32_t index = refChild ? list->IndexOf(NodeOf(refChild)) : -1;
    list->Insert(node, index);
}

void TXmlNode::ReplaceChild(IXmlNode* newChild, IXmlNode* oldChild) {
    TXmlNode* node = NodeOf(newChild);
    if (!node)
        Raise(Msg::NodeMissing);
    TXmlNodeList* list = GetChildNodeList();
    const int32_t index = list->IndexOf(NodeOf(oldChild));
    if (index < 0 || list->Item(index) == node)
        return;
    if (IsInSubtreeOf(node))
        Raise(Msg::InsertIntoOwnSubtree);
    list->Replace(index, node);
}

int32_t TXmlNode::RemoveChild(IXmlNode* child) {
    return GetChildNodeList()->Remove(NodeOf(child));
}

void TXmlNode::RemoveAllChildren() {
    if (childForm_ != kChildNone)
        GetChildNodeList()->Clear();
}

RefPtr<IXmlElement> TXmlNode::AsElement() {
    return nullptr;
}

RefPtr<IXmlText> TXmlNode::AsText() {
    return nullptr;
}

RefPtr<IXmlCDATASection> TXmlNode::AsCDATASection() {
    return nullptr;
}

RefPtr<IXmlComment> TXmlNode::AsComment() {
    return nullptr;
}

RefPtr<IXmlProcessingInstruction> TXmlNode::AsProcessingInstruction() {
    return nullptr;
}

// ---- virtual operations ----------------------------------------------------------------------

TXmlNodeList* TXmlNode::MakeChildList() {
    // A loaded tree whose children change is no longer just what its load built (and a
    // block noted by its store goes here).
    if (Stored())
        MarkStoreShared();
    // The list takes over the children with their references, parent links and memberships.
    const TXmlNodeSpan children = Children();
    auto* list = new TXmlNodeList(this);
    TXmlBuilder::CountFirstHolder(*list);
    if (children.count > 0) {
        try {
            list->Reallocate(children.count);
        } catch (...) {
            delete list;
            throw;
        }
        std::copy(children.begin(), children.end(), list->items_);
        list->count_ = children.count;
    }
    if (childForm_ == kChildBlock)
        memory::Free(children_.block, children_.block->Bytes());
    childForm_ = kChildList;
    children_.list = list;
    return list;
}

void TXmlNode::SetNodeNameID(int32_t) {}

// ---- internals -------------------------------------------------------------------------------

TXmlDocument* TXmlNode::OwnerDocument() const noexcept {
    for (const TXmlNode* node = this; node; node = node->parent_)
        if (node->nodeType_ == kDocumentNode)
            return static_cast<TXmlDocument*>(const_cast<TXmlNode*>(node));
    return nullptr;
}

bool TXmlNode::EffectivePreserveWhiteSpace() const noexcept {
    const TXmlDocument* document = OwnerDocument();
    return document ? document->PreserveWhiteSpace() : DefaultPreserveWhiteSpace;
}

bool TXmlNode::IsInSubtreeOf(const TXmlNode* node) const {
    bool complete = true;
    for (const TXmlNode* current = this; current; current = current->parent_) {
        if (current == node)
            return true;
        // The parent links name every ancestor only while each node on the way is held by
        // one owned list at most, and by none when it has no parent link.
        if (current->memberships_ > 1 || (current->memberships_ == 1 && !current->parent_))
            complete = false;
    }
    if (complete)
        return false;
    // A node held by several lists is searched once.
    struct Search {
        const TXmlNode* target;
        std::unordered_set<const TXmlNode*> seen;
        TWalkStep Enter(TXmlNode* current, size_t) {
            if (current == target)
                return TWalkStep::Stop;
            return seen.insert(current).second ? TWalkStep::Continue : TWalkStep::SkipChildren;
        }
    };
    return !WalkTree(const_cast<TXmlNode*>(node), Search{this, {}});
}

void TXmlNode::MoveToNameTable(TXmlNameTable* newTable) {
    if (nameTable_ == newTable)
        return;
    // One map per old table met: a subtree normally has one, but a node that was appended
    // under a second parent may have moved to another table since.
    struct IdMap {
        const TXmlNameTable* source;
        std::vector<int32_t> ids;
    };
    std::vector<IdMap> maps;
    auto mapFor = [&](const TXmlNameTable* source) -> const std::vector<int32_t>& {
        for (const IdMap& map : maps)
            if (map.source == source)
                return map.ids;
        IdMap& map = maps.emplace_back(IdMap{source, {}});
        if (source) {
            const int32_t count = source->NameCount();
            map.ids.reserve(static_cast<size_t>(count));
            for (int32_t id = 0; id < count; ++id)
                map.ids.push_back(newTable->GetNameID(source->NameAt(id)));
        }
        return map.ids;
    };
    // -1 (the empty name) has no entry and stays -1.
    auto translate = [](const std::vector<int32_t>& ids, int32_t id) noexcept {
        return id >= 0 && static_cast<size_t>(id) < ids.size() ? ids[static_cast<size_t>(id)] : -1;
    };
    struct NameMover {
        TXmlNameTable* table;
        decltype(mapFor)& idsOf;
        decltype(translate)& translated;
        TWalkStep Enter(TXmlNode* node, size_t) {
            if (node->nameTable_ == table)
                return TWalkStep::SkipChildren;
            const std::vector<int32_t>& ids = idsOf(node->nameTable_.get());
            node->SetNodeNameID(translated(ids, node->GetNodeNameID()));
            node->attrs_.TranslateNames([&](int32_t id) { return translated(ids, id); });
            node->nameTable_ = table;
            return TWalkStep::Continue;
        }
    };
    WalkTree(this, NameMover{newTable, mapFor, translate});
}

std::string TXmlNode::ChildrenText() {
    std::string result;
    if (!HasChildren())
        return result;
    auto add = [&result](std::string_view text) {
        if (text.empty())
            return;
        if (!result.empty())
            result += ' ';
        result += text;
    };
    // A child element contributes its own text: descend into its children, or take its
    // stored value when it has none. Joining the non-empty pieces in document order gives
    // the same text as asking each child element in turn.
    struct Gatherer {
        decltype(add)& append;
        TWalkStep Enter(TXmlNode* child, size_t) {
            switch (child->nodeType_) {
            case kElementNode:
                if (child->HasChildren())
                    return TWalkStep::Continue;
                if (const Variant& value = static_cast<TXmlElement*>(child)->Value();
                    !value.IsEmpty())
                    append(VariantToXmlText(value));
                break;
            case kTextNode:
            case kCDATASectionNode:
                append(child->GetText());
                break;
            default:
                break;
            }
            return TWalkStep::SkipChildren;
        }
    };
    WalkChildren(Children(), Gatherer{add});
    return result;
}

} // namespace lattica
