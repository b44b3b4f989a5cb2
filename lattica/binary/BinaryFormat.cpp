#include "BinaryFormat.h"

#include "lattica/binary/BinStreams.h"
#include "lattica/nodes/Building.h"
#include "lattica/nodes/CharacterData.h"
#include "lattica/nodes/Element.h"
#include "lattica/nodes/NameTable.h"
#include "lattica/nodes/Node.h"
#include "lattica/nodes/NodeList.h"
#include "lattica/nodes/NodeStore.h"
#include "lattica/nodes/TreeWalk.h"
#include "lattica/platform/InlineStack.h"
#include "lattica/values/Messages.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lattica {

namespace {

// The smallest child record takes two bytes (a type byte and an empty string or value), as
// does the smallest attribute (a name ID and an Empty value).
constexpr int32_t kMinRecordSize = 2;

// The special names as an 8-bit image holds them, each a length byte and its bytes: the
// start of every image's names.
constexpr std::string_view kSpecialSection =
    "\x05#text\x0E#cdata-section\x08#comment\x09#document\x03xml";
static_assert(kSpecialSection.size() == 44);

// The bytes of the reader's window, read in place: the hot loop keeps its cursor in a local
// and tests the bounds inline. A value that crosses the window's end (only a stream reader's
// window has bytes beyond it; an in-memory image is one window) goes to the reader's own
// functions, and the window is taken again after them.
class TImageCursor {
public:
    explicit TImageCursor(TBinXmlReader& reader) : reader_(reader) { LoadWindow(); }
    TImageCursor(const TImageCursor&) = delete;
    TImageCursor& operator=(const TImageCursor&) = delete;

    /// Hands the bytes read back to the reader.
    void SyncReader() noexcept { reader_.Consume(static_cast<int32_t>(p_ - reader_.Next())); }

    /// Bytes of the image not yet read.
    int64_t BytesLeft() const noexcept { return (end_ - p_) + beyond_; }
    /// The rest of the image, when the window holds all of it; else empty.
    std::string_view WholeRest() const noexcept {
        if (beyond_ != 0)
            return {};
        return {reinterpret_cast<const char*>(p_), static_cast<size_t>(end_ - p_)};
    }
    /// Steps over size bytes of WholeRest().
    void Skip(size_t size) noexcept { p_ += size; }
    /// The offset of the next byte in the image.
    int64_t Offset() const noexcept { return OffsetAt(BytesLeft()); }
    /// The offset where BytesLeft() was left.
    int64_t OffsetAt(int64_t left) const noexcept { return reader_.ImageEnd() - left; }

    uint8_t Byte() {
        if (p_ < end_) [[likely]]
            return *p_++;
        SyncReader();
        const uint8_t b = ReadByte(reader_);
        LoadWindow();
        return b;
    }

    /// Consumes the next byte when it is in the window and is byte.
    bool SkipByte(uint8_t byte) noexcept {
        if (p_ < end_ && *p_ == byte) [[likely]] {
            ++p_;
            return true;
        }
        return false;
    }

    /// A compact integer; size is the number of bytes it took, for the errors' offsets.
    [[gnu::always_inline]] int32_t CompactInt(int32_t& size) {
        const uint8_t* const start = p_;
        int32_t value;
        if (DecodeCompactInt(p_, end_, value)) [[likely]] {
            size = static_cast<int32_t>(p_ - start);
            return value;
        }
        const int64_t left = BytesLeft();
        SyncReader();
        value = ReadCompactInt(reader_);
        LoadWindow();
        size = static_cast<int32_t>(left - BytesLeft());
        return value;
    }
    int32_t CompactInt() {
        int32_t size;
        return CompactInt(size);
    }

    /// A name ID of a node or an attribute: -1 (no name) or an ID the table holds, so no
    /// later lookup reaches outside the table. nameCount is the table's NameCount().
    [[gnu::always_inline]] int32_t NameId(int32_t nameCount) {
        int32_t size;
        const int32_t id = CompactInt(size);
        // -1..nameCount-1 in one unsigned compare.
        if (static_cast<uint32_t>(id) + 1u > static_cast<uint32_t>(nameCount)) [[unlikely]]
            RaiseImageError(Offset() - size, Msg::BinaryBadNameId);
        return id;
    }

    /// A typed value into value, which is Empty.
    [[gnu::always_inline]] void ReadValue(Variant& value) {
        if (DecodeValue(p_, end_, value)) [[likely]]
            return;
        SyncReader();
        ReadVariantSlow(reader_, value);
        LoadWindow();
    }

    /// ReadValue for a node of store, its string in the store; answers whether the value
    /// holds memory outside the store.
    [[gnu::always_inline]] bool ReadValueIn(Variant& value, TXmlNodeStore& store) {
        bool outside = false;
        if (DecodeValue(p_, end_, value, [&store, &outside](Variant& to, std::string_view text) {
                to.InitStringIn(text, [&store](size_t size) { return store.Allocate(size); });
                if (text.size() > TXmlNodeStore::kMaxBlock) [[unlikely]]
                    outside = true;
            })) [[likely]]
            return outside;
        SyncReader();
        outside = ReadValueOutside(reader_, value);
        LoadWindow();
        return outside;
    }

    /// A fixed 4-byte little-endian integer.
    int32_t Int32LE() {
        if (end_ - p_ >= 4) [[likely]] {
            const int32_t value = DecodeInt32LE(p_);
            p_ += 4;
            return value;
        }
        SyncReader();
        const int32_t value = ReadInt32LE(reader_);
        LoadWindow();
        return value;
    }

    /// count names (count >= kSpecialNameCount) into names, when they are 8-bit strings in the
    /// window that begin with the special names' own bytes. Else answers false, having
    /// consumed nothing.
    bool NamesInPlace(int32_t count, TNameBlock& names) {
        if ((reader_.Options() & kBinOptionUtf16) != 0 ||
            end_ - p_ < static_cast<ptrdiff_t>(kSpecialSection.size()) ||
            std::memcmp(p_, kSpecialSection.data(), kSpecialSection.size()) != 0)
            return false;
        const uint8_t* const rest = p_ + kSpecialSection.size();
        const uint8_t* q = rest;
        std::string_view name;
        for (int32_t id = kSpecialNameCount; id < count; ++id)
            if (!DecodeString8(q, end_, name))
                return false;
        // The other names' strings are copied as they stand, and read again from the copy.
        const auto size = static_cast<size_t>(q - rest);
        TNameBlock block(count, size);
        std::string_view* views = block.Names();
        std::copy(std::begin(kSpecialNames), std::end(kSpecialNames), views);
        if (size > 0)
            std::memcpy(block.Bytes(), rest, size);
        const auto* copy = reinterpret_cast<const uint8_t*>(block.Bytes());
        for (int32_t id = kSpecialNameCount; id < count; ++id)
            DecodeString8(copy, copy + size, views[id]);
        names = std::move(block);
        p_ = q;
        return true;
    }

    /// A string by option, appended to names.
    [[gnu::always_inline]] void AppendString(std::vector<std::string>& names) {
        std::string_view text;
        if (InPlaceString(text))
            names.emplace_back(text);
        else
            names.push_back(String());
    }

    /// A string by option.
    [[gnu::always_inline]] std::string String() {
        std::string_view inPlace;
        if (InPlaceString(inPlace))
            return std::string(inPlace);
        SyncReader();
        std::string text = ReadString(reader_);
        LoadWindow();
        return text;
    }

private:
    /// ReadVariantSlow for a value of a store's node: answers whether it holds memory outside
    /// the store. Static, as every slow path: the cursor's address reaches no out-of-line
    /// function, so the compiler can keep its position in a register across calls.
    [[gnu::noinline]] static bool ReadValueOutside(TBinXmlReader& reader, Variant& value) {
        ReadVariantSlow(reader, value);
        const uint16_t type = value.Type();
        return type == kVarString || type == kVarOleStr || type == kVarByteArray;
    }

    /// An 8-bit string (options without bit 0) whose length and bytes lie in the window:
    /// consumed into text, answering true. Else nothing is consumed.
    bool InPlaceString(std::string_view& text) noexcept {
        if ((reader_.Options() & kBinOptionUtf16) != 0) [[unlikely]]
            return false;
        return DecodeString8(p_, end_, text);
    }

    void LoadWindow() noexcept {
        p_ = reader_.Next();
        end_ = p_ + reader_.Buffered();
        beyond_ = reader_.BytesLeft() - reader_.Buffered();
    }

    TBinXmlReader& reader_;
    const uint8_t* p_ = nullptr;
    const uint8_t* end_ = nullptr;
    int64_t beyond_ = 0;
};

// Checks a length or count of items of at least unitSize bytes against the bytes left
// before anything is made for it: the errors of CheckImageCount, at the count, which took
// countSize bytes. The raise takes values, not the cursor: a cursor whose address reaches no
// out-of-line function can live in registers.
inline void CheckCount(const TImageCursor& in, int32_t count, int32_t countSize,
                       int32_t unitSize = kMinRecordSize) {
    // CheckImageCount's test, with the offset worked out on the way to the raise only: the
    // unsigned compare refuses negative counts and those whose bytes exceed INT32_MAX.
    const int64_t left = in.BytesLeft();
    if (static_cast<uint32_t>(count) > static_cast<uint32_t>(INT32_MAX / unitSize) ||
        int64_t{count} * unitSize > left) [[unlikely]]
        RaiseBadCount(in.Offset() - countSize, count, unitSize, left);
}

// A count read and checked as CheckCount does.
[[gnu::always_inline]] inline int32_t ReadCount(TImageCursor& in,
                                                int32_t unitSize = kMinRecordSize) {
    int32_t size;
    const int32_t count = in.CompactInt(size);
    CheckCount(in, count, size, unitSize);
    return count;
}

// TXmlNameTable::HashName of each special name.
constexpr std::array<uint32_t, kSpecialNameCount> kSpecialHashes = {
    TXmlNameTable::HashName(kSpecialNames[0]), TXmlNameTable::HashName(kSpecialNames[1]),
    TXmlNameTable::HashName(kSpecialNames[2]), TXmlNameTable::HashName(kSpecialNames[3]),
    TXmlNameTable::HashName(kSpecialNames[4])};
static_assert(kSpecialHashes[kDocumentNameID] == 2259443074u);

// The checks of a name table section's buckets against its names: each ID in the bucket its
// name hashes to, no name under two IDs in one bucket (two IDs of one name hash alike, so no
// other bucket can hold the second), and as many IDs as names. One ID listed twice is one
// name twice, so these mean that every ID is listed exactly once.
class NameListing {
public:
    /// names[0..4] are known to be the special names, whose hashes are fixed.
    NameListing(const std::string_view* names, int32_t nameCount, int32_t bucketCount) noexcept
        : names_(names), nameCount_(static_cast<size_t>(nameCount)),
          bucketCount_(static_cast<uint32_t>(bucketCount)),
          // Tables have 4096 buckets: a mask instead of a division where the count allows.
          mask_((bucketCount_ & (bucketCount_ - 1)) == 0 ? bucketCount_ - 1 : 0) {}

    void StartBucket() noexcept {
        size_ = 0;
        crowded_.clear();
    }
    /// Takes id as the next ID of bucket number; false when the bucket may not hold it.
    [[nodiscard]] bool List(int32_t id, int32_t number) {
        const std::string_view name = names_[id];
        const uint32_t hash =
            id < kSpecialNameCount ? kSpecialHashes[id] : TXmlNameTable::HashName(name);
        const uint32_t bucket =
            mask_ != 0 || bucketCount_ == 1 ? hash & mask_ : hash % bucketCount_;
        if (name.empty() || bucket != static_cast<uint32_t>(number))
            return false;
        ++count_;
        const Entry entry{hash, id};
        if (size_ < kPairwise) {
            for (size_t i = 0; i < size_; ++i)
                if (Same(entry, few_[i]))
                    return false;
            few_[size_++] = entry;
            return true;
        }
        // A crafted image may put many names of one hash in one bucket: those are sorted.
        if (crowded_.empty())
            crowded_.assign(few_.begin(), few_.end());
        crowded_.push_back(entry);
        return true;
    }
    /// Checks the bucket just listed, whose entry begins at offset at, for a name held twice.
    template <typename Offset> void EndBucket(Offset&& at) {
        if (crowded_.empty())
            return;
        std::sort(crowded_.begin(), crowded_.end(), [this](const Entry& a, const Entry& b) {
            return a.hash != b.hash ? a.hash < b.hash : NameOf(a) < NameOf(b);
        });
        for (size_t i = 1; i < crowded_.size(); ++i)
            if (Same(crowded_[i], crowded_[i - 1]))
                RaiseImageError(at(), Msg::BinaryBadNameTable);
    }
    /// Takes back the IDs of a bucket that is listed again.
    void Unlist(int32_t idCount) noexcept { count_ -= static_cast<size_t>(idCount); }
    bool AllListed() const noexcept { return count_ == nameCount_; }

private:
    struct Entry {
        uint32_t hash;
        int32_t id;
    };
    static constexpr size_t kPairwise = 8;

    std::string_view NameOf(const Entry& e) const noexcept { return names_[e.id]; }
    bool Same(const Entry& a, const Entry& b) const noexcept {
        return a.hash == b.hash && NameOf(a) == NameOf(b);
    }

    const std::string_view* names_;
    size_t nameCount_;
    uint32_t bucketCount_;
    uint32_t mask_; // bucketCount_ - 1 when that is a power of two, else 0
    size_t count_ = 0;
    std::array<Entry, kPairwise> few_;
    size_t size_ = 0;
    std::vector<Entry> crowded_;
};

// A load's, at the record beyond the bound; a save's has no place.
[[noreturn, gnu::noinline]] void RaiseTooDeep(int64_t at) {
    RaiseImageError(at, Msg::NestingTooDeep, {std::to_string(kMaxNestingDepth)});
}
[[noreturn]] void RaiseTooDeep() {
    Raise(Msg::NestingTooDeep, {std::to_string(kMaxNestingDepth)});
}

// The attributes of a node record, read into the node of store, which has none; answers the
// child count after them, not yet checked, which took countSize bytes. heavy becomes true when
// they hold memory outside the store.
[[gnu::always_inline]] inline int32_t ReadRecordHead(TImageCursor& in, TXmlNode& node,
                                                     int32_t nameCount, TXmlNodeStore* store,
                                                     bool& heavy, int32_t& countSize) {
    int32_t size;
    const int32_t attrCount = in.CompactInt(size);
    if (attrCount != 0) {
        CheckCount(in, attrCount, size);
        TXmlAttrArray& attrs = node.Attrs();
        if (!store) {
            attrs.Reserve(attrCount);
            for (int32_t i = 0; i < attrCount; ++i) {
                const int32_t nameId = in.NameId(nameCount);
                in.ReadValue(attrs.AddReserved(nameId).value);
            }
            return in.CompactInt(countSize);
        }
        if (attrCount < TXmlAttrArray::kIndexedFrom) {
            // A block of fewer records than an index takes always fits in the store's room.
            static_assert(TXmlAttrArray::kIndexedFrom * sizeof(TXmlAttrData) <
                          TXmlNodeStore::kMaxBlock);
            attrs.ReserveExactIn(attrCount, *store);
            for (int32_t i = attrCount; i > 0; --i) {
                const int32_t nameId = in.NameId(nameCount);
                if (in.ReadValueIn(attrs.AddExact(nameId).value, *store)) [[unlikely]]
                    heavy = true;
            }
            return in.CompactInt(countSize);
        }
        const int64_t heapBlocks = store->HeapBlocks();
        TXmlBuilder::ReserveAttrs(node, attrCount, store);
        heavy |= store->HeapBlocks() != heapBlocks;
        for (int32_t i = attrCount; i > 0; --i) {
            const int32_t nameId = in.NameId(nameCount);
            if (in.ReadValueIn(attrs.AddReserved(nameId).value, *store)) [[unlikely]]
                heavy = true;
        }
    }
    return in.CompactInt(countSize);
}

// The errors of a node record's child count that failed the loader's one test of it: those
// of CheckCount at the count, which took countSize bytes and ends at offset at, else the
// depth bound, else the records pending (those of the count among them) that the bytes left
// cannot hold. Values, not the cursor, as CheckCount takes.
[[noreturn, gnu::noinline]] void RaiseBadChildCount(int64_t at, int64_t left, int32_t count,
                                                    int32_t countSize, bool tooDeep) {
    CheckImageCount(at - countSize, count, kMinRecordSize, left);
    if (tooDeep)
        RaiseTooDeep(at);
    RaiseImageError(at, Msg::DataReadError);
}

// Appends a node just made with one reference to the load's table: to owner's reserved room,
// or to the top list when owner is null. Every list of a load is owned by a node of the load's
// table, so the node needs neither name-ID translation nor the general append.
inline void AppendMade(TXmlNodeList& top, TXmlNode* owner, TXmlNode* node) {
    if (owner)
        TXmlBuilder::AppendReserved(*owner, node);
    else
        TXmlBuilder::AppendFresh(top, node);
}

// Puts a node born a child of owner (of the top list's owner when owner is null) into
// owner's reserved room, or into the top list.
inline void PlaceMade(TXmlNodeList& top, TXmlNode* owner, TXmlNode* node) noexcept {
    if (owner)
        TXmlBuilder::PlaceChild(*owner, node);
    else
        TXmlBuilder::PlaceChild(top, node);
}

// A text record, its type byte read, made a child of owner as PlaceMade puts it; parent is
// owner, or the top list's owner when owner is null.
[[gnu::always_inline]] inline void ReadText(TImageCursor& in, TXmlNodeList& top, TXmlNode* owner,
                                            TXmlNode* parent, TTableRefTally& tableRefs,
                                            TXmlNodeStore& store) {
    tableRefs.Count();
    auto* t = TXmlBuilder::NewChildText(parent, store);
    PlaceMade(top, owner, t);
    if (in.ReadValueIn(t->Value(), store))
        store.NoteHeavy(t);
}

// A node of a rare kind (CDATA section, processing instruction, comment), made in store
// from args with the tally's table reference and appended as AppendMade does. Its string is
// held outside the store, so the store notes it. Inline as the cases it serves were: out of
// line, the loop around it keeps its registers worse (1.6M more instructions a pass over the
// small corpus's images).
template <typename T, typename... Args>
[[gnu::always_inline]] inline T* MakeRare(TXmlNodeList& top, TXmlNode* owner,
                                          TTableRefTally& tableRefs, TXmlNodeStore& store,
                                          Args&&... args) {
    auto* node = TXmlBuilder::NewNodeIn<T>(&store, nullptr, std::forward<Args>(args)...);
    TXmlBuilder::AdoptTable(*node, tableRefs.Take());
    AppendMade(top, owner, node);
    store.NoteHeavy(node);
    return node;
}

// A node whose children a load has open (null for the top list), with the number of its
// records still to read.
struct TOpenList {
    TXmlNode* owner;
    int32_t left;
};

// Reads count child records into list and, depth first, the child records of their node
// records; the depth comes from the image, so this is a loop over an explicit stack. Each
// node is appended before its content is read.
void LoadChildrenOf(TBinXmlReader& reader, TXmlNodeList& top, int32_t count,
                    TXmlNameTable* nameTable, TXmlNodeStore& store) {
    // The cursor is this function's own and its address goes to no out-of-line function, so
    // its position stays in a register through the loop.
    TImageCursor in(reader);
    // The table only grows while a load runs, and not from here: its count holds throughout.
    const int32_t nameCount = nameTable->NameCount();
    CheckCount(in, count, 0);
    if (top.Count() > 0)
        top.Clear();
    top.SetCapacity(count);
    // The open lists, innermost last; loading an ordinary document allocates no frame.
    InlineStack<TOpenList, 32> stack;
    stack.Push({nullptr, count});
    // Child records announced and not read yet, over all open lists. Each takes at least
    // kMinRecordSize bytes, so an image that announces more than its bytes can hold is
    // refused before lists are sized for them: nested lists cannot reserve more in all than
    // the image could fill.
    int64_t pending = count;
    TTableRefTally tableRefs(nameTable);
    TXmlNode* owner = nullptr;
    TXmlNode* const topOwner = top.Owner();
    TXmlNode* parent = topOwner; // of the nodes made: owner, or the top list's owner
    int32_t left = count;
    for (;;) {
        if (left == 0) {
            stack.Pop();
            if (stack.Empty())
                break;
            owner = stack.Back().owner;
            parent = owner ? owner : topOwner;
            left = stack.Back().left;
            continue;
        }
        --left;
        --pending;
        TXmlNode* withRecord = nullptr;
        // A node that holds memory outside the store (the store's whole drop releases it).
        bool heavy = false;
        // Elements and texts first: they are nearly all of a tree.
        const uint8_t type = in.Byte();
        if (type == kElementNode) {
            // The text parser's bound: at most kMaxNestingDepth elements open at once.
            if (stack.Size() > static_cast<size_t>(kMaxNestingDepth)) [[unlikely]]
                RaiseTooDeep(in.Offset() - 1);
            const int32_t nameId = in.NameId(nameCount);
            tableRefs.Count();
            auto* e = TXmlBuilder::NewChildElement(nameId, parent, store);
            PlaceMade(top, owner, e);
            // Elements with children store none, and nearly all values of others are in texts.
            if (!in.SkipByte(kVarEmpty)) [[unlikely]] {
                Variant value;
                heavy = in.ReadValueIn(value, store);
                if (!value.IsEmpty())
                    TXmlBuilder::SetValueIn(*e, std::move(value), &store);
            }
            withRecord = e;
        } else if (type == kTextNode) {
            ReadText(in, top, owner, parent, tableRefs, store);
            continue;
        } else {
            switch (type) {
            case kCDATASectionNode:
                MakeRare<TXmlCDATASection>(top, owner, tableRefs, store, in.String());
                break;
            case kProcessingInstructionNode: {
                const int32_t targetId = in.NameId(nameCount);
                withRecord = MakeRare<TXmlProcessingInstruction>(top, owner, tableRefs, store,
                                                                 targetId, in.String());
                break;
            }
            case kCommentNode:
                MakeRare<TXmlComment>(top, owner, tableRefs, store, in.String());
                break;
            default:
                RaiseImageError(in.Offset() - 1, Msg::BinaryReadBadNodeType);
            }
        }
        if (!withRecord)
            continue;
        int32_t countSize;
        const int32_t childCount =
            ReadRecordHead(in, *withRecord, nameCount, &store, heavy, countSize);
        if (heavy && withRecord->NodeType() == kElementNode)
            store.NoteHeavy(withRecord);
        if (childCount == 0)
            continue;
        // The bytes left must hold the records pending, these among them: a count that does
        // passes CheckCount too, when it is not negative and its bytes fit in an int32_t.
        // The depth error, as the records' one, points at the first child record.
        const bool tooDeep = stack.Size() > static_cast<size_t>(kMaxNestingDepth);
        pending += childCount;
        if (static_cast<uint32_t>(childCount) > INT32_MAX / kMinRecordSize ||
            pending * kMinRecordSize > in.BytesLeft() || tooDeep) [[unlikely]]
            RaiseBadChildCount(in.Offset(), in.BytesLeft(), childCount, countSize, tooDeep);
        // A record's one text child, the commonest content of an element, needs no list
        // opened for it.
        if (childCount == 1 && in.SkipByte(kTextNode)) {
            --pending;
            ReadText(in, top, withRecord, withRecord, tableRefs, store);
            continue;
        }
        stack.Back().left = left;
        TXmlBuilder::ReserveChildren(*withRecord, childCount, &store);
        stack.Push({withRecord, childCount});
        owner = withRecord;
        parent = withRecord;
        left = childCount;
    }
    in.SyncReader();
}

// Reads count child records from the reader's position into the children of node.
void LoadChildren(TBinXmlReader& reader, TXmlNode& node, int32_t count) {
    // The nodes of one load share a store, which goes once none of them is left. Small images
    // too: a store takes room a chunk at a time, and its whole drop costs far less than
    // freeing the nodes one by one.
    TXmlNameTable* nameTable = node.NameTable();
    TXmlNodeStore* store = TXmlNodeStore::Create();
    TStoreLoad load(store, nameTable);
    LoadChildrenOf(reader, *node.GetChildNodeList(), count, nameTable, *store);
    load.Done(count);
}

// Writes node records through a copy of the writer's cursor held in locals (TCursor): bytes
// stored through a pointer member would make the compiler load the member again after each
// one. Whatever does not fit in place goes through the writer's functions, with the cursor
// handed back first and taken again after; every way out of the saver, a raise included,
// leaves the writer's cursor after the last byte written.
class TRecordSaver {
public:
    explicit TRecordSaver(TBinXmlWriter& writer) noexcept : writer_(writer) {}

    // Writes the child records of top depth first, without recursion. Trees built through
    // the node operations have no depth bound, but an image must load again: the loader's
    // bound applies, counted as the loader counts it (the open lists, top included).
    void Children(TXmlNodeSpan top) {
        // The items still to write of the lists open above the current one.
        struct Open {
            TXmlNode* const* next;
            TXmlNode* const* end;
        };
        InlineStack<Open, 32> open;
        TXmlNode* const* next = top.begin();
        TXmlNode* const* end = top.end();
        // depth + 1 lists are open at a node: its own and those above it.
        size_t depth = 0;
        TCursor c = Take();
        for (;;) {
            if (next == end) {
                if (depth == 0)
                    break;
                next = open.Back().next;
                end = open.Back().end;
                open.Pop();
                --depth;
                continue;
            }
            // No prefetch of the next sibling (as the XML writer: it only slowed down).
            TXmlNode* node = *next++;
            const TXmlNodeSpan children = Node(c, node, depth);
            if (children.Empty())
                continue;
            if (depth + 1 > static_cast<size_t>(kMaxNestingDepth)) [[unlikely]]
                RaiseTooDeep(c);
            if (!open.TryPush({next, end})) [[unlikely]] {
                Give(c);
                throw std::bad_alloc();
            }
            next = children.begin();
            end = children.end();
            ++depth;
        }
        Give(c);
    }

    // The attributes and the child count of a node record; answers the children to write
    // after them.
    TXmlNodeSpan RecordHead(const TXmlNode& node) {
        TCursor c = Take();
        const TXmlNodeSpan children = RecordHead(c, node);
        Give(c);
        return children;
    }

private:
    struct TCursor {
        uint8_t* p;
        uint8_t* limit;
    };

    TCursor Take() const noexcept { return {writer_.Cursor(), writer_.Limit()}; }
    void Give(TCursor c) noexcept { writer_.Advance(c.p); }

    [[gnu::always_inline]] TXmlNodeSpan RecordHead(TCursor& c, const TXmlNode& node) {
        const TXmlAttrArray& attrs = node.Attrs();
        CompactInt(c, attrs.Count());
        for (const TXmlAttrData& attr : attrs) {
            NameId(c, attr.nameID, node);
            Value(c, attr.value);
        }
        const TXmlNodeSpan children = node.Children();
        CompactInt(c, children.count);
        return children;
    }

    // One record; answers the children to write after it.
    [[gnu::always_inline]] TXmlNodeSpan Node(TCursor& c, TXmlNode* node, size_t depth) {
        const int32_t type = node->NodeType();
        Byte(c, static_cast<uint8_t>(type));
        const TXmlNode* withRecord = nullptr;
        switch (type) {
        case kElementNode: {
            if (depth + 1 > static_cast<size_t>(kMaxNestingDepth)) [[unlikely]]
                RaiseTooDeep(c);
            auto* element = static_cast<TXmlElement*>(node);
            NameId(c, element->NameId(), *element);
            // While an element has children its readers ignore the stored value.
            if (!element->HasChildren())
                Value(c, element->Value());
            else
                Byte(c, kVarEmpty);
            withRecord = element;
            break;
        }
        case kTextNode:
            Value(c, static_cast<TXmlText*>(node)->Value());
            return {};
        case kCDATASectionNode:
        case kCommentNode:
            String(c, static_cast<TXmlCharacterData*>(node)->Data());
            return {};
        case kProcessingInstructionNode: {
            auto* pi = static_cast<TXmlProcessingInstruction*>(node);
            NameId(c, pi->TargetId(), *pi);
            String(c, pi->Data());
            withRecord = pi;
            break;
        }
        default:
            RaiseBadType(c);
        }
        return RecordHead(c, *withRecord);
    }

    [[noreturn, gnu::noinline]] void RaiseTooDeep(TCursor c) {
        Give(c);
        lattica::RaiseTooDeep();
    }
    [[noreturn, gnu::noinline]] void RaiseBadType(TCursor c) {
        Give(c);
        Raise(Msg::BinaryWriteBadNodeType);
    }

    // Room for n bytes at c.p, or null (then the bytes go through the writer's functions).
    [[gnu::always_inline]] uint8_t* Room(TCursor& c, size_t n) {
        if (static_cast<size_t>(c.limit - c.p) >= n) [[likely]]
            return c.p;
        c = Refill(c, n);
        return static_cast<size_t>(c.limit - c.p) >= n ? c.p : nullptr;
    }
    [[gnu::noinline]] TCursor Refill(TCursor c, size_t n) {
        Give(c);
        writer_.Room(n);
        return Take();
    }

    [[gnu::always_inline]] void Byte(TCursor& c, uint8_t byte) {
        if (uint8_t* p = Room(c, 1)) [[likely]] {
            *p = byte;
            c.p = p + 1;
            return;
        }
        c = SlowByte(c, byte);
    }
    [[gnu::noinline]] TCursor SlowByte(TCursor c, uint8_t byte) {
        Give(c);
        writer_.PutByte(byte);
        return Take();
    }

    [[gnu::always_inline]] void CompactInt(TCursor& c, int32_t value) {
        if (uint8_t* p = Room(c, 5)) [[likely]] {
            c.p = EncodeCompactInt(p, value);
            return;
        }
        c = SlowCompactInt(c, value);
    }
    [[gnu::noinline]] TCursor SlowCompactInt(TCursor c, int32_t value) {
        Give(c);
        WriteCompactIntSlow(writer_, value);
        return Take();
    }

    // A name ID of a node or an attribute. IDs can be set without a test against the table;
    // one the table does not hold would make an image that no load accepts, so it fails here
    // as it does in the text output. Every negative ID is the empty name, stored as -1.
    [[gnu::always_inline]] void NameId(TCursor& c, int32_t id, const TXmlNode& node) {
        // The count of the last table asked: tables only grow.
        const TXmlNameTable* table = node.NameTable();
        if (table != table_ || id >= nameCount_) [[unlikely]]
            CheckNameId(c, id, table);
        CompactInt(c, id < 0 ? -1 : id);
    }
    [[gnu::noinline]] void CheckNameId(TCursor c, int32_t id, const TXmlNameTable* table) {
        table_ = table;
        nameCount_ = table->NameCount();
        if (id >= nameCount_) {
            Give(c);
            Raise(Msg::NameIdOutOfRange, {std::to_string(id)});
        }
    }

    // A typed value; strings and Empty in place.
    [[gnu::always_inline]] void Value(TCursor& c, const Variant& value) {
        const uint16_t type = value.Type();
        if (type == kVarString) [[likely]] {
            const std::string_view text = value.StringView();
            if (text.size() <= kShortString8) [[likely]] {
                if (uint8_t* p = Room(c, text.size() + 4)) [[likely]] {
                    c.p = EncodeShortStringValue(p, text);
                    return;
                }
            }
        } else if (type == kVarEmpty) {
            Byte(c, kVarEmpty);
            return;
        }
        c = SlowValue(c, value);
    }
    [[gnu::noinline]] TCursor SlowValue(TCursor c, const Variant& value) {
        Give(c);
        WriteVariantSlow(writer_, value);
        return Take();
    }

    // A string by option; 8-bit ones in place.
    [[gnu::always_inline]] void String(TCursor& c, std::string_view text) {
        if ((writer_.Options() & kBinOptionUtf16) == 0 && text.size() <= kShortString8) {
            if (uint8_t* p = Room(c, text.size() + 2)) {
                c.p = EncodeShortString8(p, text);
                return;
            }
        }
        c = SlowString(c, text);
    }
    [[gnu::noinline]] TCursor SlowString(TCursor c, std::string_view text) {
        Give(c);
        WriteString(writer_, text);
        return Take();
    }

    TBinXmlWriter& writer_;
    const TXmlNameTable* table_ = nullptr; // the table whose count nameCount_ is
    int32_t nameCount_ = 0;
};

} // namespace

// --- Name table section ---------------------------------------------------------------

namespace {

// Name table sections read lately on this thread, the latest first. Images made by one
// program mostly carry the same section, byte for byte, and a section equal to one read and
// checked before reads as the same names and buckets, so they are taken from here instead.
// The names are shared, as they never change; the buckets are copied, as a table adds to its
// own.
class TRecentSections {
public:
    struct TEntry {
        std::string bytes; // the section as the image holds it
        uint32_t options;  // the image's options word, by which its strings read
        TNameBlock names;
        TNameBuckets buckets;
    };

    /// The entry whose section starts rest, made the latest; null if none.
    const TEntry* Find(std::string_view rest, uint32_t options) {
        for (size_t i = 0; i < kEntries && entries_[i]; ++i) {
            const TEntry& entry = *entries_[i];
            const size_t size = entry.bytes.size();
            // The sections' ends differ first: their starts are the special names.
            if (size > rest.size() || entry.options != options ||
                std::memcmp(rest.data() + size - kTail, entry.bytes.data() + size - kTail, kTail) !=
                    0 ||
                std::memcmp(rest.data(), entry.bytes.data(), size - kTail) != 0)
                continue;
            std::rotate(entries_.begin(), entries_.begin() + static_cast<ptrdiff_t>(i),
                        entries_.begin() + static_cast<ptrdiff_t>(i) + 1);
            return entries_[0].get();
        }
        return nullptr;
    }

    /// Keeps a section just read and checked as the latest, unless it is large.
    void Add(std::string_view bytes, uint32_t options, const TNameBlock& names,
             const TNameBuckets& buckets) noexcept {
        if (bytes.size() > kMaxBytes || bytes.size() < kTail)
            return;
        try {
            auto& last = entries_[kEntries - 1];
            last = std::make_unique<TEntry>(TEntry{std::string(bytes), options, names, buckets});
            std::rotate(entries_.begin(), entries_.end() - 1, entries_.end());
        } catch (const std::bad_alloc&) {
            // Kept only when there is room: the load goes on without it.
        }
    }

private:
    static constexpr size_t kEntries = 16;
    static constexpr size_t kMaxBytes = size_t{16} << 10;
    static constexpr size_t kTail = 8; // compared first
    std::array<std::unique_ptr<TEntry>, kEntries> entries_;
};

TRecentSections& RecentSections() {
    thread_local TRecentSections recent;
    return recent;
}

// The names of a section one by one, checking that the first five are the special names,
// which the node kinds take as IDs 0..4 without looking them up.
TNameBlock ReadNames(TImageCursor& in, int32_t nameCount) {
    std::vector<std::string> names;
    names.reserve(static_cast<size_t>(nameCount));
    int64_t specialAt[kSpecialNameCount] = {};
    for (int32_t id = 0; id < nameCount; ++id) {
        if (id < kSpecialNameCount)
            specialAt[id] = in.Offset();
        in.AppendString(names);
    }
    for (int32_t id = 0; id < kSpecialNameCount; ++id)
        if (names[static_cast<size_t>(id)] != kSpecialNames[id])
            RaiseImageError(specialAt[id], Msg::BinaryBadNameTable);
    return TNameBlock(names);
}

} // namespace

void SaveNameTable(TBinXmlWriter& writer, const TXmlNameTable& table) {
    // Names and buckets as they stood together: other threads may add names meanwhile, and
    // names below the count never move.
    const TXmlNameTable::TBucketLists buckets = table.SnapshotBuckets();
    WriteCompactInt(writer, buckets.nameCount);
    for (int32_t id = 0; id < buckets.nameCount; ++id)
        WriteString(writer, table.NameAt(id));
    WriteCompactInt(writer, table.BucketCount());
    WriteCompactInt(writer, buckets.usedCount);
    for (size_t i = 0; i < buckets.lists.size();) {
        WriteCompactInt(writer, buckets.lists[i++]); // the number
        const int32_t size = buckets.lists[i++];
        WriteCompactInt(writer, size);
        for (int32_t k = 0; k < size; ++k)
            WriteInt32LE(writer, buckets.lists[i++]);
    }
}

// Every table's image can be read back.
static_assert(TXmlNameTable::kMaxBucketCount <= kMaxBinaryBucketCount);

void LoadNameTable(TBinXmlReader& reader, TXmlNameTable& table) {
    // Both arrays are read aside and put in place together once the section has been
    // checked, so a failure leaves the table as it was, consistent.
    TImageCursor in(reader);
    TRecentSections& recent = RecentSections();
    const std::string_view rest = in.WholeRest();
    const auto options = static_cast<uint32_t>(reader.Options());
    if (const TRecentSections::TEntry* seen = recent.Find(rest, options)) {
        in.Skip(seen->bytes.size());
        in.SyncReader();
        table.ReplaceContents(TNameBlock(seen->names), TNameBuckets(seen->buckets));
        return;
    }
    int32_t size;
    const int32_t nameCount = in.CompactInt(size);
    CheckCount(in, nameCount, size, 1);
    if (nameCount < kSpecialNameCount)
        RaiseImageError(in.Offset() - size, Msg::BinaryBadNameTable);
    TNameBlock names;
    if (!in.NamesInPlace(nameCount, names))
        names = ReadNames(in, nameCount);

    const int32_t bucketCount = in.CompactInt(size);
    if (bucketCount <= 0 || bucketCount > kMaxBinaryBucketCount)
        RaiseImageError(in.Offset() - size, Msg::BinaryBadNameTable);
    const int32_t used = ReadCount(in, 2);
    // No heads per bucket (a small table would spend most of its load on them) unless a
    // bucket is listed again.
    TNameBuckets buckets(bucketCount);
    buckets.ReserveUnindexed(nameCount);
    // Look-ups walk the bucket a name hashes to, so each name must be listed there, once,
    // and no name may be held twice: else a look-up misses a name the table holds, or finds
    // another ID for it, and GetNameID interns a second copy.
    NameListing listing(names.Names(), nameCount, bucketCount);
    int32_t listed = -1; // the highest bucket number listed so far
    bool relisted = false;
    for (int32_t i = 0; i < used; ++i) {
        const int64_t bucketLeft = in.BytesLeft(); // its offset is worked out for errors only
        const int32_t number = in.CompactInt(size);
        if (number < 0 || number >= bucketCount)
            RaiseImageError(in.Offset() - size, Msg::BinaryBadNameTable);
        const int32_t idCount = ReadCount(in, 4);
        // A bucket listed again replaces its earlier list. Images list them in ascending
        // order, so only a number not above the highest so far can be a repeat.
        if (number <= listed) {
            relisted = true;
            buckets.Index();
            listing.Unlist(buckets.Size(number));
            buckets.ClearBucket(number);
        } else {
            listed = number;
        }
        buckets.ReserveUnindexed(idCount);
        listing.StartBucket();
        for (int32_t k = 0; k < idCount; ++k) {
            const int32_t id = in.Int32LE();
            // The empty name is never stored, so -1 has no place in a bucket.
            if (id < 0 || id >= nameCount)
                RaiseImageError(in.Offset() - 4, Msg::BinaryBadNameId);
            if (!listing.List(id, number))
                RaiseImageError(in.Offset() - 4, Msg::BinaryBadNameTable);
            buckets.Append(number, id);
        }
        listing.EndBucket([&] { return in.OffsetAt(bucketLeft); });
    }
    // A name no bucket lists is found missing at the end of the section.
    if (!listing.AllListed())
        RaiseImageError(in.Offset(), Msg::BinaryBadNameTable);
    // A section whose buckets are indexed is not kept: its copies would take the heads too.
    if (!rest.empty() && !relisted)
        recent.Add(rest.substr(0, rest.size() - in.WholeRest().size()), options, names, buckets);
    in.SyncReader();
    table.ReplaceContents(std::move(names), std::move(buckets));
}

// --- Node records -----------------------------------------------------------------------

void SaveNode(TBinXmlWriter& writer, const TXmlNode& node) {
    TRecordSaver saver(writer);
    if (const TXmlNodeSpan children = saver.RecordHead(node); !children.Empty())
        saver.Children(children);
}

void LoadNode(TBinXmlReader& reader, TXmlNode& node) {
    node.Attrs().Clear();
    int32_t childCount;
    {
        TImageCursor in(reader);
        bool heavy = false; // the node is not a store's
        int32_t countSize;
        childCount =
            ReadRecordHead(in, node, node.NameTable()->NameCount(), nullptr, heavy, countSize);
        if (childCount != 0)
            CheckCount(in, childCount, countSize);
        in.SyncReader();
    }
    if (childCount > 0)
        LoadChildren(reader, node, childCount);
}

} // namespace lattica
