#include "Parser.h"

#include "lattica/nodes/Building.h"
#include "lattica/nodes/CharacterData.h"
#include "lattica/nodes/Element.h"
#include "lattica/nodes/NameTable.h"
#include "lattica/nodes/NodeList.h"
#include "lattica/text/Sources.h"
#include "lattica/values/Messages.h"

#include <algorithm>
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
    struct NameSlot {
        uint64_t key = 0;
        uint32_t length = 0; // 0: empty
        int32_t id = -1;
    };

public:
    TXmlParser(TXmlSource& source, TXmlNameTable& nameTable, bool preserveWhiteSpace) noexcept
        : source_(source), nameTable_(nameTable), preserveWhiteSpace_(preserveWhiteSpace) {}

    void Parse(TXmlNodeList& topList);

private:
    void ParseText(TXmlNodeList& list);
    void ParseProcessingInstruction(TXmlNodeList& list);
    void ParseComment(TXmlNodeList& list);
    void ParseCDATA(TXmlNodeList& list);
    void ParseDocType();
    /// The start tag; answers the element when its content follows, null for "/>".
    TXmlElement* ParseElementStart(TXmlNodeList& list);
    void ParseEndTag(TXmlElement& element);

    /// GetNameID through a small direct-mapped cache of the IDs met in this load. The table
    /// only grows during the load and an ID's name never changes, so a cached ID whose name
    /// equals the one read is the one GetNameID would answer; a miss interns as usual, in
    /// the same order.
    [[gnu::always_inline]] int32_t NameID(std::string_view name) {
        const size_t length = name.size();
        if (length - 1 >= kMaxCachedName) // 0 wraps round
            return nameTable_.GetNameID(name);
        const uint64_t key = NameKey(name.data(), length);
        NameSlot& slot =
            nameCache_[((key ^ length) * 0x9E3779B97F4A7C15u) >> (64 - kNameCacheBits)];
        // The key holds every byte of a name of up to eight.
        if (slot.key == key && slot.length == length &&
            (length <= 8 || (slot.id < nameTable_.NameCount() &&
                             SameBytes(nameTable_.NameAt(slot.id).data(), name.data(), length))))
            return slot.id;
        return NameIDMiss(slot, key, name);
    }

    /// NameID past the cache: interns the name and caches its ID in the slot.
    [[gnu::noinline]] int32_t NameIDMiss(NameSlot& slot, uint64_t key, std::string_view name) {
        const int32_t id = nameTable_.GetNameID(name);
        slot = {key, static_cast<uint32_t>(name.size()), id};
        return id;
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

    void ReadAttributes(TXmlNode& node) {
        source_.ReadAttributeList([this](std::string_view name) { return NameID(name); },
                                  [&node](int32_t nameId, std::string_view value) {
                                      TXmlBuilder::SetAttrFast(node, nameId, Variant(value));
                                  });
    }

    /// The source's Raise: errors of the parser have their place in the text too.
    [[noreturn]] void Raise(Msg id, std::initializer_list<std::string_view> args = {}) const {
        source_.Raise(id, args);
    }

    template <typename T, typename... Args> T& Append(TXmlNodeList& list, Args&&... args) {
        RefPtr<T> node = MakeRef<T>(&nameTable_, std::forward<Args>(args)...);
        T& result = *node;
        list.Append(RefPtr<TXmlNode>(std::move(node)));
        return result;
    }

    TXmlSource& source_;
    TXmlNameTable& nameTable_;
    const bool preserveWhiteSpace_;
    struct OpenElement {
        TXmlElement* element;
        TXmlNodeList* children;
    };
    std::vector<OpenElement> open_;
    static constexpr int kNameCacheBits = 8;
    static constexpr size_t kMaxCachedName = 0xFFFF;
    NameSlot nameCache_[size_t{1} << kNameCacheBits];
};

void TXmlParser::Parse(TXmlNodeList& topList) {
    TXmlNodeList* list = &topList;
    for (;;) {
        // The content of the innermost open element (or the top level), up to the end of the
        // input or the "/" of an end tag.
        bool endTag = false;
        while (!endTag && !source_.AtEnd()) {
            ParseText(*list);
            if (source_.CurrentChar() != '<' || !source_.Next())
                continue;
            switch (source_.CurrentChar()) {
            case '/':
                endTag = true;
                break;
            case '?':
                ParseProcessingInstruction(*list);
                break;
            case '!':
                if (!source_.Next())
                    break;
                if (source_.CurrentChar() == '-')
                    ParseComment(*list);
                else if (source_.CurrentChar() == '[')
                    ParseCDATA(*list);
                else
                    ParseDocType();
                break;
            default:
                if (TXmlElement* element = ParseElementStart(*list)) {
                    list = element->GetChildNodeList();
                    open_.push_back({element, list});
                }
                break;
            }
        }
        if (open_.empty())
            return;
        ParseEndTag(*open_.back().element);
        open_.pop_back();
        list = open_.empty() ? &topList : open_.back().children;
    }
}

void TXmlParser::ParseText(TXmlNodeList& list) {
    // Blanks alone up to the next "<", the indentation between tags, need no collecting.
    if (!preserveWhiteSpace_ && source_.SkipBlankRun())
        return;
    const std::string_view run = source_.ReadTextRunView();
    // The test applies to the decoded text, so a run of "&#32;" alone goes too.
    if (!preserveWhiteSpace_ && AllBlanks(run))
        return;
    Append<TXmlText>(list, Variant(run));
}

void TXmlParser::ParseProcessingInstruction(TXmlNodeList& list) {
    source_.Next();
    const int32_t targetId = NameID(source_.ReadNameView());
    TXmlProcessingInstruction& instruction =
        Append<TXmlProcessingInstruction>(list, targetId, std::string());
    if (targetId == kXmlNameID) {
        ReadAttributes(instruction);
        source_.ExpectText("?>");
    } else {
        source_.SkipBlanks();
        instruction.SetData(std::string(source_.ReadUntilView("?>")));
    }
}

void TXmlParser::ParseComment(TXmlNodeList& list) {
    source_.ExpectText("--");
    Append<TXmlComment>(list, std::string(source_.ReadUntilView("-->")));
}

void TXmlParser::ParseCDATA(TXmlNodeList& list) {
    source_.ExpectText("[CDATA[");
    Append<TXmlCDATASection>(list, std::string(source_.ReadUntilView("]]>")));
}

void TXmlParser::ParseDocType() {
    source_.ExpectText("DOCTYPE");
    source_.ReadUntilView(">");
}

TXmlElement* TXmlParser::ParseElementStart(TXmlNodeList& list) {
    if (open_.size() >= static_cast<size_t>(kMaxNestingDepth))
        Raise(Msg::NestingTooDeep, {std::to_string(kMaxNestingDepth)});
    const int32_t nameId = NameID(source_.ReadNameView());
    if (source_.AtEnd())
        Raise(Msg::ElementNotFinished);
    const char next = source_.CurrentChar();
    if (!IsBlank(next) && next != '/' && next != '>')
        Raise(Msg::BadCharInElementName);
    TXmlElement& element = Append<TXmlElement>(list, nameId);
    ReadAttributes(element);
    if (source_.CurrentChar() == '/') {
        source_.ExpectText("/>");
        return nullptr;
    }
    source_.ExpectChar('>');
    return &element;
}

void TXmlParser::ParseEndTag(TXmlElement& element) {
    // The element's ID came from this table in this load, so it is in range.
    source_.ExpectEndTag(nameTable_.NameAt(element.NameId()));
}

} // namespace

void ParseXmlContent(TXmlNodeList& list, TXmlSource& source, TXmlNameTable& nameTable,
                     bool preserveWhiteSpace) {
    TXmlParser(source, nameTable, preserveWhiteSpace).Parse(list);
}

} // namespace lattica
