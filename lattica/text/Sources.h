#pragma once

#include "lattica/text/Scanners.h"

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace lattica {

class Stream;
enum class Msg : uint16_t;

/// Line ends of XML text (LF, CR LF and CR) counted over bytes fed in order, block by block.
struct TXmlLineCount {
    int64_t lineEnds = 0;   // in the bytes fed, not counting a CR at their very end
    int64_t lineStart = 0;  // offset of the first byte after the last of them
    bool pendingCR = false; // the last byte fed is a CR, which an LF may join

    /// Feeds the bytes at offsets [offset, offset + count).
    void Add(const char* p, size_t count, int64_t offset) noexcept;
    /// The 1-based line and column of the byte at offset, every byte before it fed; next is
    /// that byte, or -1 at the end of the input. The LF of a CR LF belongs to the CR's line.
    void Locate(int64_t offset, int next, int64_t& line, int64_t& column) const noexcept;
};

/// The scanners' character classes: one bit each in the 256-entry table CharClassTable().
enum TXmlCharClass : unsigned char {
    kCharBlank = 1,     // codes 0 to 32
    kCharNameStart = 2, // IsNameStartChar
    kCharName = 4,      // IsNameChar
    kCharDecimal = 8,   // "0" to "9"
    kCharHex = 16,      // "0" to "9", "A" to "F", "a" to "f"
    kCharNameByte = 32, // IsNameChar but 0x80 to 0xBF, the bytes that may continue UTF-8
};
const unsigned char* CharClassTable() noexcept;

/// A growable character buffer of the token stack. Its capacity starts at 32 and grows
/// exactly to what it must hold (one more character, or exactly the room a run needs); it
/// never shrinks.
class TXmlToken {
public:
    static constexpr int32_t kInitialCapacity = 32;

    TXmlToken() : buffer_(kInitialCapacity, '\0') {}

    /// Empties the token; the capacity stays.
    void Reset() noexcept { cursor_ = 0; }
    void AppendChar(char ch) {
        if (cursor_ >= buffer_.size())
            Grow(cursor_ + 1);
        buffer_[cursor_++] = ch;
    }
    void AppendChars(const char* data, size_t count) {
        if (count == 0)
            return;
        if (cursor_ + count > buffer_.size())
            Grow(cursor_ + count);
        std::memcpy(buffer_.data() + cursor_, data, count);
        cursor_ += count;
    }

    /// The contents; valid until the token changes.
    std::string_view View() const noexcept { return {buffer_.data(), cursor_}; }
    int32_t Length() const noexcept { return static_cast<int32_t>(cursor_); }
    int32_t Capacity() const noexcept { return static_cast<int32_t>(buffer_.size()); }

private:
    /// Makes the capacity exactly size; out of line, so that appending stays small.
    [[gnu::noinline]] void Grow(size_t size) { buffer_.resize(size); }

    // The string's length is the token's capacity; what std::string reserves beneath it lets
    // exact growth run in amortised constant time.
    std::string buffer_;
    size_t cursor_ = 0;
};

/// A character source for the XML text parser: the character at the reading position, a step
/// to the next one, a stack of token buffers and the scanning operations. Each scanning
/// operation starts at CurrentChar() and leaves the source on the first character after what
/// it consumed. The reading window [cursor_, end_) lets the scanners run over the buffer
/// directly; they read blocks at exactly the moments Next() would.
class TXmlSource {
public:
    TXmlSource() noexcept : classes_(CharClassTable()) {}
    TXmlSource(const TXmlSource&) = delete;
    TXmlSource& operator=(const TXmlSource&) = delete;
    virtual ~TXmlSource();

    /// The character at the reading position; 0 once the input is exhausted.
    char CurrentChar() const noexcept { return currentChar_; }

    // Token stack.
    /// Makes the next token of the stack current, empty.
    void PushToken() {
        if (++top_ < TokenCount()) {
            currentToken_ = TokenAt(top_);
            currentToken_->Reset();
        } else {
            AddToken();
        }
    }
    /// The current token's contents, popped; the view stays valid until that depth of the
    /// stack is pushed again.
    std::string_view TakeTokenView() noexcept {
        const std::string_view contents = currentToken_->View();
        PopToken();
        return contents;
    }
    void PopToken() noexcept {
        --top_;
        currentToken_ = top_ >= 0 ? TokenAt(top_) : nullptr;
    }
    /// The token in use, or null.
    TXmlToken* CurrentToken() const noexcept { return currentToken_; }
    /// The number of tokens made so far (the greatest depth reached).
    int32_t TokenCount() const noexcept {
        return firstToken_ ? static_cast<int32_t>(deeperTokens_.size()) + 1 : 0;
    }
    void AppendChar(char ch) { currentToken_->AppendChar(ch); }
    void AppendChars(const char* data, int32_t count) {
        currentToken_->AppendChars(data, static_cast<size_t>(count));
    }

    // Scanning operations. The common case of each, a run that ends inside the window, is
    // inline; the rest goes out of line, through the same steps as Next.
    void SkipBlanks() {
        // An empty window has the current character 0, a blank.
        if (static_cast<unsigned char>(currentChar_) > 32)
            return;
        // One blank, as between attributes.
        if (NextInWindow() && static_cast<unsigned char>(cursor_[1]) > 32) {
            currentChar_ = *++cursor_;
            return;
        }
        const char* p = FindNonBlank(cursor_, end_);
        if (p < end_) {
            cursor_ = p;
            currentChar_ = *p;
            return;
        }
        SkipBlanksRun();
    }
    /// A name; raises "Имя должно начинаться с буквы или \"_\"" unless the source stands on
    /// "_" or a letter. Name characters are those of lattica/nodes/NameChars.h, UTF-8
    /// included. The view forms read a run that ends inside the window straight from it, else
    /// through a token (see TakeTokenView); either way the view is valid only until the source
    /// reads on.
    std::string_view ReadNameView() {
        if ((classes_[static_cast<unsigned char>(currentChar_)] & kCharNameStart) == 0)
            RaiseNameStart();
        // Without a byte 0x80 to 0xBF among them, bytes are characters of their own.
        const char* p = SkipNameBytes(cursor_ + 1);
        if (p < end_ && *p >= 0) { // char is signed: an ASCII byte ends the name
            const std::string_view name(cursor_, static_cast<size_t>(p - cursor_));
            cursor_ = p;
            currentChar_ = *p;
            return name;
        }
        return ReadNameRest(p);
    }
    /// Decimal digits; raises "Ожидается число" when there are none. Runs of any length are
    /// read; the value wraps modulo 2^32, so its low eight bits are always exact.
    int32_t ReadDecimal();
    /// Hexadecimal digits; raises "Ожидается шестнадцатеричное число" when there are none.
    /// Wraps like ReadDecimal.
    int32_t ReadHex();
    /// A character or entity reference, called on the "&"; answers the character.
    char ReadReference();
    void ExpectChar(char ch) {
        if (cursor_ == end_ || currentChar_ != ch)
            RaiseCharExpected(ch);
        Next();
    }
    /// Matches the text character by character; a mismatch reports the unmatched rest.
    void ExpectText(std::string_view expected) {
        // Within the window a match is one comparison; the source then stands where stepping
        // would have left it, since no block boundary lies in between.
        if (static_cast<size_t>(end_ - cursor_) > expected.size() &&
            std::memcmp(cursor_, expected.data(), expected.size()) == 0) {
            cursor_ += expected.size();
            currentChar_ = *cursor_;
            return;
        }
        ExpectTextSteps(expected);
    }
    /// ExpectChar("/"), ExpectText(name), SkipBlanks, ExpectChar(">"): the end tag after its
    /// "<".
    void ExpectEndTag(std::string_view name) {
        const size_t length = name.size();
        if (static_cast<size_t>(end_ - cursor_) > length + 2 && cursor_[0] == '/' &&
            SameBytes(cursor_ + 1, name.data(), length) && cursor_[length + 1] == '>') {
            cursor_ += length + 2;
            currentChar_ = *cursor_;
            return;
        }
        ExpectChar('/');
        ExpectText(name);
        SkipBlanks();
        ExpectChar('>');
    }
    /// A value in quotes, called on the opening quote; references decoded, "<" forbidden.
    std::string_view ReadQuotedValueView(char quote) {
        // The closing quote must not be the window's last character: stepping over it would
        // read the next block into the buffer the view points to.
        const char* p = FindValueStop(cursor_ + 1, end_, quote);
        if (end_ - p > 1 && *p == quote) {
            const std::string_view value(cursor_ + 1, static_cast<size_t>(p - cursor_ - 1));
            cursor_ = p + 1;
            currentChar_ = *cursor_;
            return value;
        }
        return ReadQuotedValueToken(quote);
    }
    /// An attribute list, read with its two effects given: intern(name view) answers the
    /// name's ID, set(ID, value view) sets the attribute. The name is interned before the
    /// value is read.
    template <typename Intern, typename Set> void ReadAttributeList(Intern&& intern, Set&& set) {
        SkipBlanks();
        // Most start tags end here; the loop's frame is set up only for an attribute.
        if ((classes_[static_cast<unsigned char>(currentChar_)] & kCharNameStart) != 0)
            ReadAttributes(intern, set);
    }
    /// Everything up to the first occurrence of the terminator, which is consumed.
    std::string_view ReadUntilView(const char* terminator);

    /// Appends to the current token every character before the next "<" or "&" (or the end
    /// of the input).
    void AppendTextRun();
    /// A text run up to the next "<" or the end of the input, references decoded (a view
    /// form, as ReadNameView).
    std::string_view ReadTextRunView() {
        const char* p = FindTextStop(cursor_, end_);
        if (p < end_ && *p == '<') {
            const std::string_view run(cursor_, static_cast<size_t>(p - cursor_));
            cursor_ = p;
            currentChar_ = '<';
            return run;
        }
        return ReadTextRunToken(p);
    }
    /// Steps over the blanks before the next "<" and answers true when that "<" lies inside
    /// the window; otherwise leaves the source where it was and answers false. A text run of
    /// blanks alone is skipped this way without being collected.
    bool SkipBlankRun() noexcept {
        if (static_cast<unsigned char>(currentChar_) > 32)
            return currentChar_ == '<';
        const char* p = FindNonBlank(cursor_, end_);
        if (p < end_ && *p == '<') {
            cursor_ = p;
            currentChar_ = '<';
            return true;
        }
        return false;
    }

    /// Steps to the next character; false (and CurrentChar() 0) when there is none. The
    /// common case, inside the window, is inline.
    bool Next() {
        if (NextInWindow()) {
            const char* next = cursor_ + 1;
            cursor_ = next;
            currentChar_ = *next;
            return true;
        }
        return NextAcrossWindow();
    }
    /// True when no character is left at the reading position. A source refills its window
    /// as soon as it is used up, so the window is empty only at the end of the input.
    bool AtEnd() const noexcept { return cursor_ == end_; }

    /// The reading position: bytes from the start of the input.
    int64_t Offset() const noexcept { return base_ + (cursor_ - begin_); }
    /// The 1-based line and column (in bytes) of the reading position. Counted when asked:
    /// only the windows already passed were counted as they went.
    void Locate(int64_t& line, int64_t& column) const noexcept;
    /// Raises ParseError with the message at the reading position. Inside the source and the
    /// parser this Raise hides the free one, so every error of the text has its place.
    [[noreturn]] void Raise(Msg id, std::initializer_list<std::string_view> args = {}) const;

protected:
    /// True when the byte after the reading position lies in the window. Compared as
    /// addresses, which forms no pointer past the window and makes one comparison.
    bool NextInWindow() const noexcept {
        return reinterpret_cast<uintptr_t>(cursor_) + 1 < reinterpret_cast<uintptr_t>(end_);
    }

    /// Reads the next block into the window when input remains; false at the end.
    virtual bool ReadBlock() { return false; }

    /// Next() where the window may end: cursor_ += 1 unless at the end; at the end of the
    /// window the next block is read, if any.
    bool NextAcrossWindow() {
        if (cursor_ < end_)
            ++cursor_;
        if (cursor_ == end_ && !NextWindow()) {
            currentChar_ = 0;
            return false;
        }
        currentChar_ = *cursor_;
        return true;
    }
    /// Steps over every character before the first one that stops the run (or the end of the
    /// input), running over the window; with append, the characters go to the current token.
    /// stop is a test of one character, or a search (first, end) -> the stopping position.
    template <bool append, typename Stop> void Run(Stop stop);
    /// Counts the lines of the window before a kind reads the next block over it.
    void PassWindow() noexcept {
        const auto size = static_cast<size_t>(end_ - begin_);
        lines_.Add(begin_, size, base_);
        base_ += static_cast<int64_t>(size);
    }

    const char* cursor_ = nullptr;
    const char* end_ = nullptr;
    // *cursor_, or 0 when the window is empty: the tests of a blank or a name's first
    // character need no separate test of the end.
    char currentChar_ = 0;
    const char* begin_ = nullptr; // the window's first byte, at offset base_
    int64_t base_ = 0;
    TXmlLineCount lines_; // of the bytes before the window

private:
    /// The window after a used-up one: the input's own window again after given-back bytes,
    /// else the next block.
    bool NextWindow();
    /// Makes the source stand on bytes[0] of count bytes already stepped over, followed by
    /// the character that is current now: a name can end on a byte that a look at a UTF-8
    /// sequence cut by a block boundary has passed.
    void GiveBack(const char* bytes, int32_t count) noexcept;
    void AddToken();
    [[noreturn]] void RaiseNameStart() const;
    [[noreturn]] void RaiseCharExpected(char ch) const;
    [[noreturn]] void RaiseAttrValueExpected() const;
    [[noreturn]] void RaiseStringConstantExpected() const;
    void SkipBlanksRun();
    void ExpectTextSteps(std::string_view expected);
    std::string_view ReadTextRunToken(const char* stop);
    char ReadReferenceSteps();
    /// ReadNameView on from p, in the window, where a run of kCharNameByte bytes from the
    /// name's start stopped.
    std::string_view ReadNameRest(const char* p);
    // The scanners through the token stack, exactly step by step.
    std::string_view ReadNameToken();
    bool AppendHighNameChar(bool start);
    std::string_view ReadQuotedValueToken(char quote);
    std::string_view ReadUntilToken(const char* terminator);

    /// The first byte at or after p in the window that is no kCharNameByte, or end_; four
    /// bytes a round while the window holds them.
    const char* SkipNameBytes(const char* p) const noexcept {
        const auto nameByte = [this](const char* at) {
            return (classes_[static_cast<unsigned char>(*at)] & kCharNameByte) != 0;
        };
        for (; end_ - p >= 4; p += 4) {
            if (!nameByte(p))
                return p;
            if (!nameByte(p + 1))
                return p + 1;
            if (!nameByte(p + 2))
                return p + 2;
            if (!nameByte(p + 3))
                return p + 3;
        }
        while (p < end_ && nameByte(p))
            ++p;
        return p;
    }

    /// ReadAttributeList's loop, from the first attribute's name.
    template <typename Intern, typename Set>
    [[gnu::noinline]] void ReadAttributes(Intern& intern, Set& set) {
        do {
            const int32_t nameId = intern(ReadNameView());
            if (NextInWindow() && currentChar_ == '=' &&
                (cursor_[1] == '"' || cursor_[1] == '\'')) {
                // name="...": no blanks to skip, and the step to the quote stays in the window.
                currentChar_ = *++cursor_;
            } else {
                SkipBlanks();
                ExpectChar('=');
                SkipBlanks();
                if (cursor_ == end_)
                    RaiseAttrValueExpected();
                if (currentChar_ != '\'' && currentChar_ != '"')
                    RaiseStringConstantExpected();
            }
            set(nameId, ReadQuotedValueView(currentChar_));
            SkipBlanks();
        } while ((classes_[static_cast<unsigned char>(currentChar_)] & kCharNameStart) != 0);
    }

    const unsigned char* classes_;
    // Bytes given back by GiveBack, read before the rest of the input's window.
    char givenBack_[4] = {};
    bool givingBack_ = false;
    const char* resumeCursor_ = nullptr;
    const char* resumeEnd_ = nullptr;
    int64_t resumeBase_ = 0; // the offset of resumeCursor_
    /// The token at depth (0 for the first) of those made.
    TXmlToken* TokenAt(int32_t depth) noexcept {
        return depth == 0 ? &*firstToken_ : deeperTokens_[static_cast<size_t>(depth - 1)].get();
    }

    // The first token lives in the source: most loads need one token and no more.
    std::optional<TXmlToken> firstToken_;
    std::vector<std::unique_ptr<TXmlToken>> deeperTokens_;
    int32_t top_ = -1;
    TXmlToken* currentToken_ = nullptr;
};

/// Reads a string in place; its length, not a zero byte, bounds the input. The text must
/// outlive the source.
class TXmlStrSource final : public TXmlSource {
public:
    explicit TXmlStrSource(std::string_view text);
    /// A temporary string would leave the source dangling.
    template <typename T, typename = std::enable_if_t<std::is_same_v<T, std::string>>>
    explicit TXmlStrSource(T&&) = delete;

private:
    std::string_view text_;
};

/// Reads a stream in blocks of bufferSize bytes, from its position at construction to its
/// end; never seeks. A stream that cannot tell its size is read until Read answers 0.
class TXmlStmSource final : public TXmlSource {
public:
    /// Reads the first block at once; head holds bytes already taken from the stream, which
    /// come first. A short read of a stream of known size raises the stream's read error.
    TXmlStmSource(Stream& stream, int32_t bufferSize, std::string_view head = {});

    /// Bytes of the stream not yet read into the buffer; -1 while a stream of unknown size
    /// has not reached its end.
    int64_t Remaining() const noexcept { return remaining_; }
    /// The text's whole size (the head's bytes and the stream's from its position), or -1
    /// for a stream of unknown size.
    int64_t TextSize() const noexcept { return textSize_; }

protected:
    bool ReadBlock() override;

private:
    static constexpr int64_t kUnknownSize = -1;

    /// Reads into the buffer from offset on; answers the bytes read, 0 at the end.
    int32_t FillBuffer(int32_t offset);

    Stream& stream_;
    std::unique_ptr<char[]> buffer_;
    int32_t bufferSize_;
    int64_t remaining_;
    int64_t textSize_;
};

} // namespace lattica
