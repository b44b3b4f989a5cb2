#include "Sources.h"

#include "lattica/Lattica.h"
#include "lattica/Messages.h"
#include "lattica/nodes/Node.h"
#include "lattica/platform/Exceptions.h"
#include "lattica/platform/Streams.h"

#include <algorithm>
#include <string>

namespace lattica {

namespace {

// The character classes of the scanners, taken once from the node layer's name tests.
struct CharClasses {
    unsigned char bits[256];
    CharClasses() noexcept {
        for (int c = 0; c < 256; ++c) {
            const auto u = static_cast<unsigned char>(c);
            unsigned bit = c <= 32 ? kCharBlank : 0;
            bit |= IsNameStartChar(u) ? kCharNameStart : 0;
            bit |= IsNameChar(u) ? kCharName : 0;
            bit |= (c >= '0' && c <= '9') ? kCharDecimal | kCharHex : 0;
            bit |= ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) ? kCharHex : 0;
            bits[c] = static_cast<unsigned char>(bit);
        }
    }
    bool Is(char c, unsigned char what) const noexcept {
        return (bits[static_cast<unsigned char>(c)] & what) != 0;
    }
};

const CharClasses& Classes() noexcept {
    static const CharClasses classes;
    return classes;
}

char EntityChar(std::string_view name) noexcept {
    return name == "amp"    ? '&'
           : name == "quot" ? '"'
           : name == "lt"   ? '<'
           : name == "gt"   ? '>'
           : name == "apos" ? '\''
                            : '\0';
}

uint32_t HexDigit(char d) noexcept {
    return d <= '9'   ? static_cast<uint32_t>(d - '0')
           : d <= 'F' ? static_cast<uint32_t>(d - 'A' + 10)
                      : static_cast<uint32_t>(d - 'a' + 10);
}

std::string_view OneChar(const char& c) noexcept {
    return {&c, 1};
}

} // namespace

const unsigned char* CharClassTable() noexcept {
    return Classes().bits;
}

// ---- token stack -----------------------------------------------------------------------

TXmlSource::~TXmlSource() = default;

void TXmlSource::AddToken() {
    tokens_.push_back(std::make_unique<TXmlToken>());
    currentToken_ = tokens_.back().get();
}

std::string TXmlSource::TakeToken() {
    return std::string(TakeTokenView());
}

// ---- runs ------------------------------------------------------------------------------

template <bool append, typename Stop> void TXmlSource::Run(Stop stop) {
    while (cursor_ != end_) {
        const char* p;
        if constexpr (std::is_invocable_r_v<const char*, Stop, const char*, const char*>) {
            p = stop(cursor_, end_);
        } else {
            p = cursor_;
            while (p < end_ && !stop(*p))
                ++p;
        }
        if constexpr (append)
            currentToken_->AppendChars(cursor_, static_cast<size_t>(p - cursor_));
        if (p < end_) {
            cursor_ = p;
            currentChar_ = *p;
            return;
        }
        // The window is used up: step past its last character as Next does, which reads the
        // next block when there is one.
        cursor_ = end_ - 1;
        if (!Advance())
            return;
    }
}

void TXmlSource::AppendTextRun() {
    Run<true>(FindTextStop);
}

std::string_view TXmlSource::ReadTextRunToken() {
    PushToken();
    for (;;) {
        AppendTextRun();
        if (Exhausted() || currentChar_ != '&')
            break;
        AppendChar(ReadReference());
    }
    return TakeTokenView();
}

// ---- scanning --------------------------------------------------------------------------

void TXmlSource::SkipBlanksRun() {
    Run<false>(FindNonBlank);
}

std::string TXmlSource::ReadName() {
    return std::string(ReadNameToken());
}

std::string_view TXmlSource::ReadNameToken() {
    const CharClasses& classes = Classes();
    if (!classes.Is(currentChar_, kCharNameStart))
        RaiseNameStart();
    PushToken();
    AppendChar(currentChar_);
    if (Step())
        Run<true>([&classes](char c) { return !classes.Is(c, kCharName); });
    return TakeTokenView();
}

int32_t TXmlSource::ReadDecimal() {
    PushToken();
    while (currentChar_ >= '0' && currentChar_ <= '9') {
        AppendChar(currentChar_);
        Step();
    }
    const std::string_view digits = TakeTokenView();
    if (digits.empty())
        Raise(Msg::NumberExpected);
    uint32_t value = 0;
    for (char d : digits)
        value = value * 10u + static_cast<uint32_t>(d - '0');
    return static_cast<int32_t>(value);
}

int32_t TXmlSource::ReadHex() {
    const CharClasses& classes = Classes();
    PushToken();
    while (classes.Is(currentChar_, kCharHex)) {
        AppendChar(currentChar_);
        Step();
    }
    const std::string_view digits = TakeTokenView();
    if (digits.empty())
        Raise(Msg::HexNumberExpected);
    uint32_t value = 0;
    for (char d : digits)
        value = (value << 4) | HexDigit(d);
    return static_cast<int32_t>(value);
}

char TXmlSource::ReadReference() {
    // A well-formed reference that ends, with the character after its ";", inside the window
    // is decoded in place; anything else, errors included, takes the steps below from the
    // "&", which the shortcut leaves untouched.
    const CharClasses& classes = Classes();
    const char* p = cursor_ + 1;
    if (p < end_ && *p == '#') {
        const char* q = p + 1;
        const bool hex = q < end_ && *q == 'x';
        q += hex ? 1 : 0;
        const char* digits = q;
        uint32_t value = 0;
        if (hex) {
            for (; q < end_ && classes.Is(*q, kCharHex); ++q)
                value = (value << 4) | HexDigit(*q);
        } else {
            for (; q < end_ && classes.Is(*q, kCharDecimal); ++q)
                value = value * 10u + static_cast<uint32_t>(*q - '0');
        }
        if (q > digits && end_ - q > 1 && *q == ';') {
            cursor_ = q + 1;
            currentChar_ = *cursor_;
            return static_cast<char>(value & 0xFFu);
        }
    } else if (p < end_ && classes.Is(*p, kCharNameStart)) {
        const char* q = p + 1;
        while (q < end_ && classes.Is(*q, kCharName))
            ++q;
        if (end_ - q > 1 && *q == ';') {
            const char decoded = EntityChar(std::string_view(p, static_cast<size_t>(q - p)));
            if (decoded != '\0') {
                cursor_ = q + 1;
                currentChar_ = *cursor_;
                return decoded;
            }
        }
    }
    return ReadReferenceSteps();
}

char TXmlSource::ReadReferenceSteps() {
    if (!Step())
        Raise(Msg::ReferenceNameExpected);
    if (currentChar_ == '#') {
        if (!Step())
            Raise(Msg::NumberExpected);
        int32_t value;
        if (currentChar_ == 'x') {
            Step();
            value = ReadHex();
        } else {
            value = ReadDecimal();
        }
        ExpectChar(';');
        return static_cast<char>(static_cast<uint32_t>(value) & 0xFFu);
    }
    // The name is judged after the ";", but looked at before: the step over the ";" may
    // read the next block over a name seen in place.
    const char decoded = EntityChar(ReadNameView());
    ExpectChar(';');
    if (decoded == '\0')
        Raise(Msg::BadReferenceName);
    return decoded;
}

void TXmlSource::RaiseNameStart() {
    Raise(Msg::NameMustStartWithLetter);
}

void TXmlSource::RaiseCharExpected(char ch) {
    Raise(Msg::CharExpected, {OneChar(ch)});
}

void TXmlSource::ExpectTextSteps(std::string_view expected) {
    for (size_t i = 0; i < expected.size(); ++i) {
        if (Exhausted() || currentChar_ != expected[i])
            Raise(Msg::TextExpected, {expected.substr(i)});
        Step();
    }
}

std::string TXmlSource::ReadQuotedValue(char quote) {
    return std::string(ReadQuotedValueToken(quote));
}

std::string_view TXmlSource::ReadQuotedValueToken(char quote) {
    PushToken();
    Step();
    for (;;) {
        Run<true>([quote](const char* p, const char* end) { return FindValueStop(p, end, quote); });
        if (Exhausted())
            Raise(Msg::TextExpected, {OneChar(quote)});
        if (currentChar_ == quote)
            break;
        if (currentChar_ == '<')
            Raise(Msg::AttrLessThan);
        AppendChar(ReadReference());
    }
    Step();
    return TakeTokenView();
}

void TXmlSource::RaiseAttrValueExpected() {
    Raise(Msg::AttrValueExpected);
}

void TXmlSource::RaiseStringConstantExpected() {
    Raise(Msg::StringConstantExpected);
}

void TXmlSource::ReadAttributes(TXmlNode& node) {
    TXmlNameTable* nameTable = node.NameTable();
    ReadAttributeList([nameTable](std::string_view name) { return nameTable->GetNameID(name); },
                      [&node](int32_t nameId, std::string_view value) {
                          node.SetAttrFast(nameId, Variant(value));
                      });
}

std::string TXmlSource::ReadUntil(const char* terminator) {
    return std::string(ReadUntilToken(terminator));
}

std::string_view TXmlSource::ReadUntilView(const char* terminator) {
    // The first occurrence ending before the window's last character is the result the
    // character-by-character match finds, read in place.
    const std::string_view window(cursor_, static_cast<size_t>(end_ - cursor_));
    const size_t at = window.find(terminator);
    if (at != std::string_view::npos && at + std::strlen(terminator) < window.size()) {
        cursor_ += at + std::strlen(terminator);
        currentChar_ = *cursor_;
        return window.substr(0, at);
    }
    return ReadUntilToken(terminator);
}

std::string_view TXmlSource::ReadUntilToken(const char* terminator) {
    const size_t m = std::strlen(terminator);
    const char first = terminator[0];
    size_t k = 0;
    PushToken();
    for (;;) {
        if (Exhausted())
            Raise(Msg::TextExpected, {std::string_view(terminator, m)});
        if (currentChar_ == terminator[k]) {
            ++k;
            Step();
            if (k == m)
                return TakeTokenView();
        } else if (k == 0) {
            Run<true>([first](const char* p, const char* end) {
                const void* found = std::memchr(p, first, static_cast<size_t>(end - p));
                return found ? static_cast<const char*>(found) : end;
            });
        } else {
            // A partial match broke off: keep the longest held-back suffix that is still a
            // prefix of the terminator, and give up the characters before it.
            size_t s = 1;
            while (s < k && std::memcmp(terminator + s, terminator, k - s) != 0)
                ++s;
            AppendChars(terminator, static_cast<int32_t>(s));
            k -= s;
        }
    }
}

// ---- kinds -----------------------------------------------------------------------------

TXmlStrSource::TXmlStrSource(std::string_view text) : text_(text) {
    cursor_ = text_.data();
    end_ = text_.data() + text_.size();
    currentChar_ = text_.empty() ? '\0' : *cursor_;
}

TXmlStmSource::TXmlStmSource(Stream& stream, int32_t bufferSize, std::string_view head)
    : stream_(stream),
      bufferSize_(std::max({bufferSize, static_cast<int32_t>(head.size()), int32_t(1)})) {
    buffer_.reset(new char[static_cast<size_t>(bufferSize_)]());
    // Counted from the position, so a stream handed over in the middle reads to its end.
    const int64_t size = stream_.GetSize();
    remaining_ = size < 0 ? kUnknownSize : std::max<int64_t>(size - stream_.GetPosition(), 0);
    if (!head.empty())
        std::memcpy(buffer_.get(), head.data(), head.size());
    cursor_ = buffer_.get();
    end_ = cursor_ + head.size();
    const int32_t n = FillBuffer(static_cast<int32_t>(head.size()));
    end_ += n;
    currentChar_ = cursor_ != end_ ? *cursor_ : '\0';
}

int32_t TXmlStmSource::FillBuffer(int32_t offset) {
    const int32_t room = bufferSize_ - offset;
    if (remaining_ == 0 || room == 0)
        return 0;
    char* const at = buffer_.get() + offset;
    if (remaining_ > 0) {
        const int32_t n = static_cast<int32_t>(std::min<int64_t>(remaining_, room));
        stream_.ReadBuffer(at, n);
        remaining_ -= n;
        return n;
    }
    const int64_t n = stream_.Read(at, room);
    if (n < 0 || n > room)
        RaisePlatform(PlatformMsg::StreamReadError);
    if (n == 0)
        remaining_ = 0;
    return static_cast<int32_t>(n);
}

bool TXmlStmSource::ReadBlock() {
    const int32_t n = FillBuffer(0);
    if (n == 0)
        return false;
    cursor_ = buffer_.get();
    end_ = buffer_.get() + n;
    return true;
}

} // namespace lattica
