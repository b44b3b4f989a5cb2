// Writes a large synthetic XML document for the corpus: a catalogue of records with nested
// sections, attributes, mixed content, references, comments and CDATA sections.
//
//   lattica_synthxml OUTFILE [BYTES [SEED]]     (defaults: 50000000 bytes, seed 1)
//
// The output depends on BYTES and SEED only: the generator has its own random numbers, does
// integer arithmetic only and never consults the locale. It stays inside what every reader of
// the peer comparison takes: no document type declaration, processing instructions only
// outside the root element, declared prefixes, and text in ASCII and UTF-8.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

// xorshift64*: small, fast, and the same sequence on every platform.
class Random {
public:
    // Multiplying and adding spreads small seeds over all 64 bits. A zero state has to be
    // replaced, because the shifts and XORs in Next would keep it zero for good.
    explicit Random(uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 0x2545F4914F6CDD1Dull) {
        if (state_ == 0)
            state_ = 1;
    }
    // The final multiplication scrambles the result only and is not stored. Changing a shift or
    // the constant changes the document that a given seed produces.
    uint64_t Next() {
        state_ ^= state_ >> 12;
        state_ ^= state_ << 25;
        state_ ^= state_ >> 27;
        return state_ * 0x2545F4914F6CDD1Dull;
    }
    // Gives 0 to n - 1 from the upper half of the product, which is better mixed than its low
    // bits. n must not be zero.
    uint32_t Below(uint32_t n) { return static_cast<uint32_t>((Next() >> 32) % n); }
    bool Percent(uint32_t p) { return Below(100) < p; }
    // N comes from the array itself, so a table can grow without a count to update, but any change
    // in its length alters the picks and so the output for a seed.
    template <size_t N> std::string_view Pick(const std::string_view (&items)[N]) {
        return items[Below(N)];
    }

private:
    uint64_t state_;
};

constexpr std::string_view kKinds[] = {"article", "report", "manual", "letter", "note",
                                       "invoice", "recipe", "map",    "track"};
constexpr std::string_view kStates[] = {"draft", "review", "final", "archived"};
constexpr std::string_view kLanguages[] = {"en", "de", "fr", "ru", "ja", "cs"};
// These and the inline names below become element names, so each entry must be a valid XML name.
constexpr std::string_view kSections[] = {"section", "chapter", "part", "group", "block"};
constexpr std::string_view kInline[] = {"em", "b", "code", "link", "term"};
constexpr std::string_view kTags[] = {"xml",    "tree",   "memory", "parser", "image",
                                      "stream", "record", "table",  "index",  "value"};
// Words go into the text without escaping, so an entry must not contain markup characters.
constexpr std::string_view kWords[] = {
    "a",     "an",       "the",       "of",     "to",     "and",    "in",      "node",    "element",
    "value", "document", "attribute", "reader", "writer", "quick",  "brown",   "fox",     "jumps",
    "over",  "lazy",     "dog",       "binary", "image",  "loads",  "without", "parsing", "names",
    "table", "cache",    "page",      "block",  "stream", "buffer", "field",   "list",    "12",
    "3.5",   "-40",      "1e9",       "0x1F",   "2026",   "ok"};
// Latin with diacritics, Cyrillic, Greek, CJK and an arrow, in UTF-8.
constexpr std::string_view kForeignWords[] = {"caf\xC3\xA9",
                                              "gr\xC3\xBC\xC3\x9F\x65",
                                              "\xC3\xB1\x61nd\xC3\xBA",
                                              "\xD0\xB4\xD0\xB5\xD1\x80\xD0\xB5\xD0\xB2\xD0\xBE",
                                              "\xCE\xBB\xCF\x8C\xCE\xB3\xCE\xBF\xCF\x82",
                                              "\xE6\x96\x87\xE6\x9B\xB8",
                                              "\xE2\x86\x92"};
// Text with something to escape, written as references.
constexpr std::string_view kReferences[] = {"&amp;",  "&lt;",   "&gt;",     "&quot;", "&apos;",
                                            "&#169;", "&#xE9;", "&#x2192;", "&#38;",  "&#x263A;"};
constexpr std::string_view kBase64 =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Generates the document in one forward pass: the element methods append to a buffer, which goes
// to the file in blocks of about 1 MiB. The file is borrowed, and the caller closes it. Each
// statement draws at most one random number; two draws among the arguments of one call would have
// no fixed order, and the output could then vary by compiler.
class Writer {
public:
    Writer(std::FILE* file, uint64_t target, uint64_t seed)
        : file_(file), target_(target), random_(seed) {
        // The slack takes the text that carries the buffer past the threshold, so it need not be
        // reallocated.
        buffer_.reserve(kFlushAt + 4096);
    }

    /// Answers false when the file could not be written.
    bool Document() {
        Put("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
        Put("<?catalogue-style sheet=\"records.css\"?>\n");
        Put("<!-- A synthetic catalogue, generated; the same size and seed give the same "
            "bytes. -->\n");
        Put("<catalogue xmlns=\"urn:lattica:catalogue\" xmlns:meta=\"urn:lattica:meta\" "
            "version=\"3\">");
        uint64_t id = 0;
        // The target is a lower limit, tested between records and counting bytes still in the
        // buffer. The last record is finished even if it passes the target, and a target of 0
        // gives a root without records.
        while (written_ + buffer_.size() < target_)
            Record(++id);
        Put("\n</catalogue>\n");
        Put("<!-- ");
        Number(id);
        Put(" records -->\n");
        // Writes the remainder; failed_ is complete only after this.
        Flush();
        return !failed_;
    }

private:
    static constexpr size_t kFlushAt = 1 << 20;

    void Put(std::string_view text) {
        buffer_.append(text);
        if (buffer_.size() >= kFlushAt)
            Flush();
    }
    void Flush() {
        // A short write counts as failure, and the flag is never cleared, so later successes
        // cannot hide it.
        if (!buffer_.empty() &&
            std::fwrite(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size())
            failed_ = true;
        // Counts the bytes even when the write failed; otherwise the loop in Document would not
        // reach its target on a full disk.
        written_ += buffer_.size();
        buffer_.clear();
    }
    // Collects digits from the lowest up, pads with zeros, then appends them in reverse: 42 with
    // width 7 becomes 0000042. Longer values are not cut. The do loop gives zero its one digit; 64
    // bits need at most 20, and width must not exceed the array's 24.
    void Number(uint64_t value, int width = 0) {
        char digits[24];
        int n = 0;
        do {
            digits[n++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value);
        for (; n < width; ++n)
            digits[n] = '0';
        while (n)
            buffer_.push_back(digits[--n]);
    }
    void Indent(int depth) {
        Put("\n");
        buffer_.append(static_cast<size_t>(depth) * 2, ' ');
    }
    void Words(uint32_t count) {
        for (uint32_t i = 0; i < count; ++i) {
            if (i)
                Put(" ");
            // Of 100 values, 0 to 3 give a reference, 4 to 13 a foreign word and the other 86 a
            // plain word.
            const uint32_t kind = random_.Below(100);
            if (kind < 4)
                Put(random_.Pick(kReferences));
            else if (kind < 14)
                Put(random_.Pick(kForeignWords));
            else
                Put(random_.Pick(kWords));
        }
    }
    void Date() {
        Number(2000 + random_.Below(27));
        Put("-");
        Number(1 + random_.Below(12), 2);
        Put("-");
        // Stopping at 28 keeps the day valid in every month, February included.
        Number(1 + random_.Below(28), 2);
        Put("T");
        Number(random_.Below(24), 2);
        Put(":");
        Number(random_.Below(60), 2);
        Put(":00");
    }

    void Record(uint64_t id) {
        const int depth = 1;
        Indent(depth);
        Put("<record id=\"r");
        // Seven digits match the width used for link targets in Section, so equal numbers give
        // equal ids.
        Number(id, 7);
        Put("\" kind=\"");
        Put(random_.Pick(kKinds));
        Put("\" state=\"");
        Put(random_.Pick(kStates));
        Put("\" xml:lang=\"");
        Put(random_.Pick(kLanguages));
        Put("\" updated=\"");
        Date();
        Put("\">");

        Indent(depth + 1);
        Put("<title>");
        Words(2 + random_.Below(6));
        Put("</title>");

        if (random_.Percent(70)) {
            Indent(depth + 1);
            Put("<tags>");
            for (uint32_t n = 1 + random_.Below(4); n; --n) {
                Put("<tag>");
                Put(random_.Pick(kTags));
                Put("</tag>");
            }
            Put("</tags>");
        }

        Indent(depth + 1);
        Put("<values count=\"");
        Number(random_.Below(100000));
        Put("\" ratio=\"0.");
        // The padding keeps the fraction right: 7 must be written as 0.007, not 0.7.
        Number(random_.Below(1000), 3);
        Put("\" enabled=\"");
        Put(random_.Percent(50) ? "true" : "false");
        Put("\" meta:checksum=\"$");
        static constexpr char kHex[] = "0123456789ABCDEF";
        // Appending directly skips the size check in Put; the next Put makes up for it.
        for (int i = 0; i < 8; ++i)
            buffer_.push_back(kHex[random_.Below(16)]);
        Put("\"");
        // The start tag is still open here, so one branch closes it around content and the other
        // ends it as an empty element.
        if (random_.Percent(30)) {
            Put(">");
            for (uint32_t n = 16 + random_.Below(96); n; --n)
                buffer_.push_back(kBase64[random_.Below(64)]);
            Put("</values>");
        } else {
            Put("/>");
        }

        // The count is drawn once, giving one to three sections; each then draws its own nesting
        // limit of 1 to 5.
        for (uint32_t n = 1 + random_.Below(3); n; --n)
            Section(depth + 1, 1 + random_.Below(5));

        if (random_.Percent(15)) {
            Indent(depth + 1);
            Put("<!-- reviewed ");
            Date();
            Put(" -->");
        }
        if (random_.Percent(10)) {
            Indent(depth + 1);
            // Inside CDATA the < and & stand unescaped; the text must not contain the closing
            // sequence.
            Put("<script><![CDATA[if (a < b && c > d) { print(\"<tag>\"); }]]></script>");
        }
        Indent(depth);
        Put("</record>");
    }

    // Nested sections down to `levels` deep, each with paragraphs of mixed content.
    void Section(int depth, uint32_t levels) {
        // Kept for the end tag, which must repeat the same name after all the nested draws.
        const std::string_view name = random_.Pick(kSections);
        Indent(depth);
        Put("<");
        Put(name);
        Put(" n=\"");
        Number(random_.Below(1000));
        Put("\">");
        for (uint32_t n = 1 + random_.Below(3); n; --n) {
            Indent(depth + 1);
            Put("<para>");
            for (uint32_t parts = 1 + random_.Below(4), part = 0; part < parts; ++part) {
                if (part)
                    Put(" ");
                Words(3 + random_.Below(10));
                if (random_.Percent(40)) {
                    const std::string_view tag = random_.Pick(kInline);
                    Put(" <");
                    Put(tag);
                    if (tag == "link") {
                        Put(" href=\"#r");
                        // Any number from 1 to 1000000, whether or not the document has a record
                        // with that id.
                        Number(1 + random_.Below(1000000), 7);
                        Put("\"");
                    }
                    Put(">");
                    Words(1 + random_.Below(3));
                    Put("</");
                    Put(tag);
                    Put(">");
                }
            }
            Put("</para>");
        }
        // The limit falls by one per call, which ends the recursion. At the last level the test
        // stops before Percent, so no number is drawn; swapping the operands would change the
        // output.
        if (levels > 1 && random_.Percent(60))
            Section(depth + 1, levels - 1);
        if (random_.Percent(5)) {
            Indent(depth + 1);
            Put("<empty/>");
        }
        Indent(depth);
        Put("</");
        Put(name);
        Put(">");
    }

    std::FILE* file_;
    uint64_t target_;
    Random random_;
    std::string buffer_;
    // Bytes already passed to Flush; the size so far is this plus the buffer's.
    uint64_t written_ = 0;
    bool failed_ = false;
};

bool ParseNumber(const char* text, uint64_t& value) {
    char* end = nullptr;
    // strtoull sets errno on overflow but does not clear it, so an old value would look like an
    // error. The end pointer rejects empty text and trailing characters, as in 50M.
    errno = 0;
    value = std::strtoull(text, &end, 10);
    return errno == 0 && end != text && *end == '\0';
}

} // namespace

int main(int argc, char** argv) {
    uint64_t bytes = 50000000, seed = 1;
    // A number is parsed only when its argument is present, so the defaults survive otherwise.
    if (argc < 2 || argc > 4 || (argc > 2 && !ParseNumber(argv[2], bytes)) ||
        (argc > 3 && !ParseNumber(argv[3], seed))) {
        std::fprintf(stderr, "usage: lattica_synthxml OUTFILE [BYTES [SEED]]\n");
        return 2;
    }
    // Binary mode prevents newline translation, which would make the bytes differ between
    // platforms.
    std::FILE* file = std::fopen(argv[1], "wb");
    if (!file) {
        std::fprintf(stderr, "lattica_synthxml: cannot create %s: %s\n", argv[1],
                     std::strerror(errno));
        return 1;
    }
    Writer writer(file, bytes, seed);
    const bool written = writer.Document();
    // fclose comes first so that it runs even after a failed write. It also flushes the last data
    // held by stdio, so a full disk may show only here.
    if (std::fclose(file) != 0 || !written) {
        std::fprintf(stderr, "lattica_synthxml: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
