#include "Parser.h"

#include "lattica/Messages.h"
#include "lattica/nodes/CharacterData.h"
#include "lattica/nodes/Element.h"
#include "lattica/nodes/NameTable.h"
#include "lattica/nodes/NodeList.h"
#include "lattica/text/Sources.h"

#include <algorithm>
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
public:
    TXmlParser(TXmlSource& source, TXmlNameTable& nameTable, bool preserveWhiteSpace) noexcept
        : source_(source), nameTable_(nameTable), preserveWhiteSpace_(preserveWhiteSpace) {
        std::fill(std::begin(nameCache_), std::end(nameCache_), -1);
    }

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
    int32_t NameID(std::string_view name) {
        const size_t length = name.size();
        if (length == 0)
            return nameTable_.GetNameID(name);
        const auto first = static_cast<unsigned char>(name[0]);
        const auto last = static_cast<unsigned char>(name[length - 1]);
        const size_t slot =
            (length * 0x9Du ^ first * 0x3Bu ^ last * 0x11u ^ static_cast<unsigned char>(name[length / 2])) &
            (kNameCacheSize - 1);
        const int32_t cached = nameCache_[slot];
        const std::vector<std::string>& names = nameTable_.Names();
        if (cached >= 0 && static_cast<size_t>(cached) < names.size() &&
            names[static_cast<size_t>(cached)] == name)
            return cached;
        const int32_t id = nameTable_.GetNameID(name);
        nameCache_[slot] = id;
        return id;
    }

    void ReadAttributes(TXmlNode& node) {
        source_.ReadAttributeList([this](std::string_view name) { return NameID(name); },
                                  [&node](int32_t nameId, std::string_view value) {
                                      node.SetAttrFast(nameId, Variant(value));
                                  });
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
    std::vector<TXmlElement*> open_;
    static constexpr size_t kNameCacheSize = 256;
    int32_t nameCache_[kNameCacheSize];
};

void TXmlParser::Parse(TXmlNodeList& topList) {
    TXmlNodeList* list = &topList;
    for (;;) {
        // The content of the innermost open element (or the top level), up to the end of the
        // input or the "/" of an end tag.
        bool endTag = false;
        while (!endTag && !source_.Exhausted()) {
            ParseText(*list);
            if (source_.CurrentChar() != '<' || !source_.Step())
                continue;
            switch (source_.CurrentChar()) {
            case '/':
                endTag = true;
                break;
            case '?':
                ParseProcessingInstruction(*list);
                break;
            case '!':
                if (!source_.Step())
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
                    open_.push_back(element);
                    list = element->GetChildNodeList();
                }
                break;
            }
        }
        if (open_.empty())
            return;
        ParseEndTag(*open_.back());
        open_.pop_back();
        list = open_.empty() ? &topList : open_.back()->GetChildNodeList();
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
    source_.Step();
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
    if (source_.Exhausted())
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
    source_.ExpectEndTag(nameTable_.NameRef(element.NameId()));
}

} // namespace

void ParseXmlContent(TXmlNodeList& list, TXmlSource& source, TXmlNameTable& nameTable,
                     bool preserveWhiteSpace) {
    TXmlParser(source, nameTable, preserveWhiteSpace).Parse(list);
}

void TXmlNodeList::ParseXml(TXmlSource& source, TXmlNameTable* nameTable, bool preserveWhiteSpace) {
    ParseXmlContent(*this, source, *nameTable, preserveWhiteSpace);
}

} // namespace lattica
