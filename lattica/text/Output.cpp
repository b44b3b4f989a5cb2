#include "lattica/text/Output.h"

#include "lattica/Lattica.h"
#include "lattica/nodes/CharacterData.h"
#include "lattica/nodes/Document.h"
#include "lattica/nodes/Element.h"
#include "lattica/nodes/Node.h"
#include "lattica/nodes/NodeList.h"
#include "lattica/nodes/TreeWalk.h"
#include "lattica/text/Parser.h"
#include "lattica/values/Messages.h"
#include "lattica/values/ValueText.h"
#include "lattica/values/Variant.h"
#include "lattica/values/VariantTypes.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

namespace lattica {

thread_local int32_t IndentDepth = 0;

namespace {

// The four characters AppendEscapedXmlText replaces.
constexpr auto kMarkupChar = [] {
    std::array<bool, 256> table{};
    table['"'] = table['&'] = table['<'] = table['>'] = true;
    return table;
}();

// True when one of the eight bytes at p is a markup character (exact: a byte of x ^ pattern
// is zero only where x holds the pattern byte).
bool HasMarkupChar(const char* p) noexcept {
    uint64_t x;
    std::memcpy(&x, p, sizeof x);
    constexpr uint64_t kOnes = 0x0101010101010101u;
    constexpr uint64_t kHighs = 0x8080808080808080u;
    auto zeroByte = [](uint64_t v) { return (v - kOnes) & ~v & kHighs; };
    return (zeroByte(x ^ (kOnes * '"')) | zeroByte(x ^ (kOnes * '&')) |
            zeroByte(x ^ (kOnes * '<')) | zeroByte(x ^ (kOnes * '>'))) != 0;
}

std::string_view EntityOf(unsigned char c) noexcept {
    switch (c) {
    case '"':
        return "&quot;";
    case '&':
        return "&amp;";
    case '<':
        return "&lt;";
    default:
        return "&gt;";
    }
}

// Puts IndentDepth back to its value on entry, whichever way the writer leaves.
class IndentDepthGuard {
public:
    IndentDepthGuard() noexcept : saved_(IndentDepth) {}
    ~IndentDepthGuard() { IndentDepth = saved_; }
    IndentDepthGuard(const IndentDepthGuard&) = delete;
    IndentDepthGuard& operator=(const IndentDepthGuard&) = delete;

    int32_t Saved() const noexcept { return saved_; }

private:
    int32_t saved_;
};

void AppendIndent(std::string& out, int32_t depth) {
    if (depth <= 0)
        return;
    if (IndentString.size() == 1) {
        out.append(static_cast<size_t>(depth), IndentString[0]);
        return;
    }
    for (int32_t i = 0; i < depth; ++i)
        out += IndentString;
}

bool HasLineBreakIn(const std::string& out, size_t from, size_t to) noexcept {
    return HasLineBreak(std::string_view(out).substr(from, to - from));
}

// The name of an ID, which must read back as that name: IsXmlName is the test the reader's
// name scanner applies.
const std::string& WritableName(const TXmlNameTable* table, int32_t nameId) {
    const std::string& name = table->NameRef(nameId);
    if (!IsXmlName(name))
        Raise(Msg::NameNotWritable, {name});
    return name;
}

// WritableName with the IDs found writable remembered, so a writer tests each name of a
// table once: an ID's name never changes and tables only grow.
class WritableNames {
public:
    const std::string& Of(const TXmlNameTable* table, int32_t nameId) {
        if (table != table_) [[unlikely]] {
            // Negative IDs, the empty name, are never writable: -1 marks a slot as unused.
            std::memset(ids_, 0xFF, sizeof ids_);
            table_ = table;
        }
        int32_t& slot = ids_[static_cast<uint32_t>(nameId) % kSlots];
        if (slot == nameId && nameId >= 0)
            return table->NameAt(nameId);
        const std::string& name = WritableName(table, nameId);
        slot = nameId;
        return name;
    }

private:
    static constexpr uint32_t kSlots = 64;
    const TXmlNameTable* table_ = nullptr; // whose IDs ids_ holds
    int32_t ids_[kSlots];
};

void AppendAttributes(std::string& out, TXmlNode* node, WritableNames& names) {
    const TXmlNameTable* table = node->NameTable();
    for (const TXmlAttrData& record : node->Attrs()) {
        out += ' ';
        out += names.Of(table, record.nameID);
        out += "=\"";
        AppendValueXml(out, record.value);
        out += '"';
    }
}

// The reader takes a comment up to its first "-->", so the text must hold none. (A text
// ending in "-" is fine: no "-->" starts before the closing one.)
void AppendComment(std::string& out, std::string_view data) {
    if (data.find("-->") != std::string_view::npos)
        Raise(Msg::CommentNotWritable);
    out += "<!--";
    out += data;
    out += "-->";
}

// The reader skips the blanks after the target and takes the data up to the first "?>".
void CheckInstructionData(std::string_view data, const std::string& target) {
    if (data.find("?>") != std::string_view::npos || static_cast<unsigned char>(data[0]) <= 32)
        Raise(Msg::InstructionNotWritable, {target});
}

// Whether node keeps its white space when written under parent (null for none): a document
// answers its own flag; a node whose parent link names parent shares parent's owner document,
// so it answers parentPreserves() (called only then); any other node, its own owner's flag.
template <typename ParentPreserves>
[[gnu::always_inline]] inline bool WritesPreserving(TXmlNode* node, const TXmlNode* parent,
                                                    ParentPreserves parentPreserves) {
    if (node->NodeType() == kDocumentNode)
        return static_cast<TXmlDocument*>(node)->PreserveWhiteSpace();
    if (parent && node->ParentNode() == parent)
        return parentPreserves();
    return node->EffectivePreserveWhiteSpace();
}

// Writes a subtree in one tree walk: elements and documents with children become frames of
// the layout state, everything else is written at once.
class XmlWriter {
public:
    explicit XmlWriter(std::string& out) : out_(out) {}

    /// Writes node, whose effective preserve-white-space flag is preserve, at the current
    /// IndentDepth.
    void Write(TXmlNode* node, bool preserve) {
        IndentDepthGuard guard;
        // The node itself opens the walk, its children are the walk's roots.
        if (Open(node, preserve, guard.Saved(), false)) {
            WalkChildren(node->ChildList(), *this);
            Leave(node, 0);
        }
    }

    // The walk's events.
    static constexpr bool kPrefetch = true;
    [[gnu::always_inline]] TWalkStep Enter(TXmlNode* node, size_t) {
        Frame& frame = stack_.back();
        const bool childPreserve =
            WritesPreserving(node, frame.node, [&frame] { return frame.preserve; });
        const int32_t childDepth = frame.ChildDepth();
        const bool need = frame.needLineBreak;
        const size_t start = out_.size();
        IndentDepth = childDepth;
        // Open may push a frame and so move `frame`; it is not used below.
        if (Open(node, childPreserve, childDepth, need))
            return TWalkStep::Continue;
        if (need)
            NoteLeaf(stack_.back(), start);
        return TWalkStep::SkipChildren;
    }
    // Only a node with a frame has its children walked.
    static constexpr bool kLeaveWalkedOnly = true;
    [[gnu::always_inline]] void Leave(TXmlNode*, size_t) {
        Frame done = stack_.back();
        stack_.pop_back();
        Close(done);
        if (!stack_.empty())
            NoteFrame(stack_.back(), done);
    }

private:
    struct Frame {
        TXmlNode* node;      // an element or a document with children
        int32_t depth;       // IndentDepth at which the node itself is written
        size_t start;        // where the node's text begins in out
        size_t contentStart; // where its content begins
        size_t contentEnd;   // where its content ended (set by Close)
        bool element;
        bool preserve;
        bool needLineBreak; // this frame or an enclosing one decides its layout by line breaks
        bool lineBreak;     // the content written so far has a CR or LF

        int32_t ChildDepth() const noexcept { return element && !preserve ? depth + 1 : depth; }
        bool Indented() const noexcept { return element && !preserve; }
    };

    // A leaf child was written from start on: record whether it brought a line break.
    void NoteLeaf(Frame& parent, size_t start) noexcept {
        if (!parent.lineBreak && HasLineBreakIn(out_, start, out_.size()))
            parent.lineBreak = true;
    }

    // A child frame was closed: record whether its text brought a line break.
    void NoteFrame(Frame& parent, const Frame& child) noexcept {
        if (!parent.needLineBreak || parent.lineBreak)
            return;
        if (child.Indented() || child.lineBreak)
            parent.lineBreak = true; // an indented element begins with CR LF
        else if (child.element)
            parent.lineBreak = HasLineBreakIn(out_, child.start, child.contentStart) ||
                               HasLineBreakIn(out_, child.contentEnd, out_.size());
    }

    // Writes a node; answers true when it pushed a frame for its children.
    bool Open(TXmlNode* node, bool preserve, int32_t depth, bool parentNeedsLineBreak) {
        switch (node->NodeType()) {
        case kElementNode:
            return OpenElement(static_cast<TXmlElement*>(node), preserve, depth,
                               parentNeedsLineBreak);
        case kTextNode:
            AppendValueXml(out_, static_cast<TXmlText*>(node)->Value());
            return false;
        case kCDATASectionNode:
            AppendCDATA(out_, static_cast<TXmlCDATASection*>(node)->Data());
            return false;
        case kCommentNode:
            AppendComment(out_, static_cast<TXmlComment*>(node)->Data());
            return false;
        case kProcessingInstructionNode: {
            auto* pi = static_cast<TXmlProcessingInstruction*>(node);
            const std::string& target = names_.Of(pi->NameTable(), pi->TargetId());
            out_ += "<?";
            out_ += target;
            if (!pi->Data().empty()) {
                CheckInstructionData(pi->Data(), target);
                out_ += ' ';
                out_ += pi->Data();
            } else {
                AppendAttributes(out_, pi, names_);
            }
            out_ += "?>";
            return false;
        }
        case kDocumentNode: {
            if (!node->HasChildren())
                return false;
            const bool flag = static_cast<TXmlDocument*>(node)->PreserveWhiteSpace();
            stack_.push_back(Frame{node, depth, out_.size(), out_.size(), 0, false, flag,
                                   parentNeedsLineBreak, false});
            return true;
        }
        default:
            return false;
        }
    }

    bool OpenElement(TXmlElement* element, bool preserve, int32_t depth,
                     bool parentNeedsLineBreak) {
        // The reader's bound: the text must load again.
        if (openElements_ >= kMaxNestingDepth) [[unlikely]]
            Raise(Msg::NestingTooDeep, {std::to_string(kMaxNestingDepth)});
        const size_t start = out_.size();
        if (!preserve) {
            out_ += "\r\n";
            AppendIndent(out_, depth);
        }
        const std::string& name = names_.Of(element->NameTable(), element->NameId());
        out_ += '<';
        out_ += name;
        AppendAttributes(out_, element, names_);
        if (element->HasChildren()) {
            out_ += '>';
            ++openElements_;
            stack_.push_back(Frame{element, depth, start, out_.size(), 0, true, preserve,
                                   parentNeedsLineBreak || !preserve, false});
            IndentDepth = stack_.back().ChildDepth();
            return true;
        }
        if (element->Value().IsEmpty()) {
            out_ += "/>";
            return false;
        }
        out_ += '>';
        const size_t contentStart = out_.size();
        AppendValueXml(out_, element->Value());
        if (out_.size() == contentStart) {
            out_.pop_back();
            out_ += "/>";
            return false;
        }
        const bool lineBreak = !preserve && HasLineBreakIn(out_, contentStart, out_.size());
        AppendClosingTag(name, preserve, lineBreak, out_.size() - contentStart, depth);
        return false;
    }

    void Close(Frame& frame) {
        frame.contentEnd = out_.size();
        if (!frame.element)
            return;
        --openElements_;
        IndentDepth = frame.depth;
        if (frame.contentEnd == frame.contentStart) {
            // Only empty texts inside: written as an element without content.
            out_.pop_back();
            out_ += "/>";
            return;
        }
        const auto* element = static_cast<TXmlElement*>(frame.node);
        // Tested when the element was opened.
        const std::string& name = element->NameTable()->NameAt(element->NameId());
        AppendClosingTag(name, frame.preserve, frame.lineBreak,
                         frame.contentEnd - frame.contentStart, frame.depth);
    }

    // The content (contentSize bytes, not empty) ends out_.
    void AppendClosingTag(const std::string& name, bool preserve, bool lineBreak,
                          size_t contentSize, int32_t depth) {
        if (!preserve && lineBreak) {
            if (contentSize < 2 || !EndsWithLineBreak(out_))
                out_ += "\r\n";
            AppendIndent(out_, depth);
        }
        out_ += "</";
        out_ += name;
        out_ += '>';
    }

    std::string& out_;
    std::vector<Frame> stack_;
    int32_t openElements_ = 0; // element frames on the stack
    WritableNames names_;
};

} // namespace

// ---- Text functions --------------------------------------------------------------------------

void AppendEscapedXmlText(std::string& out, std::string_view text) {
    const char* p = text.data();
    const char* const end = p + text.size();
    const char* run = p;
    for (;;) {
        // Eight bytes at a time while none of them is a markup character.
        while (end - p >= 8 && !HasMarkupChar(p))
            p += 8;
        const char* const stop = end - p >= 8 ? p + 8 : end;
        if (p == stop)
            break;
        for (; p != stop; ++p) {
            const unsigned char c = static_cast<unsigned char>(*p);
            if (!kMarkupChar[c])
                continue;
            out.append(run, static_cast<size_t>(p - run));
            out += EntityOf(c);
            run = p + 1;
        }
    }
    out.append(run, static_cast<size_t>(end - run));
}

void AppendValueXml(std::string& out, const Variant& value) {
    const uint16_t type = value.Type();
    if (type == kVarString) {
        AppendEscapedXmlText(out, value.StringView());
    } else if (VarTypeOf(type).plainText) {
        // Made of digits, signs, letters, "." and Base64 characters: nothing to escape.
        AppendVariantXmlText(out, value);
    } else {
        AppendEscapedXmlText(out, VariantToXmlText(value));
    }
}

bool HasLineBreak(std::string_view text) noexcept {
    return !text.empty() && (std::memchr(text.data(), '\n', text.size()) != nullptr ||
                             std::memchr(text.data(), '\r', text.size()) != nullptr);
}

void AppendCDATA(std::string& out, std::string_view data) {
    // Each "]]>" is split after its first "]": the next section starts with "]>".
    for (;;) {
        const size_t pos = data.find("]]>");
        out += "<![CDATA[";
        if (pos == std::string_view::npos) {
            out += data;
            out += "]]>";
            return;
        }
        out += data.substr(0, pos + 1);
        out += "]]>";
        data.remove_prefix(pos + 1);
    }
}

std::string FormatCDATA(std::string_view data) {
    std::string out;
    out.reserve(data.size() + 12);
    AppendCDATA(out, data);
    return out;
}

// ---- Node output ------------------------------------------------------------------------------

void AppendNodeXml(std::string& out, TXmlNode* node) {
    XmlWriter(out).Write(node, node->EffectivePreserveWhiteSpace());
}

void AppendListXml(std::string& out, TXmlNodeList* list) {
    TXmlNode* owner = list->Owner();
    int ownerPreserves = -1; // asked once, when an item first needs it
    XmlWriter writer(out);
    for (TXmlNode* item : *list)
        writer.Write(item, WritesPreserving(item, owner, [&] {
                         if (ownerPreserves < 0)
                             ownerPreserves = owner->EffectivePreserveWhiteSpace() ? 1 : 0;
                         return ownerPreserves == 1;
                     }));
}

std::string ListXml(TXmlNodeList& list) {
    std::string out;
    AppendListXml(out, &list);
    return out;
}

std::string NodeXml(TXmlNode& node) {
    std::string out;
    switch (node.NodeType()) {
    case kTextNode:
        AppendValueXml(out, static_cast<TXmlText&>(node).Value());
        break;
    case kCDATASectionNode:
        return FormatCDATA(static_cast<TXmlCDATASection&>(node).Data());
    case kCommentNode: {
        const std::string& data = static_cast<TXmlComment&>(node).Data();
        out.reserve(data.size() + 7);
        AppendComment(out, data);
        break;
    }
    default: // elements, processing instructions and documents
        AppendNodeXml(out, &node);
    }
    return out;
}

} // namespace lattica
