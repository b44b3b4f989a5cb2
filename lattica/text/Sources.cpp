#include "Sources.h"

#include "lattica/Lattica.h"
#include "lattica/nodes/NameChars.h"
#include "lattica/nodes/Node.h"
#include "lattica/platform/CodePage.h"
#include "lattica/platform/Exceptions.h"
#include "lattica/platform/Streams.h"
#include "lattica/values/Messages.h"

#include <algorithm>
#include <cassert>
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif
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
            bit |= (c < 0x80 || c >= 0xC0) && IsNameChar(u) ? kCharNameByte : 0;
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

// The line ends of the bytes [i, i + 16 * chunks) of p, as CountLineEnds counts them; the
// byte after the last is there to look at.
#if defined(__SSE2__)
int64_t CountLineEndChunks(const char* p, size_t i, size_t chunks) noexcept {
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i zero = _mm_setzero_si128();
    __m128i total = zero;
    while (chunks > 0) {
        // Byte counters gain at most one a round: they are summed before they can wrap.
        const size_t rounds = std::min<size_t>(chunks, 255);
        __m128i counters = zero;
        for (const char* q = p + i; q != p + i + 16 * rounds; q += 16) {
            const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
            const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 1));
            const __m128i ends =
                _mm_or_si128(_mm_cmpeq_epi8(block, lf),
                             _mm_andnot_si128(_mm_cmpeq_epi8(next, lf), _mm_cmpeq_epi8(block, cr)));
            counters = _mm_sub_epi8(counters, ends);
        }
        total = _mm_add_epi64(total, _mm_sad_epu8(counters, zero));
        i += 16 * rounds;
        chunks -= rounds;
    }
    return _mm_cvtsi128_si64(total) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(total, total));
}
#endif

#if defined(__x86_64__) && defined(__GNUC__)
// The same over 32 bytes a round, for processors that have AVX2.
[[gnu::target("avx2")]] int64_t CountLineEndChunksAvx2(const char* p, size_t i,
                                                       size_t chunks) noexcept {
    const __m256i lf = _mm256_set1_epi8('\n');
    const __m256i cr = _mm256_set1_epi8('\r');
    const __m256i zero = _mm256_setzero_si256();
    __m256i total = zero;
    int64_t lineEnds = 0;
    const size_t pairs = chunks / 2;
    // Until a CR turns up only LFs are counted; the stretch where one does is counted again,
    // and all after it, with the CR test.
    bool crSeen = false;
    for (size_t done = 0; done < pairs;) {
        const size_t rounds = std::min<size_t>(pairs - done, 255);
        const char* const from = p + i;
        const char* const to = from + 32 * rounds;
        __m256i counters = zero;
        if (!crSeen) {
            __m256i crs = zero;
            for (const char* q = from; q != to; q += 32) {
                const __m256i block = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
                counters = _mm256_sub_epi8(counters, _mm256_cmpeq_epi8(block, lf));
                crs = _mm256_or_si256(crs, _mm256_cmpeq_epi8(block, cr));
            }
            crSeen = _mm256_testz_si256(crs, crs) == 0;
            if (crSeen)
                counters = zero;
        }
        if (crSeen) {
            for (const char* q = from; q != to; q += 32) {
                const __m256i block = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
                const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 1));
                const __m256i ends = _mm256_or_si256(
                    _mm256_cmpeq_epi8(block, lf),
                    _mm256_andnot_si256(_mm256_cmpeq_epi8(next, lf), _mm256_cmpeq_epi8(block, cr)));
                counters = _mm256_sub_epi8(counters, ends);
            }
        }
        total = _mm256_add_epi64(total, _mm256_sad_epu8(counters, zero));
        i += 32 * rounds;
        done += rounds;
    }
    alignas(32) int64_t lanes[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), total);
    lineEnds = lanes[0] + lanes[1] + lanes[2] + lanes[3];
    if (chunks % 2 != 0)
        lineEnds += CountLineEndChunks(p, i, 1);
    return lineEnds;
}
#endif

// The line ends in [0, count) of p: each LF, and each CR that no LF follows. A CR among them
// is not the last of the size bytes of p, so the byte after it is there to look at.
int64_t CountLineEnds(const char* p, size_t count, size_t size) noexcept {
    int64_t lineEnds = 0;
    size_t i = 0;
#if defined(__SSE2__)
    // Whole chunks whose next byte lies inside p too.
    const size_t chunks = std::min(count, size - 1) / 16;
#if defined(__x86_64__) && defined(__GNUC__)
    static const bool kAvx2 = __builtin_cpu_supports("avx2");
    lineEnds = kAvx2 ? CountLineEndChunksAvx2(p, 0, chunks) : CountLineEndChunks(p, 0, chunks);
#else
    lineEnds = CountLineEndChunks(p, 0, chunks);
#endif
    i = 16 * chunks;
#endif
    for (; i < count; ++i)
        lineEnds += p[i] == '\n' || (p[i] == '\r' && p[i + 1] != '\n');
    return lineEnds;
}

// The index of the last CR or LF in [0, count) of p, or -1.
ptrdiff_t LastLineEnd(const char* p, size_t count) noexcept {
    size_t i = count;
#if defined(__SSE2__)
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i cr = _mm_set1_epi8('\r');
    for (; i >= 16; i -= 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i - 16));
        const int mask =
            _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(block, lf), _mm_cmpeq_epi8(block, cr)));
        if (mask != 0)
            return static_cast<ptrdiff_t>(i - 16) + 31 - __builtin_clz(static_cast<unsigned>(mask));
    }
#endif
    while (i > 0) {
        --i;
        if (p[i] == '\n' || p[i] == '\r')
            return static_cast<ptrdiff_t>(i);
    }
    return -1;
}

} // namespace

// ---- positions -------------------------------------------------------------------------

void TXmlLineCount::Add(const char* p, size_t count, int64_t offset) noexcept {
    if (count == 0)
        return;
    if (pendingCR && p[0] != '\n') {
        ++lineEnds;
        lineStart = offset;
    }
    // A CR at the end waits for the next byte; the line ends before it are settled here.
    pendingCR = p[count - 1] == '\r';
    const size_t settled = count - (pendingCR ? 1 : 0);
    lineEnds += CountLineEnds(p, settled, count);
    const ptrdiff_t last = LastLineEnd(p, settled);
    if (last >= 0)
        lineStart = offset + last + 1;
}

void TXmlLineCount::Locate(int64_t offset, int next, int64_t& line,
                           int64_t& column) const noexcept {
    int64_t ends = lineEnds;
    int64_t start = lineStart;
    if (pendingCR && next != '\n') {
        ++ends;
        start = offset;
    }
    line = ends + 1;
    column = offset - start + 1;
}

void TXmlSource::Locate(int64_t& line, int64_t& column) const noexcept {
    TXmlLineCount count = lines_;
    count.Add(begin_, static_cast<size_t>(cursor_ - begin_), base_);
    count.Locate(Offset(), cursor_ < end_ ? static_cast<unsigned char>(*cursor_) : -1, line,
                 column);
}

void TXmlSource::Raise(Msg id, std::initializer_list<std::string_view> args) const {
    int64_t line, column;
    Locate(line, column);
    RaiseTextError(Offset(), line, column, id, args);
}

const unsigned char* CharClassTable() noexcept {
    return Classes().bits;
}

// ---- token stack -----------------------------------------------------------------------

TXmlSource::~TXmlSource() = default;

void TXmlSource::AddToken() {
    if (!firstToken_) {
        firstToken_.emplace();
        currentToken_ = &*firstToken_;
        return;
    }
    deeperTokens_.push_back(std::make_unique<TXmlToken>());
    currentToken_ = deeperTokens_.back().get();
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
        if (!NextAcrossWindow())
            return;
    }
}

void TXmlSource::AppendTextRun() {
    Run<true>(FindTextStop);
}

std::string_view TXmlSource::ReadTextRunToken(const char* stop) {
    PushToken();
    // stop is where the run's first search stopped: a "&" in the window, or its end.
    if (stop == end_) {
        AppendTextRun();
        if (AtEnd() || currentChar_ != '&')
            return TakeTokenView();
    } else {
        AppendChars(cursor_, static_cast<int32_t>(stop - cursor_));
        cursor_ = stop;
        currentChar_ = '&';
    }
    for (;;) {
        AppendChar(ReadReference());
        // A piece that ends inside the window needs no trip through Run.
        const char* p = FindTextStop(cursor_, end_);
        if (p < end_) {
            AppendChars(cursor_, static_cast<int32_t>(p - cursor_));
            cursor_ = p;
            currentChar_ = *p;
        } else {
            AppendTextRun();
            if (AtEnd())
                break;
        }
        if (currentChar_ != '&')
            break;
    }
    return TakeTokenView();
}

// ---- scanning --------------------------------------------------------------------------

void TXmlSource::SkipBlanksRun() {
    Run<false>(FindNonBlank);
}

std::string_view TXmlSource::ReadNameRest(const char* p) {
    // Each byte of a run of kCharNameByte bytes is a character of its own, as the byte after
    // it continues no UTF-8 sequence; only the run's last byte may lead one, with the byte
    // 0x80 to 0xBF where the run stops.
    const auto endAt = [this](const char* stop) {
        const std::string_view name(cursor_, static_cast<size_t>(stop - cursor_));
        cursor_ = stop;
        currentChar_ = *stop;
        return name;
    };
    const char* run = cursor_;
    for (;;) {
        while (p < end_ && (classes_[static_cast<unsigned char>(*p)] & kCharNameByte) != 0)
            ++p;
        if (p == end_)
            break;
        const auto c = static_cast<unsigned char>(*p);
        if (c < 0x80)
            return endAt(p);
        const char* lead = p - 1;
        const int32_t need = lead >= run ? Utf8LeadLength(static_cast<unsigned char>(*lead)) : 1;
        if (need > 1) {
            if (end_ - lead < need)
                break; // a sequence that runs past the window is read by steps
            const bool start = lead == cursor_;
            size_t length;
            if (need == 2) {
                // A lead byte 0xC2 to 0xDF and a continuation byte are always valid UTF-8.
                const auto cp = static_cast<char32_t>(
                    ((static_cast<unsigned char>(*lead) & 0x1Fu) << 6) | (c & 0x3Fu));
                length =
                    (kNamePointsBelow800[cp] & (start ? kNameStartPoint : kNamePoint)) != 0 ? 2 : 1;
            } else {
                length = NameCharLength(lead, end_, start);
            }
            if (length > 1) {
                p = lead + length;
                // Two-byte characters (Cyrillic, Greek, accented Latin) come in runs.
                while (end_ - p >= 2 && Utf8LeadLength(static_cast<unsigned char>(p[0])) == 2 &&
                       (static_cast<unsigned char>(p[1]) & 0xC0) == 0x80 &&
                       (kNamePointsBelow800[((static_cast<unsigned char>(p[0]) & 0x1Fu) << 6) |
                                            (static_cast<unsigned char>(p[1]) & 0x3Fu)] &
                        kNamePoint) != 0)
                    p += 2;
                run = p;
                continue;
            }
            // The lead byte stands alone; the byte after it is judged on its own.
        }
        if ((classes_[c] & kCharName) == 0)
            return endAt(p);
        run = ++p;
    }
    return ReadNameToken();
}

std::string_view TXmlSource::ReadNameToken() {
    const CharClasses& classes = Classes();
    if (!classes.Is(currentChar_, kCharNameStart))
        RaiseNameStart();
    PushToken();
    for (bool start = true; !AtEnd(); start = false) {
        if (static_cast<unsigned char>(currentChar_) >= 0x80) {
            // Bytes 0x80 and above: a name goes on only at a letter, as it starts only at one.
            if (!classes.Is(currentChar_, kCharName) || !AppendHighNameChar(start))
                break;
            continue;
        }
        if (!classes.Is(currentChar_, start ? kCharNameStart : kCharName))
            break;
        AppendChar(currentChar_);
        if (Next())
            Run<true>([&classes](char c) { return c < 0 || !classes.Is(c, kCharNameByte); });
    }
    return TakeTokenView();
}

// The name character at a letter byte 0x80 or above goes on the token and the source steps
// past it; false when the name ends on a byte looked at on the way, where the source then
// stands.
bool TXmlSource::AppendHighNameChar(bool start) {
    const int32_t need = Utf8LeadLength(static_cast<unsigned char>(currentChar_));
    if (end_ - cursor_ >= need) {
        const size_t length = NameCharLength(cursor_, end_, start);
        AppendChars(cursor_, static_cast<int32_t>(length));
        cursor_ += length - 1;
        Next();
        return true;
    }
    // The sequence runs past the window: step through it, holding its bytes. The source ends
    // on the last byte held when all came, else on the byte after them.
    char held[4] = {currentChar_};
    int32_t count = 1;
    while (count < need && Next() && (static_cast<unsigned char>(currentChar_) & 0xC0) == 0x80)
        held[count++] = currentChar_;
    const bool onLast = count == need;
    if (static_cast<int32_t>(NameCharLength(held, held + count, start)) == need) {
        AppendChars(held, need);
        Next();
        return true;
    }
    // No name character of several bytes: the lead byte is a letter on its own, and so is
    // each continuation byte after it that is a letter.
    AppendChar(held[0]);
    for (int32_t i = 1; i < count; ++i) {
        if (!Classes().Is(held[i], kCharName)) {
            const int32_t behind = onLast ? count - 1 : count;
            if (i < behind)
                GiveBack(held + i, behind - i);
            return false;
        }
        AppendChar(held[i]);
    }
    if (onLast)
        Next();
    return true;
}

void TXmlSource::GiveBack(const char* bytes, int32_t count) noexcept {
    assert(!givingBack_ && count > 0 && count <= static_cast<int32_t>(sizeof givenBack_));
    std::memcpy(givenBack_, bytes, static_cast<size_t>(count));
    givingBack_ = true;
    resumeCursor_ = cursor_;
    resumeEnd_ = end_;
    // The bytes given back are those just before the reading position, and no line ends (they
    // continue a UTF-8 sequence): the window up to here counts as passed, and they take the
    // offsets before it.
    resumeBase_ = Offset();
    lines_.Add(begin_, static_cast<size_t>(cursor_ - begin_), base_);
    begin_ = givenBack_;
    base_ = resumeBase_ - count;
    cursor_ = givenBack_;
    end_ = givenBack_ + count;
    currentChar_ = givenBack_[0];
}

bool TXmlSource::NextWindow() {
    if (givingBack_) {
        givingBack_ = false;
        cursor_ = begin_ = resumeCursor_;
        end_ = resumeEnd_;
        base_ = resumeBase_;
        if (cursor_ != end_)
            return true;
    }
    return ReadBlock();
}

int32_t TXmlSource::ReadDecimal() {
    PushToken();
    while (currentChar_ >= '0' && currentChar_ <= '9') {
        AppendChar(currentChar_);
        Next();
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
        Next();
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
    const auto is = [this](char c, unsigned char what) {
        return (classes_[static_cast<unsigned char>(c)] & what) != 0;
    };
    const char* p = cursor_ + 1;
    if (p < end_ && *p == '#') {
        const char* q = p + 1;
        const bool hex = q < end_ && *q == 'x';
        q += hex ? 1 : 0;
        const char* digits = q;
        uint32_t value = 0;
        if (hex) {
            for (; q < end_ && is(*q, kCharHex); ++q)
                value = (value << 4) | HexDigit(*q);
        } else {
            for (; q < end_ && is(*q, kCharDecimal); ++q)
                value = value * 10u + static_cast<uint32_t>(*q - '0');
        }
        if (q > digits && end_ - q > 1 && *q == ';') {
            cursor_ = q + 1;
            currentChar_ = *cursor_;
            return static_cast<char>(value & 0xFFu);
        }
    } else if (p < end_ && is(*p, kCharNameStart)) {
        const char* q = p + 1;
        while (q < end_ && is(*q, kCharName))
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
    if (!Next())
        Raise(Msg::ReferenceNameExpected);
    if (currentChar_ == '#') {
        if (!Next())
            Raise(Msg::NumberExpected);
        int32_t value;
        if (currentChar_ == 'x') {
            Next();
            value = ReadHex();
        } else {
            value = ReadDecimal();
        }
        ExpectChar(';');
        return static_cast<char>(static_cast<uint32_t>(value) & 0xFFu);
    }
    // The name is judged once its ";" is there, but looked at before: the step over the ";"
    // may read the next block over a name seen in place. An unknown name is reported at the
    // ";", which then lies in the window.
    const char decoded = EntityChar(ReadNameView());
    if (decoded == '\0' && !AtEnd() && currentChar_ == ';')
        Raise(Msg::BadReferenceName);
    ExpectChar(';');
    return decoded;
}

void TXmlSource::RaiseNameStart() const {
    Raise(Msg::NameMustStartWithLetter);
}

void TXmlSource::RaiseCharExpected(char ch) const {
    Raise(Msg::CharExpected, {OneChar(ch)});
}

void TXmlSource::ExpectTextSteps(std::string_view expected) {
    for (size_t i = 0; i < expected.size(); ++i) {
        if (AtEnd() || currentChar_ != expected[i])
            Raise(Msg::TextExpected, {expected.substr(i)});
        Next();
    }
}

std::string_view TXmlSource::ReadQuotedValueToken(char quote) {
    PushToken();
    Next();
    for (;;) {
        Run<true>([quote](const char* p, const char* end) { return FindValueStop(p, end, quote); });
        if (AtEnd())
            Raise(Msg::TextExpected, {OneChar(quote)});
        if (currentChar_ == quote)
            break;
        if (currentChar_ == '<')
            Raise(Msg::AttrLessThan);
        AppendChar(ReadReference());
    }
    Next();
    return TakeTokenView();
}

void TXmlSource::RaiseAttrValueExpected() const {
    Raise(Msg::AttrValueExpected);
}

void TXmlSource::RaiseStringConstantExpected() const {
    Raise(Msg::StringConstantExpected);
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
        if (AtEnd())
            Raise(Msg::TextExpected, {std::string_view(terminator, m)});
        if (currentChar_ == terminator[k]) {
            ++k;
            Next();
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
    cursor_ = begin_ = text_.data();
    end_ = text_.data() + text_.size();
    currentChar_ = text_.empty() ? '\0' : *cursor_;
}

TXmlStmSource::TXmlStmSource(Stream& stream, int32_t bufferSize, std::string_view head)
    : stream_(stream) {
    // Counted from the position, so a stream handed over in the middle reads to its end.
    const int64_t size = stream_.GetSize();
    remaining_ = size < 0 ? kUnknownSize : std::max<int64_t>(size - stream_.GetPosition(), 0);
    // No larger than the text of a stream of known size, and not cleared: bytes are read into
    // it before they are read from it.
    const auto headSize = static_cast<int64_t>(head.size());
    textSize_ = remaining_ == kUnknownSize ? -1 : headSize + remaining_;
    int64_t room = bufferSize;
    if (textSize_ >= 0)
        room = std::min<int64_t>(room, textSize_);
    bufferSize_ = static_cast<int32_t>(std::max({room, headSize, int64_t(1)}));
    buffer_.reset(new char[static_cast<size_t>(bufferSize_)]);
    if (!head.empty())
        std::memcpy(buffer_.get(), head.data(), head.size());
    cursor_ = begin_ = buffer_.get();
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
    // The next block is read over the window: its line ends are counted first. At the end of
    // the input the window is left empty, its bytes counted.
    PassWindow();
    const int32_t n = FillBuffer(0);
    cursor_ = buffer_.get();
    end_ = buffer_.get() + n;
    return n != 0;
}

} // namespace lattica
