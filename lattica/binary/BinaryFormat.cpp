#include "BinaryFormat.h"

#include "lattica/Messages.h"
#include "lattica/binary/BinStreams.h"
#include "lattica/nodes/CharacterData.h"
#include "lattica/nodes/Element.h"
#include "lattica/nodes/NameTable.h"
#include "lattica/nodes/Node.h"
#include "lattica/nodes/NodeList.h"
#include "lattica/platform/InlineStack.h"
#include "lattica/text/Parser.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lattica {

namespace {

// The names with IDs 0..4 in every table, in this order.
constexpr std::string_view kSpecialNames[kSpecialNameCount] = {"#text", "#cdata-section",
                                                               "#comment", "#document", "xml"};

// The smallest child record takes two bytes (a type byte and an empty string or value), as
// does the smallest attribute (a name ID and an Empty value).
constexpr int32_t kMinRecordSize = 2;

// The bytes of the reader's window, read in place: the hot loop keeps its cursor in a local
// and tests the bounds inline. A value that crosses the window's end (only a stream reader's
// window has bytes beyond it; an in-memory image is one window) goes to the reader's own
// functions, and the window is taken again after them.
class TImageCursor {
public:
    explicit TImageCursor(TBinXmlReader& reader) : reader_(reader) { Take(); }
    TImageCursor(const TImageCursor&) = delete;
    TImageCursor& operator=(const TImageCursor&) = delete;

    /// Hands the bytes read back to the reader.
    void Give() noexcept { reader_.Consume(static_cast<int32_t>(p_ - reader_.Next())); }

    /// Bytes of the image not yet read.
    int64_t Left() const noexcept { return (end_ - p_) + beyond_; }

    uint8_t Byte() {
        if (p_ < end_) [[likely]]
            return *p_++;
        Give();
        const uint8_t b = ReadByte(reader_);
        Take();
        return b;
    }

    int32_t CompactInt() {
        const ptrdiff_t avail = end_ - p_;
        if (avail >= 5) [[likely]] {
            const uint8_t b = p_[0];
            if (b < 0x80) {
                ++p_;
                return b;
            }
            if (b != 0xFF) {
                const int32_t value = ((b - 0x80) << 8) | p_[1];
                p_ += 2;
                return value;
            }
            int32_t value;
            std::memcpy(&value, p_ + 1, 4);
            p_ += 5;
            return FromLE(value);
        }
        if (avail > 0 && p_[0] < 0x80)
            return *p_++;
        Give();
        const int32_t value = ReadCompactInt(reader_);
        Take();
        return value;
    }

    /// A name ID of a node or an attribute: -1 (no name) or an ID the table holds, so no
    /// later lookup reaches outside the table. nameCount is the table's NameCount().
    int32_t NameId(int32_t nameCount) {
        const int32_t id = CompactInt();
        // -1..nameCount-1 in one unsigned compare.
        if (static_cast<uint32_t>(id) + 1u > static_cast<uint32_t>(nameCount))
            Raise(Msg::BinaryBadNameId);
        return id;
    }

    /// A typed value into value, which is Empty.
    void ReadValue(Variant& value) {
        const ptrdiff_t avail = end_ - p_;
        if (avail > 0) [[likely]] {
            const uint8_t code = p_[0];
            if (code == kVarEmpty) {
                ++p_;
                return;
            }
            // String: 81 00, a one- or two-byte length, the bytes.
            if (code == 0x81 && avail >= 3 && p_[1] == 0x00) {
                const uint8_t b = p_[2];
                int32_t n = -1;
                int32_t head = 3;
                if (b < 0x80) {
                    n = b;
                } else if (b != 0xFF && avail >= 4) {
                    n = ((b - 0x80) << 8) | p_[3];
                    head = 4;
                }
                if (n >= 0 && n <= avail - head) {
                    value.InitString(std::string_view(
                        reinterpret_cast<const char*>(p_ + head), static_cast<size_t>(n)));
                    p_ += head + n;
                    return;
                }
            }
        }
        Give();
        ReadVariantSlow(reader_, value);
        Take();
    }

    /// A fixed 4-byte little-endian integer.
    int32_t Int32LE() {
        if (end_ - p_ >= 4) [[likely]] {
            int32_t value;
            std::memcpy(&value, p_, 4);
            p_ += 4;
            return FromLE(value);
        }
        Give();
        const int32_t value = ReadInt32LE(reader_);
        Take();
        return value;
    }

    /// A string by option, appended to names.
    void AppendString(std::vector<std::string>& names) {
        std::string_view text;
        if (InPlaceString(text))
            names.emplace_back(text);
        else
            names.push_back(String());
    }

    /// A string by option.
    std::string String() {
        std::string_view inPlace;
        if (InPlaceString(inPlace))
            return std::string(inPlace);
        Give();
        std::string text = ReadString(reader_);
        Take();
        return text;
    }

private:
    /// An 8-bit string (options without bit 0) whose length and bytes lie in the window:
    /// consumed into text, answering true. Else nothing is consumed.
    bool InPlaceString(std::string_view& text) noexcept {
        const ptrdiff_t avail = end_ - p_;
        if ((reader_.Options() & kBinOptionUtf16) != 0 || avail < 2) [[unlikely]]
            return false;
        // A one- or two-byte length, the bytes.
        const uint8_t b = p_[0];
        ptrdiff_t n = -1;
        ptrdiff_t head = 1;
        if (b < 0x80) {
            n = b;
        } else if (b != 0xFF) {
            n = ((b - 0x80) << 8) | p_[1];
            head = 2;
        }
        if (n < 0 || n > avail - head)
            return false;
        text = std::string_view(reinterpret_cast<const char*>(p_ + head), static_cast<size_t>(n));
        p_ += head + n;
        return true;
    }

    static int32_t FromLE(int32_t value) noexcept {
        if constexpr (std::endian::native == std::endian::big)
            return static_cast<int32_t>(__builtin_bswap32(static_cast<uint32_t>(value)));
        return value;
    }

    void Take() noexcept {
        p_ = reader_.Next();
        end_ = p_ + reader_.Buffered();
        beyond_ = reader_.BytesLeft() - reader_.Buffered();
    }

    TBinXmlReader& reader_;
    const uint8_t* p_ = nullptr;
    const uint8_t* end_ = nullptr;
    int64_t beyond_ = 0;
};

// Takes values, not the cursor: a cursor whose address reaches no out-of-line function can
// live in registers.
[[noreturn, gnu::noinline]] void RaiseBadCount(int32_t count, int32_t unitSize, int64_t left) {
    if (count < 0)
        Raise(Msg::BinaryBadLength);
    if (int64_t{count} * unitSize > left)
        Raise(Msg::DataReadError);
    // Only a stream of more than 2 GiB gets here: no single value may be that large.
    Raise(Msg::BinaryBadLength);
}

// Checks a length or count of items of at least unitSize bytes against the bytes left
// before anything is made for it: the errors of CheckImageCount.
inline void CheckCount(const TImageCursor& in, int32_t count, int32_t unitSize = kMinRecordSize) {
    const int64_t bytes = int64_t{count} * unitSize;
    if (count < 0 || bytes > in.Left() || bytes > INT32_MAX) [[unlikely]]
        RaiseBadCount(count, unitSize, in.Left());
}

// The checks of a name table section's buckets against its names: each ID in the bucket its
// name hashes to, no name under two IDs in one bucket (two IDs of one name hash alike, so no
// other bucket can hold the second), and as many IDs as names. One ID listed twice is one
// name twice, so these mean that every ID is listed exactly once.
class NameListing {
public:
    explicit NameListing(const std::vector<std::string>& names) noexcept : names_(names) {}

    void StartBucket() noexcept {
        size_ = 0;
        crowded_.clear();
    }
    /// Takes id as the next ID of bucket number.
    void List(int32_t id, int32_t number, int32_t bucketCount) {
        const std::string& name = names_[static_cast<size_t>(id)];
        const uint32_t hash = TXmlNameTable::HashName(name);
        // Tables have 4096 buckets: a mask instead of a division where the count allows.
        const auto count = static_cast<uint32_t>(bucketCount);
        const uint32_t bucket = (count & (count - 1)) == 0 ? hash & (count - 1) : hash % count;
        if (name.empty() || bucket != static_cast<uint32_t>(number))
            Raise(Msg::BinaryBadNameTable);
        ++count_;
        const Entry entry{hash, id};
        if (size_ < kPairwise) {
            for (size_t i = 0; i < size_; ++i)
                if (Same(entry, few_[i]))
                    Raise(Msg::BinaryBadNameTable);
            few_[size_++] = entry;
            return;
        }
        // A crafted image may put many names of one hash in one bucket: those are sorted.
        if (crowded_.empty())
            crowded_.assign(few_.begin(), few_.end());
        crowded_.push_back(entry);
    }
    /// Checks the bucket just listed for a name held twice.
    void EndBucket() {
        if (crowded_.empty())
            return;
        std::sort(crowded_.begin(), crowded_.end(), [this](const Entry& a, const Entry& b) {
            return a.hash != b.hash ? a.hash < b.hash : NameOf(a) < NameOf(b);
        });
        for (size_t i = 1; i < crowded_.size(); ++i)
            if (Same(crowded_[i], crowded_[i - 1]))
                Raise(Msg::BinaryBadNameTable);
    }
    /// Takes back the IDs of a bucket that is listed again.
    void Unlist(int32_t idCount) noexcept { count_ -= static_cast<size_t>(idCount); }
    bool AllListed() const noexcept { return count_ == names_.size(); }

private:
    struct Entry {
        uint32_t hash;
        int32_t id;
    };
    static constexpr size_t kPairwise = 8;

    const std::string& NameOf(const Entry& e) const noexcept {
        return names_[static_cast<size_t>(e.id)];
    }
    bool Same(const Entry& a, const Entry& b) const noexcept {
        return a.hash == b.hash && NameOf(a) == NameOf(b);
    }

    const std::vector<std::string>& names_;
    size_t count_ = 0;
    std::array<Entry, kPairwise> few_;
    size_t size_ = 0;
    std::vector<Entry> crowded_;
};

[[noreturn]] void RaiseTooDeep() {
    Raise(Msg::NestingTooDeep, {std::to_string(kMaxNestingDepth)});
}

// The attributes of a node record, read into the node, which has none; answers the child
// count after them.
[[gnu::always_inline]] inline int32_t ReadRecordHead(TImageCursor& in, TXmlNode& node,
                                                     int32_t nameCount) {
    const int32_t attrCount = in.CompactInt();
    if (attrCount != 0) {
        CheckCount(in, attrCount);
        TXmlAttrArray& attrs = node.Attrs();
        attrs.Reserve(attrCount);
        for (int32_t i = 0; i < attrCount; ++i) {
            const int32_t nameId = in.NameId(nameCount);
            in.ReadValue(attrs.AddReserved(nameId).value);
        }
    }
    const int32_t childCount = in.CompactInt();
    CheckCount(in, childCount);
    return childCount;
}

// Appends a node just made with one reference to the table. kOwnTable: every list of the
// load is owned by a node of the load's table, so the node needs neither name-table adoption
// nor the general append.
template <bool kOwnTable> inline void AppendMade(TXmlNodeList& list, TXmlNode* node) {
    if constexpr (kOwnTable) {
        list.AppendFresh(node);
    } else {
        node->CountFirstHolder();
        list.Append(RefPtr<TXmlNode>::Adopt(node));
    }
}

// A list a load has open, with the number of its records still to read.
struct TOpenList {
    TXmlNodeList* list;
    int32_t left;
};

// Reads count child records into list and, depth first, the child records of their node
// records; the depth comes from the image, so this is a loop over an explicit stack. Each
// node is appended before its content is read.
template <bool kOwnTable>
void LoadChildrenOf(TBinXmlReader& reader, TXmlNodeList& top, int32_t count,
                    TXmlNameTable* nameTable) {
    // The cursor is this function's own and its address goes to no out-of-line function, so
    // its position stays in a register through the loop.
    TImageCursor in(reader);
    // The table only grows while a load runs, and not from here: its count holds throughout.
    const int32_t nameCount = nameTable->NameCount();
    CheckCount(in, count);
    if (top.Count() > 0)
        top.Clear();
    top.SetCapacity(count);
    // The open lists, innermost last; loading an ordinary document allocates no frame.
    InlineStack<TOpenList, 32> stack;
    stack.Push({&top, count});
    // Child records announced and not read yet, over all open lists. Each takes at least
    // kMinRecordSize bytes, so an image that announces more than its bytes can hold is
    // refused before lists are sized for them: nested lists cannot reserve more in all than
    // the image could fill.
    int64_t pending = count;
    TTableRefBatch tableRefs(nameTable);
    TXmlNodeList* list = &top;
    int32_t left = count;
    for (;;) {
        if (left == 0) {
            stack.Pop();
            if (stack.Empty())
                break;
            list = stack.Back().list;
            left = stack.Back().left;
            continue;
        }
        --left;
        --pending;
        TXmlNode* withRecord = nullptr;
        switch (in.Byte()) {
        case kElementNode: {
            // The text parser's bound: at most kMaxNestingDepth elements open at once.
            if (stack.Size() > static_cast<size_t>(kMaxNestingDepth)) [[unlikely]]
                RaiseTooDeep();
            const int32_t nameId = in.NameId(nameCount);
            auto* e = TXmlElement::NewAdopting(tableRefs.Take(), nameId);
            AppendMade<kOwnTable>(*list, e);
            in.ReadValue(e->Value());
            withRecord = e;
            break;
        }
        case kTextNode: {
            auto* t = TXmlText::NewAdopting(tableRefs.Take());
            AppendMade<kOwnTable>(*list, t);
            in.ReadValue(t->Value());
            break;
        }
        case kCDATASectionNode: {
            std::string data = in.String();
            list->Append(RefPtr<TXmlNode>(new TXmlCDATASection(nameTable, std::move(data))));
            break;
        }
        case kProcessingInstructionNode: {
            const int32_t targetId = in.NameId(nameCount);
            std::string data = in.String();
            auto* pi = new TXmlProcessingInstruction(nameTable, targetId, std::move(data));
            list->Append(RefPtr<TXmlNode>(pi));
            withRecord = pi;
            break;
        }
        case kCommentNode: {
            std::string data = in.String();
            list->Append(RefPtr<TXmlNode>(new TXmlComment(nameTable, std::move(data))));
            break;
        }
        default:
            Raise(Msg::BinaryReadBadNodeType);
        }
        if (!withRecord)
            continue;
        const int32_t childCount = ReadRecordHead(in, *withRecord, nameCount);
        if (childCount == 0)
            continue;
        if (stack.Size() > static_cast<size_t>(kMaxNestingDepth)) [[unlikely]]
            RaiseTooDeep();
        pending += childCount;
        if (pending * kMinRecordSize > in.Left()) [[unlikely]]
            Raise(Msg::DataReadError);
        stack.Back().left = left;
        TXmlNodeList* children = withRecord->NewChildList(childCount);
        stack.Push({children, childCount});
        list = children;
        left = childCount;
    }
    in.Give();
}

// Reads count child records from the reader's position into top.
void LoadChildren(TBinXmlReader& reader, TXmlNodeList& top, int32_t count,
                  TXmlNameTable* nameTable) {
    const TXmlNode* owner = top.Owner();
    if (owner && owner->NameTable() == nameTable)
        LoadChildrenOf<true>(reader, top, count, nameTable);
    else
        LoadChildrenOf<false>(reader, top, count, nameTable);
}

// A name ID of a node or an attribute. IDs can be set without a test against the table; one
// the table does not hold would make an image that no load accepts, so it fails here as it
// does in the text output. Every negative ID is the empty name, stored as -1.
void WriteNameId(TBinXmlWriter& writer, int32_t id, const TXmlNode& node) {
    if (id >= node.NameTable()->NameCount())
        Raise(Msg::NameIdOutOfRange, {std::to_string(id)});
    WriteCompactInt(writer, id < 0 ? -1 : id);
}

// The attributes and the child count of a node record; answers the child list to write
// after them, or null.
TXmlNodeList* WriteRecordHead(TBinXmlWriter& writer, const TXmlNode& node) {
    const TXmlAttrArray& attrs = node.Attrs();
    WriteCompactInt(writer, attrs.Count());
    for (const TXmlAttrData& attr : attrs) {
        WriteNameId(writer, attr.nameID, node);
        WriteVariant(writer, attr.value);
    }
    TXmlNodeList* children = node.ChildList();
    const int32_t childCount = children ? children->Count() : 0;
    WriteCompactInt(writer, childCount);
    return childCount > 0 ? children : nullptr;
}

// Writes the child records of top depth first, without recursion. Trees built through the
// node operations have no depth bound, but an image must load again: the loader's bound
// applies, counted as the loader counts it (the open lists, top included).
void SaveChildren(TBinXmlWriter& writer, const TXmlNodeList& top) {
    struct Frame {
        const TXmlNodeList* list;
        int32_t next;
    };
    std::vector<Frame> stack;
    stack.push_back({&top, 0});
    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.next >= frame.list->Count()) {
            stack.pop_back();
            continue;
        }
        TXmlNode* node = frame.list->Item(frame.next++);
        const int32_t type = node->NodeType();
        writer.PutByte(static_cast<uint8_t>(type));
        TXmlNode* withRecord = nullptr;
        switch (type) {
        case kElementNode: {
            if (stack.size() > static_cast<size_t>(kMaxNestingDepth)) [[unlikely]]
                RaiseTooDeep();
            auto* element = static_cast<TXmlElement*>(node);
            WriteNameId(writer, element->NameId(), *element);
            // While an element has children its readers ignore the stored value.
            if (!element->HasChildren() && !element->Value().IsEmpty())
                WriteVariant(writer, element->Value());
            else
                writer.PutByte(kVarEmpty);
            withRecord = element;
            break;
        }
        case kTextNode:
            WriteVariant(writer, static_cast<TXmlText*>(node)->Value());
            break;
        case kCDATASectionNode:
        case kCommentNode:
            WriteString(writer, static_cast<TXmlCharacterData*>(node)->Data());
            break;
        case kProcessingInstructionNode: {
            auto* pi = static_cast<TXmlProcessingInstruction*>(node);
            WriteNameId(writer, pi->TargetId(), *pi);
            WriteString(writer, pi->Data());
            withRecord = pi;
            break;
        }
        default:
            Raise(Msg::BinaryWriteBadNodeType);
        }
        if (!withRecord)
            continue;
        if (TXmlNodeList* children = WriteRecordHead(writer, *withRecord)) {
            if (stack.size() > static_cast<size_t>(kMaxNestingDepth)) [[unlikely]]
                RaiseTooDeep();
            stack.push_back({children, 0}); // frame is not used past this point
        }
    }
}

} // namespace

// --- Name table section ---------------------------------------------------------------

void TXmlNameTable::SaveBinary(TBinXmlWriter& writer) {
    WriteCompactInt(writer, NameCount());
    for (const std::string& name : names_)
        WriteString(writer, name);
    WriteCompactInt(writer, BucketCount());
    const std::vector<int32_t> used = buckets_.UsedBuckets();
    WriteCompactInt(writer, static_cast<int32_t>(used.size()));
    for (const int32_t number : used) {
        WriteCompactInt(writer, number);
        WriteCompactInt(writer, buckets_.Size(number));
        for (int32_t entry = buckets_.First(number); entry >= 0; entry = buckets_.Next(entry))
            WriteInt32LE(writer, buckets_.IdAt(entry));
    }
}

void TXmlNameTable::LoadBinary(TBinXmlReader& reader) {
    // Both arrays are read aside and put in place together once the section has been
    // checked, so a failure leaves the table as it was, consistent.
    TImageCursor in(reader);
    const int32_t nameCount = in.CompactInt();
    CheckCount(in, nameCount, 1);
    if (nameCount < kSpecialNameCount)
        Raise(Msg::BinaryBadNameTable);
    std::vector<std::string> names;
    names.reserve(static_cast<size_t>(nameCount));
    for (int32_t id = 0; id < nameCount; ++id)
        in.AppendString(names);
    // The node kinds take IDs 0..4 for these names without looking them up.
    for (int32_t id = 0; id < kSpecialNameCount; ++id)
        if (names[static_cast<size_t>(id)] != kSpecialNames[id])
            Raise(Msg::BinaryBadNameTable);

    const int32_t bucketCount = in.CompactInt();
    if (bucketCount <= 0 || bucketCount > kMaxBinaryBucketCount)
        Raise(Msg::BinaryBadNameTable);
    const int32_t used = in.CompactInt();
    CheckCount(in, used, 2);
    TNameBuckets buckets(bucketCount);
    buckets.Reserve(nameCount);
    // Look-ups walk the bucket a name hashes to, so each name must be listed there, once,
    // and no name may be held twice: else a look-up misses a name the table holds, or finds
    // another ID for it, and GetNameID interns a second copy.
    NameListing listing(names);
    int32_t listed = -1; // the highest bucket number listed so far
    for (int32_t i = 0; i < used; ++i) {
        const int32_t number = in.CompactInt();
        if (number < 0 || number >= bucketCount)
            Raise(Msg::BinaryBadNameTable);
        const int32_t idCount = in.CompactInt();
        CheckCount(in, idCount, 4);
        // A bucket listed again replaces its earlier list. Images list them in ascending
        // order, so only a number not above the highest so far can be a repeat.
        if (number <= listed) {
            listing.Unlist(buckets.Size(number));
            buckets.ClearBucket(number);
        } else {
            listed = number;
        }
        buckets.Reserve(idCount);
        listing.StartBucket();
        int32_t last = -1;
        for (int32_t k = 0; k < idCount; ++k) {
            const int32_t id = in.Int32LE();
            // The empty name is never stored, so -1 has no place in a bucket.
            if (id < 0 || id >= nameCount)
                Raise(Msg::BinaryBadNameId);
            listing.List(id, number, bucketCount);
            last = buckets.Append(number, last, id);
        }
        listing.EndBucket();
    }
    if (!listing.AllListed())
        Raise(Msg::BinaryBadNameTable);
    in.Give();
    names_.swap(names);
    buckets_.swap(buckets);
}

// --- Node records -----------------------------------------------------------------------

void TXmlNode::SaveBinary(TBinXmlWriter& writer) {
    if (TXmlNodeList* children = WriteRecordHead(writer, *this))
        SaveChildren(writer, *children);
}

void TXmlNode::LoadBinary(TBinXmlReader& reader) {
    attrs_.Clear();
    int32_t childCount;
    {
        TImageCursor in(reader);
        childCount = ReadRecordHead(in, *this, NameTable()->NameCount());
        in.Give();
    }
    if (childCount > 0)
        LoadChildren(reader, *GetChildNodeList(), childCount, NameTable());
}

void TXmlNodeList::SaveBinary(TBinXmlWriter& writer) {
    SaveChildren(writer, *this);
}

void TXmlNodeList::LoadBinary(TBinXmlReader& reader, int32_t count, TXmlNameTable* nameTable) {
    LoadChildren(reader, *this, count, nameTable);
}

} // namespace lattica
