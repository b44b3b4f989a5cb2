#include "Parser.h"

#include "lattica/nodes/Building.h"
#include "lattica/nodes/CharacterData.h"
#include "lattica/nodes/Element.h"
#include "lattica/nodes/NameTable.h"
#include "lattica/nodes/NodeList.h"
#include "lattica/nodes/NodeStore.h"
#include "lattica/platform/InlineStack.h"
#include "lattica/text/Sources.h"
#include "lattica/values/Messages.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

namespace lattica {

namespace {

bool IsBlank(char c) noexcept {
    return static_cast<unsigned char>(c) <= 32;
}

bool AllBlanks(std::string_view text) noexcept {
    return std::all_of(text.begin(), text.end(), IsBlank);
}

// One text load into one list. Open elements live on an explicit stack, so the depth of the
// input never reaches the call stack.
class TXmlParser {
    // Trivial, so that only the slots a load uses are cleared.
    struct NameSlot {
        uint64_t key;
        const char* bytes; // the table's own copy of the name, which never moves
        uint32_t length;   // 0: empty
        int32_t id;
    };
    /// A name's ID and the table's bytes of it.
    struct Name {
        int32_t id;
        const char* bytes;
    };

public:
    /// textSize: the text's size when known, else -1.
    TXmlParser(TXmlSource& source, TXmlNameTable& nameTable, TXmlNodeStore* store,
               bool preserveWhiteSpace, int64_t textSize) noexcept
        : source_(source), nameTable_(nameTable), store_(store), tableRefs_(&nameTable),
          preserveWhiteSpace_(preserveWhiteSpace) {
        const int bits =
            textSize >= 0 && textSize < kSmallText ? kSmallNameCacheBits : kNameCacheBits;
        nameCacheShift_ = 64 - bits;
        std::fill_n(nameCache_, size_t{1} << bits, NameSlot{0, nullptr, 0, -1});
    }

    /// Reads the content into topList. Should it raise, the nodes read so far are in the tree
    /// as they were met, each element with the children it had.
    void Parse(TXmlNodeList& topList);
    /// The nodes Parse put into the top list.
    int32_t Tops() const noexcept { return tops_; }

private:
    void ParseContent();
    void ParseText();
    void ParseProcessingInstruction();
    void ParseComment();
    void ParseCDATA();
    void ParseDocType();
    /// The start tag; opens the element when its content follows (not for "/>").
    void ParseElementStart();

    /// A place for the next node of the innermost open element (or the top list): the nodes
    /// of an element wait on pending_ until its end, which makes its child list at its size.
    TXmlNode*& NextSlot() {
        pending_.Push(nullptr);
        return pending_.Back();
    }
    /// The store's count of blocks outside its pages (0 without a store).
    int64_t HeapBlocks() const noexcept { return store_ ? store_->HeapBlocks() : 0; }
    /// Notes a node that holds memory outside the store.
    void NoteHeavy(TXmlNode* node) noexcept {
        if (store_)
            store_->NoteHeavy(node);
    }
    /// Gives the innermost open element its child list of the nodes that waited for it.
    void CloseElement();
    /// After an error: every open element gets the children it had, the top list its nodes.
    void SettleOpenElements() noexcept;

    /// GetNameID through a small direct-mapped cache of the IDs met in this load. The table
    /// only grows during the load and an ID's name never changes, so a cached ID whose name
    /// equals the one read is the one GetNameID would answer; a miss interns as usual, in
    /// the same order. Answers the ID with the table's bytes of the name, which stay put
    /// while the table lives.
    [[gnu::always_inline]] Name Intern(std::string_view name) {
        const size_t length = name.size();
        if (length - 1 >= kMaxCachedName) // 0 wraps round
            return InternUncached(name);
        const uint64_t key = NameKey(name.data(), length);
        const size_t index = ((key ^ length) * 0x9E3779B97F4A7C15u) >> nameCacheShift_;
        const NameSlot& slot = nameCache_[index];
        // The key holds every byte of a name of up to eight.
        if (slot.key == key && slot.length == length &&
            (length <= 8 || SameBytes(slot.bytes, name.data(), length)))
            return {slot.id, slot.bytes};
        return InternMiss(index, key, name);
    }
    [[gnu::always_inline]] int32_t NameID(std::string_view name) { return Intern(name).id; }

    /// Intern past the cache: interns the name and caches it in the slot.
    [[gnu::noinline]] Name InternMiss(size_t index, uint64_t key, std::string_view name) {
        const Name found = InternUncached(name);
        nameCache_[index] = {key, found.bytes, static_cast<uint32_t>(name.size()), found.id};
        return found;
    }
    [[gnu::noinline]] Name InternUncached(std::string_view name) {
        const int32_t id = nameTable_.GetNameID(name);
        return {id, nameTable_.NameAt(id).data()};
    }

    /// The bytes of a name of one to eight bytes, exactly (with the length); a mix of its
    /// first and last eight for a longer one.
    static uint64_t NameKey(const char* p, size_t length) noexcept {
        if (length >= 8) {
            uint64_t head, tail;
            std::memcpy(&head, p, 8);
            std::memcpy(&tail, p + length - 8, 8);
            return length == 8 ? head : head ^ ((tail << 29) | (tail >> 35)) ^ 0x5Bu;
        }
        if (length >= 4) {
            uint32_t head, tail;
            std::memcpy(&head, p, 4);
            std::memcpy(&tail, p + length - 4, 4);
            return head | (static_cast<uint64_t>(tail) << 32);
        }
        return static_cast<unsigned char>(p[0]) |
               (static_cast<uint64_t>(static_cast<unsigned char>(p[length / 2])) << 8) |
               (static_cast<uint64_t>(static_cast<unsigned char>(p[length - 1])) << 16);
    }

    /// The attributes of a tag, gathered first, so that the node's block has their number.
    /// Those read before an error stay on the node.
    void ReadAttributes(TXmlNode& node) {
        attrs_.clear();
        try {
            source_.ReadAttributeList(
                [this](std::string_view name) { return NameID(name); },
                [this](int32_t nameId, std::string_view value) { AddAttribute(nameId, value); });
        } catch (...) {
            GiveAttributes(node);
            throw;
        }
        if (!attrs_.empty())
            GiveAttributes(node);
    }
    /// A repeated name replaces the first one's value (while the tag has few attributes;
    /// beyond, the node's indexed block settles repeats).
    void AddAttribute(int32_t nameId, std::string_view value) {
        if (attrs_.size() <= kFewAttributes) {
            for (TXmlAttrData& attr : attrs_) {
                if (attr.nameID == nameId) {
                    attr.value = TXmlBuilder::StringIn(value, store_);
                    return;
                }
            }
        }
        attrs_.push_back({nameId, TXmlBuilder::StringIn(value, store_)});
    }
    void GiveAttributes(TXmlNode& node) {
        if (attrs_.empty())
            return;
        const auto count = static_cast<int32_t>(attrs_.size());
        if (attrs_.size() <= kFewAttributes) {
            TXmlBuilder::TakeAttrs(node, attrs_.data(), count, store_);
        } else {
            TXmlBuilder::ReserveAttrs(node, count, store_);
            for (TXmlAttrData& attr : attrs_)
                TXmlBuilder::SetAttrFast(node, attr.nameID, std::move(attr.value));
        }
        attrs_.clear();
    }
    static constexpr size_t kFewAttributes = 16;

    /// The source's Raise: errors of the parser have their place in the text too.
    [[noreturn]] void Raise(Msg id, std::initializer_list<std::string_view> args = {}) const {
        source_.Raise(id, args);
    }

    /// A node of the rarer kinds (comments, CDATA sections, processing instructions), in the
    /// store.
    template <typename T, typename... Args> T& Append(Args&&... args) {
        TXmlNode*& slot = NextSlot();
        T* node = TXmlBuilder::NewNodeIn<T>(store_, &nameTable_, std::forward<Args>(args)...);
        slot = node;
        NoteHeavy(node); // its string is its own
        return *node;
    }

    TXmlSource& source_;
    TXmlNameTable& nameTable_;
    TXmlNodeStore* store_; // null: the pools
    TTableRefBatch tableRefs_;
    const bool preserveWhiteSpace_;
    TXmlNodeList* top_ = nullptr;
    int32_t tops_ = 0;
    // The nodes of the open elements (and of the top level), outermost first; a slot is null
    // only while its node is being made.
    InlineStack<TXmlNode*, 256> pending_;
    struct OpenElement {
        TXmlElement* element;
        size_t firstChild; // in pending_
        const char* name;  // the table's bytes of its name, for the end tag
        size_t nameLength;
    };
    InlineStack<OpenElement, 32> open_;
    std::vector<TXmlAttrData> attrs_;
    static constexpr int kNameCacheBits = 8;
    // A small text uses 32 slots: clearing all of them would cost more than its names.
    static constexpr int kSmallNameCacheBits = 5;
    static constexpr int64_t kSmallText = int64_t(16) << 10;
    static constexpr size_t kMaxCachedName = 0xFFFF;
    int nameCacheShift_;
    NameSlot nameCache_[size_t{1} << kNameCacheBits];
};

void TXmlParser::Parse(TXmlNodeList& topList) {
    top_ = &topList;
    // Room for an ordinary tag's attributes up front: no growth steps per load.
    attrs_.reserve(kFewAttributes);
    try {
        ParseContent();
    } catch (...) {
        SettleOpenElements();
        throw;
    }
    // The top level's nodes.
    topList.SetCapacity(topList.Count() + static_cast<int32_t>(pending_.Size()));
    for (TXmlNode* node : pending_)
        TXmlBuilder::AppendFresh(topList, node);
    tops_ = static_cast<int32_t>(pending_.Size());
    pending_.Clear();
}

void TXmlParser::CloseElement() {
    const OpenElement open = open_.Back();
    TXmlNode* const* const first = pending_.begin() + open.firstChild;
    TXmlNode* const* const last = pending_.end();
    if (first != last)
        TXmlBuilder::SetChildren(*open.element, first, static_cast<int32_t>(last - first), store_);
    pending_.Truncate(open.firstChild);
    open_.Pop();
}

void TXmlParser::SettleOpenElements() noexcept {
    // Only the last slot can be empty: that of the node being made when the error came.
    if (!pending_.Empty() && !pending_.Back())
        pending_.Pop();
    try {
        while (!open_.Empty())
            CloseElement();
        top_->SetCapacity(top_->Count() + static_cast<int32_t>(pending_.Size()));
        for (TXmlNode* node : pending_)
            TXmlBuilder::AppendFresh(*top_, node);
    } catch (...) {
        // No memory for the lists: the nodes that wait go (each frees its subtree).
        for (TXmlNode* node : pending_) {
            TXmlBuilder::CountFirstHolder(*node);
            node->Release();
        }
    }
    pending_.Clear();
    open_.Clear();
}

void TXmlParser::ParseContent() {
    for (;;) {
        // The content of the innermost open element (or the top level), up to the end of the
        // input or the "/" of an end tag.
        bool endTag = false;
        while (!endTag && !source_.AtEnd()) {
            ParseText();
            if (source_.CurrentChar() != '<' || !source_.Next())
                continue;
            switch (source_.CurrentChar()) {
            case '/':
                endTag = true;
                break;
            case '?':
                ParseProcessingInstruction();
                break;
            case '!':
                if (!source_.Next())
                    break;
                if (source_.CurrentChar() == '-')
                    ParseComment();
                else if (source_.CurrentChar() == '[')
                    ParseCDATA();
                else
                    ParseDocType();
                break;
            default:
                ParseElementStart();
                break;
            }
        }
        if (open_.Empty())
            return;
        const OpenElement& open = open_.Back();
        source_.ExpectEndTag(std::string_view(open.name, open.nameLength));
        CloseElement();
    }
}

void TXmlParser::ParseText() {
    // Blanks alone up to the next "<", the indentation between tags, need no collecting.
    if (!preserveWhiteSpace_ && source_.SkipBlankRun())
        return;
    const std::string_view run = source_.ReadTextRunView();
    // The test applies to the decoded text, so a run of "&#32;" alone goes too.
    if (!preserveWhiteSpace_ && AllBlanks(run))
        return;
    TXmlNode*& slot = NextSlot();
    TXmlText* text = TXmlBuilder::NewAdoptingText(tableRefs_.Take(), store_);
    slot = text;
    if (!store_) {
        text->Value() = Variant(run);
        return;
    }
    TXmlNodeStore& store = *store_;
    const int64_t heapBlocks = store.HeapBlocks();
    text->Value().InitStringIn(run, [&store](size_t size) { return store.Allocate(size); });
    if (store.HeapBlocks() != heapBlocks)
        store.NoteHeavy(text);
}

void TXmlParser::ParseProcessingInstruction() {
    source_.Next();
    const int32_t targetId = NameID(source_.ReadNameView());
    TXmlProcessingInstruction& instruction =
        Append<TXmlProcessingInstruction>(targetId, std::string());
    if (targetId == kXmlNameID) {
        ReadAttributes(instruction);
        source_.ExpectText("?>");
    } else {
        source_.SkipBlanks();
        instruction.SetData(std::string(source_.ReadUntilView("?>")));
    }
}

void TXmlParser::ParseComment() {
    source_.ExpectText("--");
    std::string text(source_.ReadUntilView("-->"));
    Append<TXmlComment>(std::move(text));
}

void TXmlParser::ParseCDATA() {
    source_.ExpectText("[CDATA[");
    std::string text(source_.ReadUntilView("]]>"));
    Append<TXmlCDATASection>(std::move(text));
}

void TXmlParser::ParseDocType() {
    source_.ExpectText("DOCTYPE");
    source_.ReadUntilView(">");
}

void TXmlParser::ParseElementStart() {
    if (open_.Size() >= static_cast<size_t>(kMaxNestingDepth))
        Raise(Msg::NestingTooDeep, {std::to_string(kMaxNestingDepth)});
    const std::string_view nameView = source_.ReadNameView();
    const size_t nameLength = nameView.size(); // the view lasts only until the source reads on
    const Name name = Intern(nameView);
    if (source_.AtEnd())
        Raise(Msg::ElementNotFinished);
    const char next = source_.CurrentChar();
    if (!IsBlank(next) && next != '/' && next != '>')
        Raise(Msg::BadCharInElementName);
    TXmlNode*& slot = NextSlot();
    TXmlElement& element = *TXmlBuilder::NewAdoptingElement(tableRefs_.Take(), name.id, store_);
    slot = &element;
    struct HeavyCheck { // also when the attributes raise
        TXmlParser& parser;
        TXmlElement& element;
        int64_t heapBlocks;
        ~HeavyCheck() {
            if (parser.HeapBlocks() != heapBlocks)
                parser.NoteHeavy(&element);
        }
    } heavyCheck{*this, element, HeapBlocks()};
    ReadAttributes(element);
    if (source_.CurrentChar() == '/') {
        source_.ExpectText("/>");
        return;
    }
    source_.ExpectChar('>');
    open_.Push({&element, pending_.Size(), name.bytes, nameLength});
}

} // namespace

void ParseXmlContent(TXmlNodeList& list, TXmlSource& source, TXmlNameTable& nameTable,
                     bool preserveWhiteSpace, int64_t textSize) {
    // The nodes of one load share a store, which goes once none of them is left; a small
    // text's nodes come from the pools.
    TXmlNodeStore* store =
        textSize < 0 || textSize >= kStoreFromBytes ? TXmlNodeStore::Create() : nullptr;
    TStoreLoad load(store, &nameTable);
    TXmlParser parser(source, nameTable, store, preserveWhiteSpace, textSize);
    parser.Parse(list);
    load.Done(parser.Tops());
}

} // namespace lattica
