#include "BinaryFormat.h"

#include "lattica/Messages.h"
#include "lattica/binary/BinStreams.h"
#include "lattica/nodes/CharacterData.h"
#include "lattica/nodes/Element.h"
#include "lattica/nodes/NameTable.h"
#include "lattica/nodes/Node.h"
#include "lattica/nodes/NodeList.h"
#include "lattica/text/Parser.h"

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

// A name ID of a node or an attribute: -1 (no name) or an ID the table holds, so no later
// lookup reaches outside the table.
int32_t ReadNameId(TBinXmlReader& reader, const TXmlNameTable& table) {
    const int32_t id = ReadCompactInt(reader);
    if (id < -1 || id >= table.NameCount())
        Raise(Msg::BinaryBadNameId);
    return id;
}

[[noreturn]] void RaiseTooDeep() {
    Raise(Msg::NestingTooDeep, {std::to_string(kMaxNestingDepth)});
}

// The attributes of a node record, read into the node, which has none; answers the child
// count after them.
int32_t ReadRecordHead(TBinXmlReader& reader, TXmlNode& node, const TXmlNameTable& table) {
    TXmlAttrArray& attrs = node.Attrs();
    const int32_t attrCount = ReadCompactInt(reader);
    CheckImageCount(reader, attrCount, kMinRecordSize);
    if (attrCount > 0)
        attrs.Reserve(attrCount);
    for (int32_t i = 0; i < attrCount; ++i) {
        const int32_t nameId = ReadNameId(reader, table);
        ReadVariant(reader, attrs.Add(nameId).value);
    }
    const int32_t childCount = ReadCompactInt(reader);
    CheckImageCount(reader, childCount, kMinRecordSize);
    return childCount;
}

// Reads count child records into list and, depth first, the child records of their node
// records; the depth comes from the image, so this is a loop over an explicit stack. Each
// node is appended before its content is read.
void LoadChildren(TBinXmlReader& reader, TXmlNodeList& top, int32_t count,
                  TXmlNameTable* nameTable) {
    struct Frame {
        TXmlNodeList* list;
        int32_t left;
    };
    const TXmlNameTable& table = *nameTable;
    CheckImageCount(reader, count, kMinRecordSize);
    if (top.Count() > 0)
        top.Clear();
    top.SetCapacity(count);
    std::vector<Frame> stack;
    stack.push_back({&top, count});
    // Child records announced and not read yet, over all open lists. Each takes at least
    // kMinRecordSize bytes, so an image that announces more than its bytes can hold is
    // refused before lists are sized for them: nested lists cannot reserve more in all than
    // the image could fill.
    int64_t pending = count;
    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.left == 0) {
            stack.pop_back();
            continue;
        }
        --frame.left;
        --pending;
        TXmlNodeList& list = *frame.list;
        TXmlNode* withRecord = nullptr;
        switch (ReadByte(reader)) {
        case kElementNode: {
            // The text parser's bound: at most kMaxNestingDepth elements open at once.
            if (stack.size() > static_cast<size_t>(kMaxNestingDepth))
                RaiseTooDeep();
            RefPtr<TXmlElement> element =
                MakeRef<TXmlElement>(nameTable, ReadNameId(reader, table));
            TXmlElement* e = element.get();
            list.Append(RefPtr<TXmlNode>(std::move(element)));
            ReadVariant(reader, e->Value());
            withRecord = e;
            break;
        }
        case kTextNode: {
            RefPtr<TXmlText> text = MakeRef<TXmlText>(nameTable, Variant());
            TXmlText* t = text.get();
            list.Append(RefPtr<TXmlNode>(std::move(text)));
            ReadVariant(reader, t->Value());
            break;
        }
        case kCDATASectionNode:
            list.Append(RefPtr<TXmlNode>(MakeRef<TXmlCDATASection>(nameTable, ReadString(reader))));
            break;
        case kProcessingInstructionNode: {
            const int32_t targetId = ReadNameId(reader, table);
            RefPtr<TXmlProcessingInstruction> pi =
                MakeRef<TXmlProcessingInstruction>(nameTable, targetId, ReadString(reader));
            withRecord = pi.get();
            list.Append(RefPtr<TXmlNode>(std::move(pi)));
            break;
        }
        case kCommentNode:
            list.Append(RefPtr<TXmlNode>(MakeRef<TXmlComment>(nameTable, ReadString(reader))));
            break;
        default:
            Raise(Msg::BinaryReadBadNodeType);
        }
        if (!withRecord)
            continue;
        const int32_t childCount = ReadRecordHead(reader, *withRecord, table);
        if (childCount == 0)
            continue;
        if (stack.size() > static_cast<size_t>(kMaxNestingDepth))
            RaiseTooDeep();
        pending += childCount;
        if (pending * kMinRecordSize > reader.BytesLeft())
            Raise(Msg::DataReadError);
        TXmlNodeList* children = withRecord->GetChildNodeList(); // new and empty
        children->SetCapacity(childCount);
        stack.push_back({children, childCount}); // frame is not used past this point
    }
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

// Writes the child records of top depth first, without recursion: trees built through the
// node operations have no depth bound.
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
        if (withRecord)
            if (TXmlNodeList* children = WriteRecordHead(writer, *withRecord))
                stack.push_back({children, 0}); // frame is not used past this point
    }
}

} // namespace

// --- Name table section ---------------------------------------------------------------

void TXmlNameTable::SaveBinary(TBinXmlWriter& writer) {
    WriteCompactInt(writer, NameCount());
    for (const std::string& name : names_)
        WriteString(writer, name);
    WriteCompactInt(writer, BucketCount());
    int32_t used = 0;
    for (const TNameIndexArray& bucket : buckets_)
        used += bucket.empty() ? 0 : 1;
    WriteCompactInt(writer, used);
    for (int32_t number = 0; number < BucketCount(); ++number) {
        const TNameIndexArray& bucket = buckets_[static_cast<size_t>(number)];
        if (bucket.empty())
            continue;
        WriteCompactInt(writer, number);
        WriteCompactInt(writer, static_cast<int32_t>(bucket.size()));
        for (int32_t id : bucket)
            WriteInt32LE(writer, id);
    }
}

void TXmlNameTable::LoadBinary(TBinXmlReader& reader) {
    // Both arrays are read aside and put in place together once the section has been
    // checked, so a failure leaves the table as it was, consistent.
    const int32_t nameCount = ReadCompactInt(reader);
    CheckImageCount(reader, nameCount, 1);
    if (nameCount < kSpecialNameCount)
        Raise(Msg::BinaryBadNameTable);
    std::vector<std::string> names(static_cast<size_t>(nameCount));
    for (std::string& name : names)
        name = ReadString(reader);
    // The node kinds take IDs 0..4 for these names without looking them up.
    for (int32_t id = 0; id < kSpecialNameCount; ++id)
        if (names[static_cast<size_t>(id)] != kSpecialNames[id])
            Raise(Msg::BinaryBadNameTable);

    const int32_t bucketCount = ReadCompactInt(reader);
    if (bucketCount <= 0 || bucketCount > kMaxBinaryBucketCount)
        Raise(Msg::BinaryBadNameTable);
    const int32_t used = ReadCompactInt(reader);
    CheckImageCount(reader, used, 2);
    std::vector<TNameIndexArray> buckets(static_cast<size_t>(bucketCount));
    for (int32_t i = 0; i < used; ++i) {
        const int32_t number = ReadCompactInt(reader);
        if (number < 0 || number >= bucketCount)
            Raise(Msg::BinaryBadNameTable);
        const int32_t idCount = ReadCompactInt(reader);
        CheckImageCount(reader, idCount, 4);
        TNameIndexArray& bucket = buckets[static_cast<size_t>(number)];
        bucket.resize(static_cast<size_t>(idCount));
        for (int32_t& id : bucket) {
            id = ReadInt32LE(reader);
            // The empty name is never stored, so -1 has no place in a bucket.
            if (id < 0 || id >= nameCount)
                Raise(Msg::BinaryBadNameId);
        }
    }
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
    const int32_t childCount = ReadRecordHead(reader, *this, *NameTable());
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
