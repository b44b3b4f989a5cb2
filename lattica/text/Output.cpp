#include "lattica/text/Output.h"

#include "lattica/Lattica.h"
#include "lattica/nodes/CharacterData.h"
#include "lattica/nodes/Document.h"
#include "lattica/nodes/Element.h"
#include "lattica/nodes/Node.h"
#include "lattica/nodes/NodeList.h"
#include "lattica/platform/InlineStack.h"
#include "lattica/platform/SmallCopy.h"
#include "lattica/text/Parser.h"
#include "lattica/values/Messages.h"
#include "lattica/values/ValueText.h"
#include "lattica/values/Variant.h"
#include "lattica/values/VariantTypes.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace lattica {

thread_local int32_t IndentDepth = 0;

namespace {

// The classes of bytes the writer looks for: the four characters AppendEscapedXmlText
// replaces, and the line breaks the layout depends on.
constexpr uint8_t kMarkup = 1;
constexpr uint8_t kBreak = 2;
constexpr auto kByteClass = [] {
    std::array<uint8_t, 256> table{};
    table['"'] = table['&'] = table['<'] = table['>'] = kMarkup;
    table['\r'] = table['\n'] = kBreak;
    return table;
}();

// The entity references of the markup characters, padded to eight bytes so that one fixed
// copy writes any of them.
struct Entity {
    char text[8];
    uint32_t size;
};
constexpr Entity EntityOf(unsigned char c) noexcept {
    switch (c) {
    case '"':
        return {"&quot;", 6};
    case '&':
        return {"&amp;", 5};
    case '<':
        return {"&lt;", 4};
    default:
        return {"&gt;", 4};
    }
}

#if defined(__SSE2__)
// The markup characters of a block of sixteen bytes as a bit mask; its CRs and LFs join
// breaks.
[[gnu::always_inline]] inline unsigned MarkupMask(__m128i v, __m128i& breaks) noexcept {
    const __m128i markup = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('&'))),
        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('<')), _mm_cmpeq_epi8(v, _mm_set1_epi8('>'))));
    breaks = _mm_or_si128(breaks, _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\r')),
                                               _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))));
    return static_cast<unsigned>(_mm_movemask_epi8(markup));
}
#endif

// The first markup character in [p, end), or end; sets lineBreak when the bytes scanned (at
// least those before the answer) hold a CR or an LF.
const char* FindMarkup(const char* p, const char* end, bool& lineBreak) noexcept {
#if defined(__SSE2__)
    __m128i breaks = _mm_setzero_si128();
    while (end - p >= 16) {
        const unsigned mask =
            MarkupMask(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), breaks);
        if (mask != 0) {
            if (_mm_movemask_epi8(breaks) != 0)
                lineBreak = true;
            return p + __builtin_ctz(mask);
        }
        p += 16;
    }
    if (_mm_movemask_epi8(breaks) != 0)
        lineBreak = true;
#endif
    for (; p != end; ++p) {
        const uint8_t c = kByteClass[static_cast<unsigned char>(*p)];
        if (c == kMarkup)
            return p;
        if (c == kBreak)
            lineBreak = true;
    }
    return p;
}

#if defined(__SSE2__)
uint64_t Load64(const char* p) noexcept {
    uint64_t x;
    std::memcpy(&x, p, sizeof x);
    return x;
}
uint32_t Load32(const char* p) noexcept {
    uint32_t x;
    std::memcpy(&x, p, sizeof x);
    return x;
}

// The size bytes at p (1 to 15), zero-padded to sixteen, read without reaching past them and
// put together in registers: bytes stored apart and loaded as one block would wait for the
// stores. Overlapping loads read some bytes twice, at the same place, so OR joins them.
// (Little-endian: byte i of the text is bits 8i of the words.)
__m128i LoadShort(const char* p, size_t size) noexcept {
    uint64_t low;
    uint64_t high = 0;
    if (size >= 8) {
        low = Load64(p);
        if (size > 8)
            high = Load64(p + size - 8) >> (8 * (16 - size));
    } else if (size >= 4) {
        low = Load32(p) | (uint64_t{Load32(p + size - 4)} << (8 * (size - 4)));
    } else {
        const auto byte = [p](size_t i) { return uint64_t{static_cast<unsigned char>(p[i])}; };
        low = byte(0) | (byte(size / 2) << (8 * (size / 2))) | (byte(size - 1) << (8 * (size - 1)));
    }
    return _mm_set_epi64x(static_cast<long long>(high), static_cast<long long>(low));
}
#endif

// CR LF and indentation strings of one byte for the depths written with one fixed copy.
constexpr size_t kIndentBlock = 64;
constexpr auto kIndentedBreak = [] {
    std::array<char, kIndentBlock> block{};
    block[0] = '\r';
    block[1] = '\n';
    for (size_t i = 2; i < kIndentBlock; ++i)
        block[i] = IndentString[0];
    return block;
}();

// The text written after what a string holds, through a cursor. The string itself, kept at
// its full capacity (the bytes past the cursor are not output), is the first block; when a
// block is full the writing goes on in a new one, twice as large (up to a bound) and
// uninitialised, and Finish joins the blocks to the string with one copy: no block is ever
// copied into a larger one or cleared first. Each new block begins with the last bytes of
// the one before (kCarry, moved, not duplicated), so the last bytes written always lie
// before the cursor in its block: the writer looks back at the last two at most.
class OutputBuffer {
public:
    explicit OutputBuffer(std::string& out) : out_(out) {
        const size_t used = out.size();
        out.resize(std::max(out.capacity(), used + kFirstRoom));
        start_ = out.data();
        p_ = start_ + used;
        limit_ = start_ + out.size();
    }
    // A writer that raised leaves what it wrote (joining is done on a best effort basis).
    ~OutputBuffer() {
        try {
            Finish();
        } catch (...) {
            out_.resize(firstSize_ == kInFirst ? static_cast<size_t>(p_ - start_) : firstSize_);
        }
    }
    OutputBuffer(const OutputBuffer&) = delete;
    OutputBuffer& operator=(const OutputBuffer&) = delete;

    /// Makes the string hold everything written; the buffer is done.
    void Finish() {
        if (finished_)
            return;
        finished_ = true;
        if (firstSize_ == kInFirst) {
            out_.resize(static_cast<size_t>(p_ - start_));
            return;
        }
        const auto last = static_cast<size_t>(p_ - start_);
        size_t total = firstSize_ + last;
        for (const Filled& block : filled_)
            total += block.size;
        out_.resize(firstSize_);
        out_.reserve(total);
        for (const Filled& block : filled_)
            out_.append(block.data.get(), block.size);
        out_.append(start_, last);
    }

    // The writing functions come in two forms: those named Put work at the buffer's cursor;
    // the others take a cursor d and answer the one after what they wrote, so that a caller
    // keeps it in a register (bytes stored through a char pointer could be any object's, so
    // a cursor kept in a member would be loaded again after each store) and hands it back
    // with SetCursor.

    char* Cursor() const noexcept { return p_; }
    void SetCursor(char* d) noexcept { p_ = d; }
    /// The offset of the cursor d in the output.
    size_t Offset(const char* d) const noexcept {
        return offset_ + static_cast<size_t>(d - start_);
    }

    /// Room for n more bytes at d: d, or where d's bytes moved.
    [[gnu::always_inline]] char* Room(char* d, size_t n) {
        if (static_cast<size_t>(limit_ - d) < n) [[unlikely]] {
            p_ = d;
            Grow(n);
            return p_;
        }
        return d;
    }
    /// Room for n more bytes at Cursor().
    [[gnu::always_inline]] char* Room(size_t n) { return Room(p_, n); }
    void Advance(char* to) noexcept { p_ = to; }

    void Put(char c) {
        *Room(1) = c;
        ++p_;
    }
    void Put(const char* data, size_t size) {
        char* d = Room(size);
        CopyBytes(d, data, size);
        p_ = d + size;
    }
    void Put(std::string_view text) { Put(text.data(), text.size()); }
    template <size_t N> void PutLiteral(const char (&text)[N]) {
        char* d = Room(N - 1);
        std::memcpy(d, text, N - 1);
        p_ = d + N - 1;
    }

    /// Writes the text with the markup characters replaced by entity references; answers
    /// whether it holds a CR or an LF.
    bool PutEscaped(std::string_view text) {
        bool lineBreak = false;
        p_ = Escaped(p_, text, lineBreak);
        return lineBreak;
    }
    /// PutEscaped at d; sets lineBreak when the text holds a CR or an LF.
    char* Escaped(char* d, std::string_view text, bool& lineBreak) {
        const char* s = text.data();
        const char* const end = s + text.size();
#if defined(__SSE2__)
        // Sixteen bytes at a time are copied and scanned together: blocks are stored whole,
        // and at a markup character the cursor stops there and the entity overwrites the rest.
        // Room for the text, a block's overshoot and an entity is kept ahead of the cursor.
        constexpr size_t kSlack = 16 + sizeof(Entity::text);
        __m128i breaks = _mm_setzero_si128();
        d = Room(d, text.size() + kSlack);
        for (;;) {
            __m128i v;
            size_t take = 16;
            if (end - s >= 16) {
                v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
            } else {
                // The last bytes, zero-padded: a zero byte matches nothing looked for.
                take = static_cast<size_t>(end - s);
                if (take == 0)
                    break;
                v = LoadShort(s, take);
            }
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d), v);
            const unsigned mask = MarkupMask(v, breaks);
            if (mask == 0) [[likely]] {
                s += take;
                d += take;
                continue;
            }
            const auto at = static_cast<unsigned>(__builtin_ctz(mask));
            const Entity entity = EntityOf(static_cast<unsigned char>(s[at]));
            std::memcpy(d + at, entity.text, sizeof entity.text);
            s += at + 1;
            d = Room(d + at + entity.size, static_cast<size_t>(end - s) + kSlack);
        }
        if (_mm_movemask_epi8(breaks) != 0)
            lineBreak = true;
        return d;
#else
        for (;;) {
            const char* q = FindMarkup(s, end, lineBreak);
            const auto run = static_cast<size_t>(q - s);
            // One reservation for the run and an entity after it.
            d = Room(d, run + sizeof(Entity::text));
            CopyBytes(d, s, run);
            d += run;
            if (q == end)
                return d;
            const Entity entity = EntityOf(static_cast<unsigned char>(*q));
            std::memcpy(d, entity.text, sizeof entity.text);
            d += entity.size;
            s = q + 1;
        }
#endif
    }

    /// depth indentation strings (none for a depth below 1) at d.
    char* Indent(char* d, int32_t depth) {
        const size_t count = depth > 0 ? static_cast<size_t>(depth) : 0;
        if constexpr (IndentString.size() == 1) {
            d = Room(d, std::max(count, kIndentBlock));
            if (count <= kIndentBlock - 2)
                std::memcpy(d, kIndentedBreak.data() + 2, kIndentBlock - 2);
            else
                std::memset(d, IndentString[0], count);
            return d + count;
        } else {
            for (size_t i = 0; i < count; ++i) {
                d = Room(d, IndentString.size());
                std::memcpy(d, IndentString.data(), IndentString.size());
                d += IndentString.size();
            }
            return d;
        }
    }
    /// CR LF, then depth indentation strings, at d.
    char* IndentedBreak(char* d, int32_t depth) {
        const size_t count = depth > 0 ? static_cast<size_t>(depth) : 0;
        if constexpr (IndentString.size() == 1) {
            d = Room(d, std::max(2 + count, kIndentBlock));
            if (count <= kIndentBlock - 2) {
                // One fixed copy; the bytes past the indentation are not output.
                std::memcpy(d, kIndentedBreak.data(), kIndentBlock);
            } else {
                d[0] = '\r';
                d[1] = '\n';
                std::memset(d + 2, IndentString[0], count);
            }
            return d + 2 + count;
        } else {
            d = Room(d, 2);
            d[0] = '\r';
            d[1] = '\n';
            return Indent(d + 2, depth);
        }
    }

private:
    static constexpr size_t kFirstRoom = 4096;
    static constexpr size_t kCarry = 16;
    static constexpr size_t kMaxBlockSize = size_t{8} << 20;
    static constexpr size_t kInFirst = SIZE_MAX; // firstSize_ while the string is the block

    struct Filled {
        std::unique_ptr<char[]> data;
        size_t size;
    };

    [[gnu::noinline]] void Grow(size_t n) {
        const auto used = static_cast<size_t>(p_ - start_);
        const size_t carry = std::min(used, kCarry);
        nextSize_ = std::min(nextSize_ * 2, kMaxBlockSize);
        const size_t size = std::max(nextSize_, n + carry);
        std::unique_ptr<char[]> block(new char[size]);
        std::memcpy(block.get(), p_ - carry, carry);
        if (firstSize_ == kInFirst)
            firstSize_ = used - carry;
        else
            filled_.push_back(Filled{std::move(current_), used - carry});
        offset_ += used - carry;
        current_ = std::move(block);
        start_ = current_.get();
        p_ = start_ + carry;
        limit_ = start_ + size;
    }

    std::string& out_;
    char* start_ = nullptr; // the block being written
    char* p_ = nullptr;
    char* limit_ = nullptr;
    size_t offset_ = 0;               // the offset of start_ in the output
    size_t firstSize_ = kInFirst;     // the bytes the string keeps once it is no longer the block
    std::unique_ptr<char[]> current_; // start_'s block when it is not the string
    std::vector<Filled> filled_;      // the full blocks after the string's, in order
    size_t nextSize_ = kFirstRoom * 4;
    bool finished_ = false;
};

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

// The name of an ID, which must read back as that name: IsXmlName is the test the reader's
// name scanner applies.
std::string_view WritableName(const TXmlNameTable* table, int32_t nameId) {
    const std::string_view name = table->NameRef(nameId);
    if (!IsXmlName(name))
        Raise(Msg::NameNotWritable, {name});
    return name;
}

// WritableName with the IDs found writable remembered, so a writer tests each name of a
// table once: an ID's name never changes and tables only grow.
class WritableNames {
public:
    WritableNames() noexcept {
        for (Slot& slot : slots_)
            slot.id = -1;
    }

    [[gnu::always_inline]] std::string_view Of(const TXmlNameTable* table, int32_t nameId) {
        Slot& slot = slots_[static_cast<uint32_t>(nameId) % kSlots];
        // Negative IDs, the empty name, are never writable: -1 marks a slot as unused.
        if (table == table_ && slot.id == nameId && nameId >= 0) [[likely]]
            return {slot.data, slot.size};
        return Miss(table, nameId, slot);
    }

private:
    struct Slot {
        int32_t id;
        uint32_t size;
        const char* data;
    };
    static constexpr uint32_t kSlots = 64;

    [[gnu::noinline]] std::string_view Miss(const TXmlNameTable* table, int32_t nameId,
                                            Slot& slot) {
        if (table != table_) {
            for (Slot& s : slots_)
                s.id = -1;
            table_ = table;
        }
        const std::string_view name = WritableName(table, nameId);
        if (name.size() <= UINT32_MAX)
            slot = Slot{nameId, static_cast<uint32_t>(name.size()), name.data()};
        return name;
    }

    const TXmlNameTable* table_ = nullptr; // whose IDs slots_ holds
    Slot slots_[kSlots];
};

// The reader skips the blanks after the target and takes the data up to the first "?>".
void CheckInstructionData(std::string_view data, std::string_view target) {
    if (data.find("?>") != std::string_view::npos || static_cast<unsigned char>(data[0]) <= 32)
        Raise(Msg::InstructionNotWritable, {std::string(target)});
}

// The reader takes a comment up to its first "-->", so the text must hold none. (A text
// ending in "-" is fine: no "-->" starts before the closing one.)
void CheckCommentData(std::string_view data) {
    if (data.find("-->") != std::string_view::npos)
        Raise(Msg::CommentNotWritable);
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

// Writes subtrees in one walk over an explicit stack: elements and documents with children
// become frames, which hold both the walk's place in their child list and the layout state;
// everything else is written at once.
//
// The layout: an element that does not preserve white space begins with CR LF and its
// indentation; its closing tag goes on a line of its own when its content holds a line break.
// So each frame whose layout, or an enclosing one's, depends on line breaks notes whether its
// content holds one.
class XmlWriter {
public:
    explicit XmlWriter(std::string& out) : out_(out) {}

    /// Makes the string hold everything written.
    void Finish() { out_.Finish(); }

    /// Writes node, whose effective preserve-white-space flag is preserve, at the current
    /// IndentDepth.
    void Write(TXmlNode* node, bool preserve) {
        IndentDepthGuard guard;
        bool lineBreak = false;
        // The node itself opens the walk, its children are the walk's.
        if (Open(node, preserve, guard.Saved(), false, lineBreak))
            Walk();
    }

private:
    struct Frame {
        TXmlNode* const* next; // the children still to write
        TXmlNode* const* end;
        TXmlNode* node;      // an element or a document with children
        size_t contentStart; // where its content begins in the output
        int32_t depth;       // the indentation depth at which the node itself is written
        bool element;
        bool preserve;
        bool needLineBreak; // this frame or an enclosing one decides its layout by line breaks
        bool lineBreak;     // the content written so far has a CR or LF
        bool tagLineBreak;  // the start tag has one (in an attribute value)

        int32_t ChildDepth() const noexcept { return element && !preserve ? depth + 1 : depth; }
        bool Indented() const noexcept { return element && !preserve; }
    };

    void Walk() {
        for (;;) {
            Frame& frame = stack_.Back();
            if (frame.next == frame.end) {
                const Frame done = frame;
                stack_.Pop();
                Close(done);
                if (stack_.Empty())
                    return;
                NoteFrame(stack_.Back(), done);
                continue;
            }
            // No prefetch of the next sibling: loaded documents lie in memory about in
            // document order, which the hardware follows by itself, and asking ahead only
            // slowed the writing down.
            TXmlNode* node = *frame.next++;
            const bool childPreserve =
                WritesPreserving(node, frame.node, [&frame] { return frame.preserve; });
            const bool need = frame.needLineBreak;
            bool lineBreak = false;
            // Open may push a frame and so move `frame`; it is used below only when it
            // did not.
            if (Open(node, childPreserve, frame.ChildDepth(), need, lineBreak))
                continue;
            if (need && lineBreak)
                frame.lineBreak = true;
        }
    }

    // A child frame was closed: record whether its text brought a line break.
    static void NoteFrame(Frame& parent, const Frame& child) noexcept {
        if (!parent.needLineBreak || parent.lineBreak)
            return;
        // An indented element begins with CR LF; any other element's tags hold a line break
        // only in the start tag's attribute values.
        if (child.Indented() || child.lineBreak || (child.element && child.tagLineBreak))
            parent.lineBreak = true;
    }

    // A value's escaped text at d; sets lineBreak when it holds a line break.
    [[gnu::always_inline]] char* Value(char* d, const Variant& value, int32_t depth,
                                       bool& lineBreak) {
        const uint16_t type = value.Type();
        if (type == kVarString) [[likely]]
            return out_.Escaped(d, value.StringView(), lineBreak);
        if (type == kVarEmpty)
            return d;
        out_.SetCursor(d);
        if (OtherValue(value, depth))
            lineBreak = true;
        return out_.Cursor();
    }
    [[gnu::noinline]] bool OtherValue(const Variant& value, int32_t depth) {
        // A conversion may run code of the value's own (an Unknown's): it sees the depth.
        IndentDepth = depth;
        if (VarTypeOf(value.Type()).plainText) {
            // Made of digits, signs, letters, "." and Base64 characters: nothing to escape.
            std::string text;
            AppendVariantXmlText(text, value);
            out_.Put(text);
            return HasLineBreak(text);
        }
        return out_.PutEscaped(VariantToXmlText(value));
    }

    // ' name="value"' for each attribute at d; sets lineBreak when a value holds a line
    // break.
    [[gnu::always_inline]] char* Attributes(char* d, TXmlNode* node, int32_t depth,
                                            bool& lineBreak) {
        const TXmlAttrArray& attrs = node->Attrs();
        if (attrs.Empty())
            return d;
        const TXmlNameTable* table = node->NameTable();
        for (const TXmlAttrData& record : attrs) {
            out_.SetCursor(d); // the output so far, should the name raise
            const std::string_view name = names_.Of(table, record.nameID);
            d = out_.Room(d, name.size() + 4);
            *d++ = ' ';
            CopyBytes(d, name.data(), name.size());
            d += name.size();
            *d++ = '=';
            *d++ = '"';
            d = Value(d, record.value, depth, lineBreak);
            d = out_.Room(d, 1);
            *d++ = '"';
        }
        return d;
    }

    // Writes a node; answers true when it pushed a frame for its children. Else lineBreak
    // tells whether what was written holds a line break (when parentNeedsLineBreak).
    [[gnu::always_inline]] bool Open(TXmlNode* node, bool preserve, int32_t depth,
                                     bool parentNeedsLineBreak, bool& lineBreak) {
        switch (node->NodeType()) {
        case kElementNode:
            return OpenElement(static_cast<TXmlElement*>(node), preserve, depth,
                               parentNeedsLineBreak, lineBreak);
        case kTextNode:
            out_.SetCursor(
                Value(out_.Cursor(), static_cast<TXmlText*>(node)->Value(), depth, lineBreak));
            return false;
        default:
            return OpenOther(node, depth, parentNeedsLineBreak, lineBreak);
        }
    }

    [[gnu::noinline]] bool OpenOther(TXmlNode* node, int32_t depth, bool parentNeedsLineBreak,
                                     bool& lineBreak) {
        // What is written around the data (markup, a target name) holds no line break.
        bool breaks = false;
        switch (node->NodeType()) {
        case kCDATASectionNode: {
            const std::string& data = static_cast<TXmlCDATASection*>(node)->Data();
            PutCDATA(data);
            breaks = HasLineBreak(data);
            break;
        }
        case kCommentNode: {
            const std::string& data = static_cast<TXmlComment*>(node)->Data();
            CheckCommentData(data);
            out_.PutLiteral("<!--");
            out_.Put(data);
            out_.PutLiteral("-->");
            breaks = HasLineBreak(data);
            break;
        }
        case kProcessingInstructionNode: {
            auto* pi = static_cast<TXmlProcessingInstruction*>(node);
            const std::string_view target = names_.Of(pi->NameTable(), pi->TargetId());
            out_.PutLiteral("<?");
            out_.Put(target);
            if (!pi->Data().empty()) {
                CheckInstructionData(pi->Data(), target);
                out_.Put(' ');
                out_.Put(pi->Data());
                breaks = HasLineBreak(pi->Data());
            } else {
                out_.SetCursor(Attributes(out_.Cursor(), pi, depth, breaks));
            }
            out_.PutLiteral("?>");
            break;
        }
        case kDocumentNode: {
            if (!node->HasChildren())
                return false;
            const bool flag = static_cast<TXmlDocument*>(node)->PreserveWhiteSpace();
            const TXmlNodeSpan children = node->Children();
            stack_.Push(Frame{children.begin(), children.end(), node, out_.Offset(out_.Cursor()),
                              depth, false, flag, parentNeedsLineBreak, false, false});
            return true;
        }
        default:
            return false;
        }
        lineBreak = parentNeedsLineBreak && breaks;
        return false;
    }

    void PutCDATA(std::string_view data) {
        // Each "]]>" is split after its first "]": the next section starts with "]>".
        for (;;) {
            const size_t pos = data.find("]]>");
            out_.PutLiteral("<![CDATA[");
            if (pos == std::string_view::npos) {
                out_.Put(data);
                out_.PutLiteral("]]>");
                return;
            }
            out_.Put(data.substr(0, pos + 1));
            out_.PutLiteral("]]>");
            data.remove_prefix(pos + 1);
        }
    }

    [[gnu::always_inline]] bool OpenElement(TXmlElement* element, bool preserve, int32_t depth,
                                            bool parentNeedsLineBreak, bool& lineBreak) {
        // The reader's bound: the text must load again.
        if (openElements_ >= kMaxNestingDepth) [[unlikely]]
            Raise(Msg::NestingTooDeep, {std::to_string(kMaxNestingDepth)});
        const std::string_view name = names_.Of(element->NameTable(), element->NameId());
        char* d = out_.Cursor();
        if (!preserve)
            d = out_.IndentedBreak(d, depth);
        d = out_.Room(d, name.size() + 1);
        *d++ = '<';
        CopyBytes(d, name.data(), name.size());
        d += name.size();
        bool tagLineBreak = false;
        d = Attributes(d, element, depth, tagLineBreak);
        if (const TXmlNodeSpan children = element->Children(); children.count > 0) {
            d = out_.Room(d, 1);
            *d++ = '>';
            out_.SetCursor(d);
            ++openElements_;
            stack_.Push(Frame{children.begin(), children.end(), element, out_.Offset(d), depth,
                              true, preserve, parentNeedsLineBreak || !preserve, false,
                              tagLineBreak});
            return true;
        }
        lineBreak = !preserve || tagLineBreak;
        const Variant& value = element->Value();
        // Room for "/>" or ">" and, after the value, the closing tag.
        d = out_.Room(d, 2);
        if (value.IsEmpty()) {
            d[0] = '/';
            d[1] = '>';
            out_.SetCursor(d + 2);
            return false;
        }
        *d++ = '>';
        // An offset: the value's writing may move the output.
        const size_t contentStart = out_.Offset(d);
        bool contentBreak = false;
        d = Value(d, value, depth, contentBreak);
        const size_t contentSize = out_.Offset(d) - contentStart;
        if (contentSize == 0) {
            // The room for "/>" taken above still stands after the '>'.
            d[-1] = '/';
            *d++ = '>';
            out_.SetCursor(d);
            return false;
        }
        if (contentBreak)
            lineBreak = true;
        out_.SetCursor(
            ClosingTag(d, name, preserve, !preserve && contentBreak, contentSize, depth));
        return false;
    }

    void Close(const Frame& frame) {
        if (!frame.element)
            return;
        --openElements_;
        char* d = out_.Cursor();
        const size_t contentSize = out_.Offset(d) - frame.contentStart;
        if (contentSize == 0) {
            // Only empty texts inside: written as an element without content.
            d = out_.Room(d, 1);
            d[-1] = '/';
            *d++ = '>';
            out_.SetCursor(d);
            return;
        }
        const auto* element = static_cast<TXmlElement*>(frame.node);
        // Tested when the element was opened.
        const std::string_view name = element->NameTable()->NameAt(element->NameId());
        out_.SetCursor(
            ClosingTag(d, name, frame.preserve, frame.lineBreak, contentSize, frame.depth));
    }

    // The closing tag at d, which ends the content (contentSize bytes, not empty).
    [[gnu::always_inline]] char* ClosingTag(char* d, std::string_view name, bool preserve,
                                            bool lineBreak, size_t contentSize, int32_t depth) {
        if (!preserve && lineBreak) {
            d = out_.Room(d, 2);
            if (contentSize < 2 || d[-2] != '\r' || d[-1] != '\n') {
                d[0] = '\r';
                d[1] = '\n';
                d += 2;
            }
            d = out_.Indent(d, depth);
        }
        d = out_.Room(d, name.size() + 3);
        d[0] = '<';
        d[1] = '/';
        CopyBytes(d + 2, name.data(), name.size());
        d[2 + name.size()] = '>';
        return d + 3 + name.size();
    }

    OutputBuffer out_;
    InlineStack<Frame, 32> stack_;
    int32_t openElements_ = 0; // element frames on the stack
    WritableNames names_;
};

} // namespace

// ---- Text functions --------------------------------------------------------------------------

void AppendEscapedXmlText(std::string& out, std::string_view text) {
    const char* s = text.data();
    const char* const end = s + text.size();
    bool lineBreak = false;
    for (;;) {
        const char* q = FindMarkup(s, end, lineBreak);
        out.append(s, static_cast<size_t>(q - s));
        if (q == end)
            return;
        const Entity entity = EntityOf(static_cast<unsigned char>(*q));
        out.append(entity.text, entity.size);
        s = q + 1;
    }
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
    XmlWriter writer(out);
    writer.Write(node, node->EffectivePreserveWhiteSpace());
    writer.Finish();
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
    writer.Finish();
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
        CheckCommentData(data);
        out.reserve(data.size() + 7);
        out += "<!--";
        out += data;
        out += "-->";
        break;
    }
    default: // elements, processing instructions and documents
        AppendNodeXml(out, &node);
    }
    return out;
}

} // namespace lattica
