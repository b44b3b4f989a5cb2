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
    const std::string_view run = source_.ReadTextRunView();
    // The test applies to the decoded text, so a run of "&#32;" alone goes too.
    if (!preserveWhiteSpace_ && AllBlanks(run))
        return;
    Append<TXmlText>(list, Variant(run));
}

void TXmlParser::ParseProcessingInstruction(TXmlNodeList& list) {
    source_.Step();
    const int32_t targetId = nameTable_.GetNameID(source_.ReadNameView());
    TXmlProcessingInstruction& instruction =
        Append<TXmlProcessingInstruction>(list, targetId, std::string());
    if (targetId == kXmlNameID) {
        source_.ReadAttributes(instruction);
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
    const int32_t nameId = nameTable_.GetNameID(source_.ReadNameView());
    if (source_.Exhausted())
        Raise(Msg::ElementNotFinished);
    const char next = source_.CurrentChar();
    if (!IsBlank(next) && next != '/' && next != '>')
        Raise(Msg::BadCharInElementName);
    TXmlElement& element = Append<TXmlElement>(list, nameId);
    source_.ReadAttributes(element);
    if (source_.CurrentChar() == '/') {
        source_.ExpectText("/>");
        return nullptr;
    }
    source_.ExpectChar('>');
    return &element;
}

void TXmlParser::ParseEndTag(TXmlElement& element) {
    source_.ExpectChar('/');
    source_.ExpectText(nameTable_.NameRef(element.NameId()).c_str());
    source_.SkipBlanks();
    source_.ExpectChar('>');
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
