// lattica_peers: Lattica against peer XML libraries on the corpus of scripts/make-corpus.sh:
// parse and serialise throughput and DOM memory, plus Lattica's binary image (load, save, size).
//
//   lattica_peers CORPUS_DIR [--reps N] [--sample-ms MS] [--sets a,b,...] [--peers a,b,...]
//                 [--malloc steady|default] [--tsv FILE] [--no-save] [--no-hooks]
//                 [--measure a,b,...] [--xpath FILE] [--help]
//
// The method is the plain peer comparison's (below), unchanged; Lattica adds rows:
//   Lattica          NewXmlDocument() then LoadXML(text) (the text is already in memory),
//                    then the document is released; names go to DefaultNameTable.
//   Lattica own NT   the same in a fresh name table per document (made from the image of an
//                    empty document), so the name table's memory is counted with the DOM.
//   Lattica binary   LoadBinaryXML(image) of the image made beforehand from that text with
//                    GetBinaryImage (in a fresh name table, so an image holds only its own
//                    names); MB/s are of the EQUIVALENT TEXT, so it compares with text loads.
// and savers (one DOM per file; the binary savers on the document read back from the image):
//   GetXml, GetBinaryImage, SaveBinary(StringStream, 0).
// Lattica takes its nodes, lists, attribute blocks and long values from its own pools
// (slabs that are kept and reused, got with malloc) and the rest with operator new: its
// memory is what the replaced global operator new counts plus the growth of the pools'
// bytes in use on this thread (lattica::memory::ThreadBytesInUse, blocks at class size)
// during the parse; the peak adds the pools' peak. Like every peer's, a Lattica op is the load AND
// the release of the document; a further section times the two apart, text and binary interleaved.
// A last section sums up Lattica's ratios, each the median over the repetitions of ratios taken
// within one repetition, over the units that Lattica's text load reads (a document type
// declaration with an internal subset is refused, see the check section).
//
// Resident memory (measurement rss): the bytes counted above are what the DOM asks for; what
// it costs the process also holds allocator rounding, free space within pages, pool pages and
// huge pages. For each set and each of pugixml, tinyxml2, libxml2, Lattica and Lattica binary,
// the program runs itself again (fork, exec of /proc/self/exe --rss-child PEER, with the same
// --malloc and hooks), a fresh process that gets the set's inputs through a pipe: the texts,
// or for Lattica binary the images made here (made in the child from the texts, the freed
// text DOMs would leave pages resident, in glibc's heap and in Lattica's pools, which keep up
// to 32 MiB of free pages, for the binary loads to reuse unseen). With the inputs in memory,
// the child loads and releases a tiny document (the peer's one-time set-up), calls
// malloc_trim(0), samples Rss of /proc/self/smaps_rollup (exact, from the page tables), loads
// every document of the set and keeps them all, and samples again. Nothing is subtracted: the
// growth holds every page the loads touched, whoever's. The table shows it per byte of text
// (for Lattica binary too; its image bytes are printed below the table), the part of it in
// transparent huge pages (AnonHugePages: a Lattica slab past the first two faults in 2 MiB at
// once; glibc's heap only where huge pages are "always"), the ratio to pugixml (lower is
// better), and the resident growth over the allocated bytes of the memory measurement (below 1
// where allocated pages are never touched). All peers load the same files: those of the set
// that every one of them reads.
//
// The last table, targets, gathers one row per set from the figures above: text load and
// release ×pugixml (parse), binary ×text load and release (split), GetXml and GetBinaryImage
// ×pugixml's indented save (save; pugixml's time over Lattica's on the same documents),
// resident growth per input byte of Lattica and pugixml and their ratio (rss), and the text
// release's time over the text load's (split); "–" where the measurement did not run.
//
// --peers keeps only the named rows (pugixml is always kept: it is the reference).
// --measure runs only the named measurements of kMeasurements (check, parse, memory, rss,
// save, split, xpath) and shows only their tables.
//
// XPath: five queries, from a plain descendant step to stacked predicates, each compiled once
// by Lattica's XPathQuery and by pugixml's xpath_query and evaluated from the document
// (Select, evaluate_node_set: the op builds and frees the result), on DOMs built once from the
// same text (--xpath FILE, else the synth set's first document); both must find as many
// nodes, and the ratio is of speeds (above 1, Lattica is faster).
//
// Below, the comment of the plain peer comparison this program grew from.
//
// peers: parse and serialise throughput, and DOM memory, of peer XML libraries.
//
//   peers CORPUS_DIR [--reps N] [--sample-ms MS] [--sets a,b,...] [--malloc steady|default]
//         [--tsv FILE] [--no-save] [--no-hooks]
//
// Every subfolder of CORPUS_DIR is a set (default sets: large, small, synth).
// A set of at most 16 files is timed file by file; a larger set is timed as
// one bundle (each document parsed and freed in turn).  Every input is read
// into memory once.  Each measurement is a sample of K back-to-back
// operations (K chosen so that a sample lasts at least --sample-ms); each op
// is timed on its own, so untimed preparation can sit between ops.  Every
// sample starts with one untimed op of the same peer, so the heap is in that
// peer's own steady state, not in the state the previous peer left.  All
// peers are interleaved within every repetition, in a rotating order, after
// a warm-up; the reports are the median, min and max of --reps samples, and
// the ratio to pugixml is the median of the per-repetition ratios (samples
// of one repetition lie close in time, so slow drifts of machine speed
// cancel).  MB = 10^6 bytes of input (of output for serialising).
//
// --malloc steady (default) sets M_MMAP_MAX=0 and M_TRIM_THRESHOLD=INT_MAX:
// glibc then never returns memory to the kernel, so after warm-up no op
// takes page faults and the numbers are parser work.  --malloc default keeps
// glibc's defaults (big blocks mmapped, heap top trimmed), where a parse may
// fault its whole DOM in again each time; the faults/MB column shows it.
//
// Memory: every allocation of every peer goes through one counting layer,
// which adds malloc_usable_size() of live blocks (so allocator rounding is
// included, malloc's own chunk headers are not):
//   pugixml   set_memory_management_functions()
//   libxml2   xmlMemSetup()
//   rapidxml  memory_pool::set_allocator() for its pools, new[] for the copy
//   expat     XML_ParserCreate_MM() memory suite
//   tinyxml2  no hook: it allocates with new, so this program replaces the
//             global operator new/delete with counting versions
// As a hook-free cross-check, the glibc mallinfo2() delta (uordblks+hblkhd,
// chunk headers included) is taken around the same parse.  --no-hooks leaves
// every library on its default allocator (to show that the hooks cost no
// time); then only tinyxml2 and rapidxml are counted, mallinfo2 still works.
//
// Adding a DOM library: write a parse function and a release function (and,
// optionally, an element counter and a save function) and add a row to
// kPeers (and kSavers).  Nothing else needs to change.
// A further measurement is a function that fills its part of Run, a row of
// kMeasurements, and the tables that show it in kReports.
#include "lattica/Lattica.h"
#include "lattica/platform/Memory.h"
#include "lattica/platform/Streams.h"
#include "lattica/xpath/XPath.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <expat.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlmemory.h>
#include <libxml/xmlversion.h>
#include <malloc.h>
#include <memory>
#include <new>
#include <pugixml.hpp>
#include <rapidxml/rapidxml.hpp>
#include <sched.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <tinyxml2.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace fs = std::filesystem;

// The replaced operator new/delete below are malloc/free; GCC sees that and
// warns about every inlined new/delete pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

// ---------------------------------------------------------------------------
// Counting allocation layer.  Off: one predictable branch per call.

namespace heap {

bool counting = false;
long long live = 0; // usable bytes allocated and not yet freed while counting
long long peak = 0;

inline void on_alloc(void* p) {
    if (counting && p) {
        live += static_cast<long long>(malloc_usable_size(p));
        if (live > peak)
            peak = live;
    }
}
inline void on_free(void* p) {
    if (counting && p)
        live -= static_cast<long long>(malloc_usable_size(p));
}

void* cmalloc(size_t n) {
    void* p = malloc(n);
    on_alloc(p);
    return p;
}
void cfree(void* p) {
    on_free(p);
    free(p);
}
void* crealloc(void* p, size_t n) {
    on_free(p);
    void* q = realloc(p, n);
    if (q)
        on_alloc(q);
    else if (n != 0)
        on_alloc(p); // failed: the old block is still there
    return q;
}
char* cstrdup(const char* s) {
    size_t n = strlen(s) + 1;
    char* p = static_cast<char*>(cmalloc(n));
    if (p)
        memcpy(p, s, n);
    return p;
}

// Bytes in use according to glibc (main arena plus mmapped chunks).
long long arena_bytes() {
    struct mallinfo2 m = mallinfo2();
    return static_cast<long long>(m.uordblks) + static_cast<long long>(m.hblkhd);
}

} // namespace heap

void* operator new(size_t n) {
    void* p = malloc(n ? n : 1);
    if (!p)
        throw std::bad_alloc();
    heap::on_alloc(p);
    return p;
}
void* operator new[](size_t n) {
    return operator new(n);
}
void* operator new(size_t n, const std::nothrow_t&) noexcept {
    void* p = malloc(n ? n : 1);
    heap::on_alloc(p);
    return p;
}
void* operator new[](size_t n, const std::nothrow_t& t) noexcept {
    return operator new(n, t);
}
void operator delete(void* p) noexcept {
    heap::on_free(p);
    free(p);
}
void operator delete[](void* p) noexcept {
    operator delete(p);
}
void operator delete(void* p, size_t) noexcept {
    operator delete(p);
}
void operator delete[](void* p, size_t) noexcept {
    operator delete(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    operator delete(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    operator delete(p);
}
void* operator new(size_t n, std::align_val_t a) {
    size_t al = static_cast<size_t>(a);
    void* p = aligned_alloc(al, (n + al - 1) / al * al + (n == 0 ? al : 0));
    if (!p)
        throw std::bad_alloc();
    heap::on_alloc(p);
    return p;
}
void* operator new[](size_t n, std::align_val_t a) {
    return operator new(n, a);
}
void operator delete(void* p, std::align_val_t) noexcept {
    operator delete(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    operator delete(p);
}
void operator delete(void* p, size_t, std::align_val_t) noexcept {
    operator delete(p);
}
void operator delete[](void* p, size_t, std::align_val_t) noexcept {
    operator delete(p);
}

// ---------------------------------------------------------------------------
// Peers.

namespace {

volatile size_t g_sink;          // defeats dead-code elimination in the baselines
std::vector<char> g_copy_target; // memcpy baseline destination, sized to the largest input
bool g_checking = false;         // true during the check pass (expat counts elements)
bool g_hooks = true;             // false with --no-hooks: libraries use their default allocators
std::vector<bool> g_enabled;     // per kPeers row: false when --peers leaves it out
size_t g_expat_elements = 0;
long long g_libxml2_errors = 0;

inline void escape(void* p) {
    asm volatile("" : : "g"(p) : "memory");
}

// -- baselines
void* memcpy_parse(const char* d, size_t n) {
    memcpy(g_copy_target.data(), d, n);
    escape(g_copy_target.data());
    return g_copy_target.data();
}
void* memchr_parse(const char* d, size_t n) {
    size_t count = 0;
    const char* end = d + n;
    for (const char* p = d; (p = static_cast<const char*>(memchr(p, '<', size_t(end - p)))); ++p)
        ++count;
    g_sink = count;
    return const_cast<size_t*>(&g_sink);
}

// -- pugixml (load_buffer copies the input into the document, then parses that copy in place)
template <unsigned Options> void* pugi_parse(const char* d, size_t n) {
    auto* doc = new pugi::xml_document;
    if (!doc->load_buffer(d, n, Options, pugi::encoding_auto)) {
        delete doc;
        return nullptr;
    }
    return doc;
}
void pugi_release(void* h) {
    delete static_cast<pugi::xml_document*>(h);
}
size_t pugi_count(pugi::xml_node n) {
    size_t c = 0;
    for (pugi::xml_node k = n.first_child(); k; k = k.next_sibling())
        if (k.type() == pugi::node_element)
            c += 1 + pugi_count(k);
    return c;
}
size_t pugi_elements(void* h) {
    return pugi_count(*static_cast<pugi::xml_document*>(h));
}

// -- tinyxml2 (Parse copies the input into the document)
void* tx2_parse(const char* d, size_t n) {
    auto* doc = new tinyxml2::XMLDocument; // defaults: process entities, preserve whitespace
    if (doc->Parse(d, n) != tinyxml2::XML_SUCCESS) {
        delete doc;
        return nullptr;
    }
    return doc;
}
void tx2_release(void* h) {
    delete static_cast<tinyxml2::XMLDocument*>(h);
}
size_t tx2_count(const tinyxml2::XMLNode* n) {
    size_t c = 0;
    for (const tinyxml2::XMLNode* k = n->FirstChild(); k; k = k->NextSibling())
        if (k->ToElement())
            c += 1 + tx2_count(k);
    return c;
}
size_t tx2_elements(void* h) {
    return tx2_count(static_cast<tinyxml2::XMLDocument*>(h));
}

// -- libxml2 (options 0: no NONET, no NOBLANKS, no DTD loading)
void* lx2_parse(const char* d, size_t n) {
    return xmlReadMemory(d, int(n), nullptr, nullptr, 0);
}
void lx2_release(void* h) {
    xmlFreeDoc(static_cast<xmlDocPtr>(h));
}
size_t lx2_count(xmlNodePtr n) {
    size_t c = 0;
    for (; n; n = n->next)
        if (n->type == XML_ELEMENT_NODE)
            c += 1 + lx2_count(n->children);
    return c;
}
size_t lx2_elements(void* h) {
    return lx2_count(static_cast<xmlDocPtr>(h)->children);
}
void lx2_on_error(void*, xmlErrorPtr) {
    ++g_libxml2_errors;
}

// -- rapidxml parse<0>, in situ: the text must be mutable and outlive the document
struct RxDoc {
    rapidxml::xml_document<char> doc; // holds a 64 KiB static pool
    char* owned = nullptr;
    ~RxDoc() { delete[] owned; }
};
void* rx_parse_inplace(char* text, RxDoc* h) {
    if (g_hooks)
        h->doc.set_allocator(heap::cmalloc, heap::cfree);
    try {
        h->doc.parse<0>(text);
    } catch (const rapidxml::parse_error&) {
        delete h;
        return nullptr;
    }
    return h;
}
void* rx_parse_copy(const char* d, size_t n) { // copy timed: allocate, memcpy, parse
    auto* h = new RxDoc;
    h->owned = new char[n + 1];
    memcpy(h->owned, d, n);
    h->owned[n] = 0;
    return rx_parse_inplace(h->owned, h);
}
void* rx_parse_nocopy(const char* d, size_t) { // d is a fresh mutable copy made untimed
    return rx_parse_inplace(const_cast<char*>(d), new RxDoc);
}
void rx_release(void* h) {
    delete static_cast<RxDoc*>(h);
}
size_t rx_count(const rapidxml::xml_node<char>* n) {
    size_t c = 0;
    for (const rapidxml::xml_node<char>* k = n->first_node(); k; k = k->next_sibling())
        if (k->type() == rapidxml::node_element)
            c += 1 + rx_count(k);
    return c;
}
size_t rx_elements(void* h) {
    return rx_count(&static_cast<RxDoc*>(h)->doc);
}

// -- expat: streaming reference, empty handlers, no tree
void XMLCALL ex_start(void*, const XML_Char*, const XML_Char**) {}
void XMLCALL ex_start_counting(void*, const XML_Char*, const XML_Char**) {
    ++g_expat_elements;
}
void XMLCALL ex_end(void*, const XML_Char*) {}
void XMLCALL ex_text(void*, const XML_Char*, int) {}
void XMLCALL ex_comment(void*, const XML_Char*) {}
void XMLCALL ex_pi(void*, const XML_Char*, const XML_Char*) {}
void XMLCALL ex_cdata(void*) {}
const XML_Memory_Handling_Suite kExpatMemory = {heap::cmalloc, heap::crealloc, heap::cfree};
void* ex_parse(const char* d, size_t n) {
    XML_Parser p =
        g_hooks ? XML_ParserCreate_MM(nullptr, &kExpatMemory, nullptr) : XML_ParserCreate(nullptr);
    if (!p)
        return nullptr;
    g_expat_elements = 0;
    XML_SetElementHandler(p, g_checking ? ex_start_counting : ex_start, ex_end);
    XML_SetCharacterDataHandler(p, ex_text);
    XML_SetCommentHandler(p, ex_comment);
    XML_SetProcessingInstructionHandler(p, ex_pi);
    XML_SetCdataSectionHandler(p, ex_cdata, ex_cdata);
    bool ok = XML_Parse(p, d, int(n), 1) == XML_STATUS_OK;
    XML_ParserFree(p);
    return ok ? const_cast<size_t*>(&g_sink) : nullptr;
}
size_t ex_elements(void*) {
    return g_expat_elements;
}

// -- Lattica.  Adapters catch the library's exceptions: a failure is a nullptr, and the
// first message is kept for the report.
std::string g_lattica_error;
void note_lattica_error(const char* what) {
    if (g_lattica_error.empty())
        g_lattica_error = what;
}

// The image of an empty document made before anything else is interned: it holds exactly
// the five names every table starts with, so loading it gives a document a fresh table.
std::string g_empty_image;
// The image of each corpus document, keyed by the document's text (Doc::data()).
std::unordered_map<const char*, std::string> g_images;

lattica::RefPtr<lattica::IXmlNameTable> fresh_name_table() {
    auto carrier = lattica::NewXmlDocument();
    carrier->LoadBinaryXML(g_empty_image);
    return carrier->GetNameTable();
}

void* lat_parse(const char* d, size_t n) {
    try {
        auto doc = lattica::NewXmlDocument();
        doc->LoadXML(std::string_view(d, n));
        return doc.release();
    } catch (const std::exception& e) {
        note_lattica_error(e.what());
        return nullptr;
    }
}
void* lat_parse_own_table(const char* d, size_t n) {
    try {
        auto doc = lattica::NewXmlDocument({}, "1.0", {}, fresh_name_table().get());
        doc->LoadXML(std::string_view(d, n));
        return doc.release();
    } catch (const std::exception& e) {
        note_lattica_error(e.what());
        return nullptr;
    }
}
// Loads an image itself (d is the image, not its text).
void* lat_parse_image(const char* d, size_t n) {
    try {
        auto doc = lattica::NewXmlDocument();
        doc->LoadBinaryXML(std::string_view(d, n));
        return doc.release();
    } catch (const std::exception& e) {
        note_lattica_error(e.what());
        return nullptr;
    }
}
void* lat_parse_binary(const char* d, size_t) {
    auto it = g_images.find(d);
    if (it == g_images.end())
        return nullptr;
    return lat_parse_image(it->second.data(), it->second.size());
}
void lat_release(void* h) {
    static_cast<lattica::IXmlDocument*>(h)->Release();
}
size_t lat_count(lattica::IXmlNode* n) {
    size_t c = 0;
    auto children = n->GetChildNodes();
    for (int32_t i = 0, count = children->GetCount(); i < count; ++i) {
        auto k = children->GetItem(i);
        if (k->GetNodeType() == lattica::kElementNode)
            c += 1 + lat_count(k.get());
    }
    return c;
}
size_t lat_elements(void* h) {
    return lat_count(static_cast<lattica::IXmlDocument*>(h));
}

// Makes every document's image: text load in a fresh table, then GetBinaryImage.
// Answers the number of documents that have no image.
template <typename Docs> size_t lat_make_images(const Docs& docs) {
    size_t missing = 0;
    for (const auto& d : docs) {
        try {
            auto doc = lattica::NewXmlDocument({}, "1.0", {}, fresh_name_table().get());
            doc->LoadXML(std::string_view(d->data(), d->size()));
            g_images[d->data()] = doc->GetBinaryImage();
        } catch (const std::exception& e) {
            note_lattica_error(e.what());
            ++missing;
        }
    }
    return missing;
}

// A peer turns one in-memory document (NUL at data[size]) into whatever it
// builds; parse returns nullptr on failure.  With wants_copy, data is a fresh
// mutable copy made before the timer starts (for in-situ parsers).
struct Peer {
    const char* name;
    enum Kind { kBaseline, kStream, kDom } kind;
    void* (*parse)(const char* data, size_t size);
    void (*release)(void* doc);    // may be null
    size_t (*elements)(void* doc); // may be null; for the consistency check
    bool wants_copy;
    const char* memory_method;
};

const Peer kPeers[] = {
    {"memcpy", Peer::kBaseline, memcpy_parse, nullptr, nullptr, false, ""},
    {"memchr '<'", Peer::kBaseline, memchr_parse, nullptr, nullptr, false, ""},
    {"pugixml", Peer::kDom, pugi_parse<pugi::parse_default>, pugi_release, pugi_elements, false,
     "set_memory_management_functions"},
    {"pugixml minimal", Peer::kDom, pugi_parse<pugi::parse_minimal>, pugi_release, pugi_elements,
     false, "set_memory_management_functions"},
    {"tinyxml2", Peer::kDom, tx2_parse, tx2_release, tx2_elements, false, "global operator new"},
    {"libxml2", Peer::kDom, lx2_parse, lx2_release, lx2_elements, false, "xmlMemSetup"},
    {"rapidxml +copy", Peer::kDom, rx_parse_copy, rx_release, rx_elements, false,
     "set_allocator + new[]"},
    {"rapidxml in-situ", Peer::kDom, rx_parse_nocopy, rx_release, rx_elements, true,
     "set_allocator (input copy excluded)"},
    {"expat SAX", Peer::kStream, ex_parse, nullptr, ex_elements, false, "XML_ParserCreate_MM"},
    {"Lattica", Peer::kDom, lat_parse, lat_release, lat_elements, false,
     "global operator new + pools in use"},
    {"Lattica own NT", Peer::kDom, lat_parse_own_table, lat_release, lat_elements, false,
     "global operator new + pools in use"},
    {"Lattica binary", Peer::kDom, lat_parse_binary, lat_release, lat_elements, false,
     "global operator new + pools in use (image excluded)"},
};
constexpr size_t kPeerCount = sizeof kPeers / sizeof kPeers[0];

bool is_lattica(const Peer& peer) {
    return std::strncmp(peer.name, "Lattica", 7) == 0;
}

size_t peer_index(const char* name) {
    for (size_t p = 0; p < kPeerCount; ++p)
        if (strcmp(kPeers[p].name, name) == 0)
            return p;
    fprintf(stderr, "peers: no peer named %s\n", name);
    exit(2);
}
const size_t kReference = peer_index("pugixml"); // ratios are to pugixml with default options

// -- serialisers: each returns the size of the text it produced, after freeing it
struct StringWriter : pugi::xml_writer {
    std::string out;
    void write(const void* data, size_t size) override {
        out.append(static_cast<const char*>(data), size);
    }
};
size_t pugi_save(void* h) {
    StringWriter w;
    static_cast<pugi::xml_document*>(h)->save(w); // "\t", format_default
    return w.out.size();
}
size_t pugi_save_raw(void* h) {
    StringWriter w;
    static_cast<pugi::xml_document*>(h)->save(w, "", pugi::format_raw);
    return w.out.size();
}
size_t tx2_save(void* h) {
    tinyxml2::XMLPrinter printer; // default: not compact
    static_cast<tinyxml2::XMLDocument*>(h)->Print(&printer);
    return size_t(printer.CStrSize() - 1);
}
size_t lx2_save(void* h) {
    xmlChar* text = nullptr;
    int size = 0;
    xmlDocDumpMemory(static_cast<xmlDocPtr>(h), &text, &size);
    xmlFree(text);
    return size_t(size);
}

// Lattica's savers answer 0 when the library raises: the saver is then left out.
size_t lat_save_xml(void* h) {
    try {
        return static_cast<lattica::IXmlDocument*>(h)->GetXml().size();
    } catch (const std::exception& e) {
        note_lattica_error(e.what());
        return 0;
    }
}
size_t lat_save_image(void* h) {
    try {
        return static_cast<lattica::IXmlDocument*>(h)->GetBinaryImage().size();
    } catch (const std::exception& e) {
        note_lattica_error(e.what());
        return 0;
    }
}
size_t lat_save_binary(void* h) {
    try {
        lattica::StringStream stream;
        static_cast<lattica::IXmlDocument*>(h)->SaveBinary(stream, 0);
        return stream.DataString().size();
    } catch (const std::exception& e) {
        note_lattica_error(e.what());
        return 0;
    }
}

struct Saver {
    const char* name;
    size_t peer; // the kPeers row whose parse builds the DOM
    size_t (*save)(void* doc);
};
const Saver kSavers[] = {
    {"pugixml save (indent)", peer_index("pugixml"), pugi_save},
    {"pugixml save (raw)", peer_index("pugixml"), pugi_save_raw},
    {"tinyxml2 XMLPrinter", peer_index("tinyxml2"), tx2_save},
    {"libxml2 xmlDocDumpMemory", peer_index("libxml2"), lx2_save},
    {"Lattica GetXml", peer_index("Lattica"), lat_save_xml},
    {"Lattica GetBinaryImage", peer_index("Lattica binary"), lat_save_image},
    {"Lattica SaveBinary(StringStream)", peer_index("Lattica binary"), lat_save_binary},
};
constexpr size_t kSaverCount = sizeof kSavers / sizeof kSavers[0];

// ---------------------------------------------------------------------------
// Corpus.

struct Doc {
    std::string name;
    std::vector<char> bytes; // content plus a NUL
    size_t size() const { return bytes.size() - 1; }
    const char* data() const { return bytes.data(); }
};

struct Unit {
    std::string set, name;
    std::vector<const Doc*> docs;
    size_t bytes = 0;
    bool bundle = false;
};

// Mutable copies of a unit's documents, refreshed before each in-situ op.
struct Scratch {
    std::vector<char> arena;
    std::vector<const char*> ptrs;
    explicit Scratch(const Unit& u) {
        arena.resize(u.bytes + u.docs.size());
        size_t off = 0;
        for (const Doc* d : u.docs) {
            ptrs.push_back(arena.data() + off);
            off += d->bytes.size();
        }
    }
    void refresh(const Unit& u) {
        for (size_t i = 0; i < u.docs.size(); ++i)
            memcpy(const_cast<char*>(ptrs[i]), u.docs[i]->data(), u.docs[i]->bytes.size());
    }
};

using Clock = std::chrono::steady_clock;
double since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

size_t run_once(const Peer& p, const Unit& u, const char* const* copies) {
    size_t failures = 0;
    for (size_t i = 0; i < u.docs.size(); ++i) {
        void* h = p.parse(copies ? copies[i] : u.docs[i]->data(), u.docs[i]->size());
        if (!h)
            ++failures;
        else if (p.release)
            p.release(h);
    }
    return failures;
}

long minor_faults() {
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_minflt;
}

// Seconds per op, averaged over k ops; only the ops themselves are timed.
// Adds the minor page faults of the k ops (and their untimed copies) to *faults.
double timed_ops(const Peer& p, const Unit& u, Scratch& s, size_t k, size_t* failures,
                 long* faults = nullptr) {
    long f0 = faults ? minor_faults() : 0;
    double total = 0;
    for (size_t i = 0; i < k; ++i) {
        if (p.wants_copy)
            s.refresh(u);
        auto t0 = Clock::now();
        *failures += run_once(p, u, p.wants_copy ? s.ptrs.data() : nullptr);
        total += since(t0);
    }
    if (faults)
        *faults += minor_faults() - f0;
    return total / double(k);
}

// One sample: an untimed op settles the heap, then k timed ops.
double sample(const Peer& p, const Unit& u, Scratch& s, size_t k, size_t* failures, long* faults) {
    timed_ops(p, u, s, 1, failures);
    return timed_ops(p, u, s, k, failures, faults);
}

size_t ops_per_sample(double seconds_per_op, double sample_seconds) {
    double k = std::ceil(sample_seconds / std::max(seconds_per_op, 1e-9));
    return size_t(std::clamp(k, 1.0, 1e6));
}

// Warm up (at least 2 ops and 20 ms), then return the ops per sample.
size_t calibrate(double sample_seconds, const std::function<double()>& op) {
    double total = 0;
    size_t n = 0;
    while (n < 2 || total < 0.02) {
        total += op();
        ++n;
    }
    return ops_per_sample(total / double(n), sample_seconds);
}

struct Stats {
    double median = 0, min = 0, max = 0;
};
Stats stats(std::vector<double> v) { // of rates
    Stats s;
    if (v.empty())
        return s;
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    s.median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    s.min = v.front();
    s.max = v.back();
    return s;
}

struct Options {
    std::string corpus;
    std::vector<std::string> sets{"large", "small", "synth"};
    int reps = 15;
    double sample_seconds = 0.03;
    bool steady_malloc = true;
    std::string tsv;
    bool save = true;
    std::vector<std::string> peers;    // empty: every row
    std::vector<std::string> measures; // --measure: empty, every measurement
    std::string xpath_file;            // --xpath: the document of the XPath queries
    std::string rss_child;             // --rss-child PEER: this process is measure_rss's child
};

std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> out;
    size_t b = 0;
    for (size_t e; (e = s.find(sep, b)) != std::string::npos; b = e + 1)
        out.push_back(s.substr(b, e - b));
    out.push_back(s.substr(b));
    return out;
}

bool read_file(const fs::path& p, std::vector<char>& out) {
    std::ifstream in(p, std::ios::binary);
    if (!in)
        return false;
    in.seekg(0, std::ios::end);
    std::streamoff n = in.tellg();
    in.seekg(0);
    out.resize(size_t(n) + 1);
    in.read(out.data(), n);
    out[size_t(n)] = 0;
    return bool(in);
}

std::string cpuinfo(const char* key) {
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, strlen(key), key) == 0) {
            size_t c = line.find(':');
            if (c != std::string::npos)
                return line.substr(c + 2);
        }
    }
    return "?";
}

std::string short_name(const std::string& file) {
    std::string s = file;
    if (s.size() > 4 && s.compare(s.size() - 4, 4, ".xml") == 0)
        s.resize(s.size() - 4);
    return s;
}

// ---------------------------------------------------------------------------
// Measurements.  Each one fills its part of a Run; the reports below read them.

struct Mem {
    long long retained = 0, peak_sum = 0, arena = 0, leaked = 0;
};

// One peer's resident growth over the documents of one set, from a child process.
struct Rss {
    bool ran = false; // a child was started (the peer is measured and the set has inputs)
    bool ok = false;  // it answered
    long long before = 0, after = 0;           // resident bytes around the loads
    long long huge_before = 0, huge_after = 0; // of them in transparent huge pages
    size_t files = 0, failed = 0;              // inputs sent; loads that failed
    size_t text_bytes = 0, input_bytes = 0;    // input: the images for Lattica binary
};

// The XPath queries on one document: [query][engine], engine 0 Lattica, 1 pugixml.
struct XPathRun {
    std::string name, problem;
    size_t bytes = 0;
    std::vector<std::array<std::vector<double>, 2>> sec; // seconds per query, one per rep
    std::vector<std::array<size_t, 2>> nodes;            // SIZE_MAX: the engine failed
};

struct Run {
    Options opt;
    FILE* tsv = nullptr;
    std::vector<std::unique_ptr<Doc>> docs;
    std::vector<Unit> units;
    std::vector<std::string> set_order;    // the sets in the order of their first unit
    std::vector<std::vector<bool>> usable; // [u][p]: the peer parses every document of the unit
    // sec[u][p] = seconds per op, one entry per rep
    std::vector<std::vector<std::vector<double>>> sec;
    std::vector<std::vector<double>> faults_per_op;
    std::vector<std::vector<Mem>> mem;
    std::unordered_map<std::string, std::vector<Rss>> rss;  // [set][p]
    std::vector<std::vector<std::vector<double>>> save_sec; // [u][s], one entry per rep
    std::vector<std::vector<size_t>> save_bytes;
    // [u], per rep: seconds per op of [text load, text release, binary load, binary release]
    std::vector<std::vector<std::array<double, 4>>> split_sec;
    XPathRun xpath;
};

// 1. Check: every peer parses every document; element counts agree.
void measure_check(Run& run) {
    const std::vector<Unit>& units = run.units;
    run.usable.assign(units.size(), std::vector<bool>(kPeerCount, true));
    for (auto& row : run.usable)
        for (size_t p = 0; p < kPeerCount; ++p)
            row[p] = g_enabled[p];
    printf("## check (elements per unit; failures)\n\n");
    g_checking = true;
    for (size_t u = 0; u < units.size(); ++u) {
        const Unit& unit = units[u];
        Scratch scratch(unit);
        std::string line = "- " + unit.set + "/" + unit.name + ":";
        std::string bad;
        size_t reference = SIZE_MAX;
        for (size_t p = 0; p < kPeerCount; ++p) {
            const Peer& peer = kPeers[p];
            if (peer.kind == Peer::kBaseline || !g_enabled[p])
                continue;
            if (peer.wants_copy)
                scratch.refresh(unit);
            long long errors0 = g_libxml2_errors;
            g_lattica_error.clear();
            size_t failed = 0, elements = 0;
            for (size_t i = 0; i < unit.docs.size(); ++i) {
                const Doc* d = unit.docs[i];
                void* h = peer.parse(peer.wants_copy ? scratch.ptrs[i] : d->data(), d->size());
                if (!h) {
                    ++failed;
                    if (failed <= 3)
                        bad += " " + std::string(peer.name) + " fails on " + d->name +
                               (g_lattica_error.empty() ? "" : " (" + g_lattica_error + ")") + ";";
                    g_lattica_error.clear();
                    continue;
                }
                if (peer.elements)
                    elements += peer.elements(h);
                if (peer.release)
                    peer.release(h);
            }
            if (failed)
                run.usable[u][p] = false;
            if (peer.elements && !failed) {
                if (reference == SIZE_MAX)
                    reference = elements;
                if (elements != reference)
                    bad += " " + std::string(peer.name) + " elements differ;";
            }
            line += " " + std::string(peer.name) + " " +
                    (failed ? "FAILED " + std::to_string(failed) : std::to_string(elements));
            if (g_libxml2_errors != errors0 && std::string(peer.name) == "libxml2")
                line +=
                    " (" + std::to_string(g_libxml2_errors - errors0) + " libxml2 errors/warnings)";
        }
        printf("%s%s\n", line.c_str(), bad.empty() ? "" : ("  PROBLEM:" + bad).c_str());
    }
    g_checking = false;
    printf("\n");
    fflush(stdout);
}

// 2. Parse throughput.  Repetitions are the outer loop, so that every
// unit is sampled in every time window of the run.
void measure_parse(Run& run) {
    const std::vector<Unit>& units = run.units;
    const Options& opt = run.opt;
    run.sec.assign(units.size(), std::vector<std::vector<double>>(kPeerCount));
    run.faults_per_op.assign(units.size(), std::vector<double>(kPeerCount, 0));
    std::vector<std::unique_ptr<Scratch>> scratch;
    std::vector<std::vector<size_t>> k(units.size(), std::vector<size_t>(kPeerCount, 0));
    std::vector<std::vector<long>> faults(units.size(), std::vector<long>(kPeerCount, 0));
    size_t failures = 0;
    for (size_t u = 0; u < units.size(); ++u) {
        scratch.push_back(std::make_unique<Scratch>(units[u]));
        for (size_t p = 0; p < kPeerCount; ++p) {
            if (!run.usable[u][p])
                continue;
            k[u][p] = calibrate(opt.sample_seconds, [&] {
                return timed_ops(kPeers[p], units[u], *scratch[u], 1, &failures);
            });
        }
    }
    for (int r = 0; r < opt.reps; ++r) {
        for (size_t u = 0; u < units.size(); ++u)
            for (size_t i = 0; i < kPeerCount; ++i) {
                size_t p = (i + size_t(r)) % kPeerCount;
                if (!run.usable[u][p])
                    continue;
                run.sec[u][p].push_back(
                    sample(kPeers[p], units[u], *scratch[u], k[u][p], &failures, &faults[u][p]));
            }
        fprintf(stderr, "parse rep %d/%d\n", r + 1, opt.reps);
    }
    if (failures)
        printf("PROBLEM: %zu parse failures while timing\n", failures);
    for (size_t u = 0; u < units.size(); ++u)
        for (size_t p = 0; p < kPeerCount; ++p) {
            if (k[u][p])
                run.faults_per_op[u][p] = double(faults[u][p]) / double(k[u][p] * size_t(opt.reps));
            if (run.tsv) {
                fprintf(run.tsv, "parse\t%s\t%s\t%s\t%zu\t%zu\t%zu\t%.1f", units[u].set.c_str(),
                        units[u].name.c_str(), kPeers[p].name, units[u].bytes, units[u].docs.size(),
                        k[u][p], run.faults_per_op[u][p]);
                for (double t : run.sec[u][p])
                    fprintf(run.tsv, "\t%.9f", t);
                fprintf(run.tsv, "\n");
            }
        }
}

// 3. Memory (one untimed parse per document and peer).
void measure_memory(Run& run) {
    const std::vector<Unit>& units = run.units;
    run.mem.assign(units.size(), std::vector<Mem>(kPeerCount));
    for (size_t u = 0; u < units.size(); ++u) {
        const Unit& unit = units[u];
        Scratch scratch(unit);
        for (size_t p = 0; p < kPeerCount; ++p) {
            const Peer& peer = kPeers[p];
            if (peer.kind == Peer::kBaseline || !run.usable[u][p])
                continue;
            if (peer.wants_copy)
                scratch.refresh(unit);
            Mem& m = run.mem[u][p];
            for (size_t i = 0; i < unit.docs.size(); ++i) {
                const Doc* d = unit.docs[i];
                long long arena0 = heap::arena_bytes();
                // Lattica's small blocks come from its own pools (slabs reused, not from
                // operator new): their bytes in use are added to what the hook counts.
                const long long pooled0 = lattica::memory::ThreadBytesInUse();
                lattica::memory::ResetThreadPeak();
                heap::live = heap::peak = 0;
                heap::counting = true;
                void* h = peer.parse(peer.wants_copy ? scratch.ptrs[i] : d->data(), d->size());
                heap::counting = false;
                long long after = heap::live, peak = heap::peak;
                long long arena1 = heap::arena_bytes();
                const long long pooled1 = lattica::memory::ThreadBytesInUse();
                if (is_lattica(peer)) {
                    after += pooled1 - pooled0;
                    // Both peaks summed: an upper bound of the joint peak.
                    peak += lattica::memory::ThreadPeakBytesInUse() - pooled0;
                }
                heap::counting = true;
                if (h && peer.release)
                    peer.release(h);
                heap::counting = false;
                if (is_lattica(peer))
                    heap::live += lattica::memory::ThreadBytesInUse() - pooled0;
                m.retained += after;
                m.peak_sum += peak;
                m.arena += arena1 - arena0;
                m.leaked += heap::live;
            }
            if (run.tsv)
                fprintf(run.tsv, "memory\t%s\t%s\t%s\t%zu\t%lld\t%lld\t%lld\t%lld\n",
                        unit.set.c_str(), unit.name.c_str(), peer.name, unit.bytes, m.retained,
                        m.peak_sum, m.arena, m.leaked);
        }
    }
}

// 3b. Resident memory: for each set and peer of kRssPeers, this program runs again as a child
// (--rss-child PEER, same --malloc and hooks) that gets the set's inputs on its stdin: the
// texts, or for Lattica binary the images made here (made in the child, the text DOMs would
// leave freed memory resident, in glibc's heap and in Lattica's pools, for the binary loads to
// reuse unseen). The child samples its resident set once the inputs are in memory, then loads
// every document and keeps them all, and samples again.
const char* const kRssPeers[] = {"pugixml", "tinyxml2", "libxml2", "Lattica", "Lattica binary"};
const size_t kBinary = peer_index("Lattica binary");

std::vector<size_t> rss_peers() {
    std::vector<size_t> ps;
    for (const char* name : kRssPeers)
        if (g_enabled[peer_index(name)])
            ps.push_back(peer_index(name));
    return ps;
}

// The units of a set that every measured peer reads: all children load the same documents.
std::vector<size_t> rss_units(const Run& run, const std::string& set) {
    std::vector<size_t> us;
    const std::vector<size_t> ps = rss_peers();
    for (size_t u = 0; u < run.units.size(); ++u)
        if (run.units[u].set == set &&
            std::all_of(ps.begin(), ps.end(), [&](size_t p) { return run.usable[u][p]; }))
            us.push_back(u);
    return us;
}

bool write_all(int fd, const void* data, size_t n) {
    const char* p = static_cast<const char*>(data);
    while (n) {
        const ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w;
        n -= size_t(w);
    }
    return true;
}
bool read_all(int fd, void* data, size_t n) {
    char* p = static_cast<char*>(data);
    while (n) {
        const ssize_t r = read(fd, p, n);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        p += r;
        n -= size_t(r);
    }
    return true;
}

// A /proc file's text in buf, read without allocating; false when it cannot be read.
bool read_proc(const char* path, char* buf, size_t size) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    size_t used = 0;
    for (ssize_t r; used + 1 < size && (r = read(fd, buf + used, size - 1 - used)) > 0;)
        used += size_t(r);
    close(fd);
    buf[used] = 0;
    return used > 0;
}
// The value of a "Key:   N kB" line, in bytes; -1 when there is none.
long long proc_field(const char* text, const char* key) {
    const size_t n = strlen(key);
    for (const char* line = text; line && *line;
         line = strchr(line, '\n'), line = line ? line + 1 : line)
        if (strncmp(line, key, n) == 0)
            return atoll(line + n) * 1024;
    return -1;
}

struct Resident {
    long long rss = -1, huge = 0;
};
// Rss and AnonHugePages of /proc/self/smaps_rollup (summed from the page tables: exact), else
// VmRSS of /proc/self/status (the kernel's running counters).
Resident resident_now() {
    char buf[8192];
    Resident r;
    if (read_proc("/proc/self/smaps_rollup", buf, sizeof buf)) {
        r.rss = proc_field(buf, "Rss:");
        r.huge = std::max(0LL, proc_field(buf, "AnonHugePages:"));
    }
    if (r.rss < 0 && read_proc("/proc/self/status", buf, sizeof buf))
        r.rss = proc_field(buf, "VmRSS:");
    return r;
}

// The child (--rss-child PEER). Its stdin: the number of inputs, then each input's size and
// bytes (8-byte counts). The baseline is taken with the inputs in memory, after the peer's
// one-time set-up (a tiny document loaded and released) and malloc_trim, so no freed memory is
// reused unseen. Growth is of the whole resident set: heap pages glibc takes beyond the blocks,
// Lattica's slabs and any 2 MiB huge page they fault in all count. It prints
// "before after huge_before huge_after failed".
int rss_child(const Options& opt) {
    const size_t p = peer_index(opt.rss_child.c_str());
    if (kPeers[p].kind != Peer::kDom || kPeers[p].wants_copy) {
        fprintf(stderr, "peers: no resident measurement for %s\n", kPeers[p].name);
        return 2;
    }
    void* (*const load)(const char*, size_t) = p == kBinary ? lat_parse_image : kPeers[p].parse;
    uint64_t count = 0;
    bool ok = read_all(0, &count, sizeof count);
    std::vector<std::vector<char>> inputs(ok ? count : 0);
    for (std::vector<char>& in : inputs) {
        uint64_t n = 0;
        ok = ok && read_all(0, &n, sizeof n);
        in.assign(ok ? n + 1 : 1, 0); // with a NUL after the input, as the corpus documents
        ok = ok && read_all(0, in.data(), n);
    }
    if (!ok) {
        fprintf(stderr, "peers: %s: the inputs did not come\n", kPeers[p].name);
        return 1;
    }
    std::vector<void*> docs;
    docs.reserve(inputs.size());
    static const char kTiny[] = "<w a=\"1\">t<!--c--></w>";
    void* tiny = p == kBinary ? lat_parse_image(g_empty_image.data(), g_empty_image.size())
                              : load(kTiny, sizeof kTiny - 1);
    if (tiny)
        kPeers[p].release(tiny);
    malloc_trim(0);

    const Resident before = resident_now();
    size_t failed = 0;
    for (const std::vector<char>& in : inputs) {
        if (void* h = load(in.data(), in.size() - 1))
            docs.push_back(h);
        else
            ++failed;
    }
    const Resident after = resident_now();
    printf("%lld %lld %lld %lld %zu\n", before.rss, after.rss, before.huge, after.huge, failed);
    fflush(stdout);
    for (void* h : docs)
        kPeers[p].release(h);
    return before.rss < 0 || after.rss < 0 ? 1 : 0;
}

// Runs one child with the inputs on its stdin; false when it fails or answers nothing.
bool run_rss_child(const Run& run, size_t p, const std::vector<std::string_view>& inputs, Rss& r) {
    std::vector<std::string> args = {"lattica_peers", "--rss-child", kPeers[p].name, "--malloc",
                                     run.opt.steady_malloc ? "steady" : "default"};
    if (!g_hooks)
        args.emplace_back("--no-hooks");
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    int to[2], from[2];
    if (pipe2(to, O_CLOEXEC) != 0)
        return false;
    if (pipe2(from, O_CLOEXEC) != 0) {
        close(to[0]);
        close(to[1]);
        return false;
    }
    fflush(stdout);
    fflush(stderr);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(to[0], 0);
        dup2(from[1], 1);
        execv("/proc/self/exe", argv.data());
        _exit(127);
    }
    close(to[0]);
    close(from[1]);
    const uint64_t count = inputs.size();
    bool sent = pid > 0 && write_all(to[1], &count, sizeof count);
    for (std::string_view in : inputs) {
        const uint64_t n = in.size();
        sent = sent && write_all(to[1], &n, sizeof n) && write_all(to[1], in.data(), n);
    }
    close(to[1]);
    std::string answer;
    char buf[256];
    for (ssize_t got; (got = read(from[0], buf, sizeof buf)) > 0;)
        answer.append(buf, size_t(got));
    close(from[0]);
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0 || !sent)
        return false;
    return sscanf(answer.c_str(), "%lld %lld %lld %lld %zu", &r.before, &r.after, &r.huge_before,
                  &r.huge_after, &r.failed) == 5;
}

void measure_rss(Run& run) {
    run.rss.clear();
    // A child that ends early must not end this process through SIGPIPE.
    auto* const previous = signal(SIGPIPE, SIG_IGN);
    for (const std::string& set : run.set_order) {
        std::vector<Rss>& row = run.rss[set];
        row.assign(kPeerCount, Rss{});
        const std::vector<size_t> us = rss_units(run, set);
        for (size_t p : rss_peers()) {
            Rss& r = row[p];
            std::vector<std::string_view> inputs;
            for (size_t u : us)
                for (const Doc* d : run.units[u].docs) {
                    if (p != kBinary) {
                        inputs.emplace_back(d->data(), d->size());
                    } else if (auto it = g_images.find(d->data()); it != g_images.end()) {
                        inputs.emplace_back(it->second);
                    } else {
                        continue;
                    }
                    r.text_bytes += d->size();
                    r.input_bytes += inputs.back().size();
                }
            r.files = inputs.size();
            if (inputs.empty())
                continue;
            r.ran = true;
            r.ok = run_rss_child(run, p, inputs, r);
            if (run.tsv && r.ok)
                fprintf(run.tsv, "rss\t%s\t%s\t%zu\t%zu\t%zu\t%lld\t%lld\t%lld\t%lld\t%zu\n",
                        set.c_str(), kPeers[p].name, r.files, r.text_bytes, r.input_bytes, r.before,
                        r.after, r.huge_before, r.huge_after, r.failed);
        }
        fprintf(stderr, "rss %s\n", set.c_str());
    }
    signal(SIGPIPE, previous);
}

// 4. Serialising (files timed one by one only), reps outermost as above.
// One DOM per unit and parsing peer, shared by the savers of that peer.
void measure_save(Run& run) {
    const std::vector<Unit>& units = run.units;
    const Options& opt = run.opt;
    run.save_sec.assign(units.size(), std::vector<std::vector<double>>(kSaverCount));
    run.save_bytes.assign(units.size(), std::vector<size_t>(kSaverCount, 0));
    if (!opt.save)
        return;
    auto& save_sec = run.save_sec;
    auto& save_bytes = run.save_bytes;
    std::vector<std::vector<void*>> dom(units.size(), std::vector<void*>(kPeerCount, nullptr));
    std::vector<std::vector<size_t>> k(units.size(), std::vector<size_t>(kSaverCount, 0));
    for (size_t u = 0; u < units.size(); ++u) {
        if (units[u].bundle)
            continue;
        const Doc* d = units[u].docs[0];
        for (size_t s = 0; s < kSaverCount; ++s) {
            size_t p = kSavers[s].peer;
            if (!run.usable[u][p])
                continue;
            if (!dom[u][p])
                dom[u][p] = kPeers[p].parse(d->data(), d->size());
            if (!dom[u][p])
                continue;
            void* h = dom[u][p];
            save_bytes[u][s] = kSavers[s].save(h);
            if (!save_bytes[u][s])
                continue;
            k[u][s] = calibrate(opt.sample_seconds, [&] {
                auto t0 = Clock::now();
                g_sink = kSavers[s].save(h);
                return since(t0);
            });
        }
    }
    for (int r = 0; r < opt.reps; ++r) {
        for (size_t u = 0; u < units.size(); ++u)
            for (size_t i = 0; i < kSaverCount; ++i) {
                size_t s = (i + size_t(r)) % kSaverCount;
                if (!k[u][s])
                    continue;
                void* h = dom[u][kSavers[s].peer];
                g_sink = kSavers[s].save(h); // untimed: settles the heap
                double total = 0;
                for (size_t j = 0; j < k[u][s]; ++j) {
                    auto t0 = Clock::now();
                    g_sink = kSavers[s].save(h);
                    total += since(t0);
                }
                save_sec[u][s].push_back(total / double(k[u][s]));
            }
        fprintf(stderr, "save rep %d/%d\n", r + 1, opt.reps);
    }
    for (size_t u = 0; u < units.size(); ++u) {
        for (size_t s = 0; s < kSaverCount && run.tsv; ++s) {
            if (!k[u][s])
                continue;
            fprintf(run.tsv, "save\t%s\t%s\t%s\t%zu\t%zu\t%zu", units[u].set.c_str(),
                    units[u].name.c_str(), kSavers[s].name, units[u].bytes, save_bytes[u][s],
                    k[u][s]);
            for (double t : save_sec[u][s])
                fprintf(run.tsv, "\t%.9f", t);
            fprintf(run.tsv, "\n");
        }
        for (size_t p = 0; p < kPeerCount; ++p)
            if (dom[u][p])
                kPeers[p].release(dom[u][p]);
    }
}

// 5. Lattica's loads with the release timed apart, interleaved as above.
void measure_split(Run& run) {
    const std::vector<Unit>& units = run.units;
    const Options& opt = run.opt;
    const size_t lat_text = peer_index("Lattica"), lat_bin = peer_index("Lattica binary");
    run.split_sec.assign(units.size(), {});
    if (!g_enabled[lat_text] || !g_enabled[lat_bin])
        return;
    auto split_op = [&](const Unit& unit, size_t p, double& load, double& release) {
        for (const Doc* d : unit.docs) {
            auto t0 = Clock::now();
            void* h = kPeers[p].parse(d->data(), d->size());
            auto t1 = Clock::now();
            if (h)
                kPeers[p].release(h);
            load += std::chrono::duration<double>(t1 - t0).count();
            release += since(t1);
        }
    };
    std::vector<size_t> k(units.size(), 0);
    for (size_t u = 0; u < units.size(); ++u) {
        if (!run.usable[u][lat_text] || !run.usable[u][lat_bin])
            continue;
        k[u] = calibrate(opt.sample_seconds, [&] {
            double load = 0, release = 0;
            split_op(units[u], lat_text, load, release);
            return load + release;
        });
    }
    for (int r = 0; r < opt.reps; ++r) {
        for (size_t u = 0; u < units.size(); ++u) {
            if (!k[u])
                continue;
            std::array<double, 4> t{};
            for (size_t i = 0; i < 2; ++i) {
                size_t which = (i + size_t(r)) % 2; // alternate which load goes first
                size_t p = which ? lat_bin : lat_text;
                double dummy = 0, dummy2 = 0;
                split_op(units[u], p, dummy, dummy2); // untimed: settles the heap
                for (size_t j = 0; j < k[u]; ++j)
                    split_op(units[u], p, t[2 * which], t[2 * which + 1]);
            }
            for (double& x : t)
                x /= double(k[u]);
            run.split_sec[u].push_back(t);
        }
        fprintf(stderr, "split rep %d/%d\n", r + 1, opt.reps);
    }
}

// 6. XPath: the same queries through Lattica's XPathQuery and pugixml's xpath_query, each
// compiled once; an op is one evaluation from the document (Select, evaluate_node_set), the
// result freed. Both DOMs are built once from the same text: --xpath FILE, else the first
// document of the synth set. Engines alternate within every repetition, as the peers do.
struct XPathCase {
    const char* name;
    const char* expression;
};
const XPathCase kXPathCases[] = {
    {"descendants", "//record"},
    {"children of descendants", "//record/title"},
    {"attribute test", "//*[@n]"},
    {"attribute value", "//record[@kind='manual']/title"},
    {"position and value", "//record[position() mod 2 = 0][values/@count > 50000]/@id"},
};
constexpr size_t kXPathCaseCount = sizeof kXPathCases / sizeof kXPathCases[0];
const char* const kXPathEngines[2] = {"Lattica", "pugixml"};

void measure_xpath(Run& run) {
    const Options& opt = run.opt;
    XPathRun& x = run.xpath;
    std::vector<char> owned;
    const char* text = nullptr;
    if (!opt.xpath_file.empty()) {
        if (!read_file(opt.xpath_file, owned)) {
            x.problem = "cannot read " + opt.xpath_file;
            return;
        }
        text = owned.data();
        x.bytes = owned.size() - 1;
        x.name = short_name(fs::path(opt.xpath_file).filename().string());
    } else {
        for (const Unit& unit : run.units)
            if (unit.set == "synth" && !unit.docs.empty()) {
                text = unit.docs[0]->data();
                x.bytes = unit.docs[0]->size();
                x.name = "synth/" + short_name(unit.docs[0]->name);
                break;
            }
        if (!text) {
            x.problem = "no document: give --xpath FILE or the synth set";
            return;
        }
    }

    lattica::RefPtr<lattica::IXmlDocument> lat_doc = lattica::NewXmlDocument();
    pugi::xml_document pugi_doc;
    std::vector<std::unique_ptr<lattica::XPathQuery>> lat_query(kXPathCaseCount);
    std::vector<std::unique_ptr<pugi::xpath_query>> pugi_query(kXPathCaseCount);
    try {
        lat_doc->LoadXML(std::string_view(text, x.bytes));
    } catch (const std::exception& e) {
        x.problem = std::string("Lattica cannot load it: ") + e.what();
        return;
    }
    if (!pugi_doc.load_buffer(text, x.bytes)) {
        x.problem = "pugixml cannot load it";
        return;
    }
    for (size_t q = 0; q < kXPathCaseCount; ++q) {
        try {
            lat_query[q] = std::make_unique<lattica::XPathQuery>(kXPathCases[q].expression);
        } catch (const std::exception& e) {
            x.problem += std::string(" Lattica rejects ") + kXPathCases[q].expression + ": " +
                         e.what() + ";";
        }
        try {
            pugi_query[q] = std::make_unique<pugi::xpath_query>(kXPathCases[q].expression);
        } catch (const std::exception& e) {
            x.problem += std::string(" pugixml rejects ") + kXPathCases[q].expression + ": " +
                         e.what() + ";";
        }
    }
    // One evaluation; answers the nodes found, or SIZE_MAX when the engine raised.
    auto op = [&](size_t q, size_t engine) -> size_t {
        try {
            if (engine == 0)
                return lat_query[q]->Select(lat_doc).size();
            return pugi_query[q]->evaluate_node_set(pugi_doc).size();
        } catch (const std::exception& e) {
            note_lattica_error(e.what());
            return SIZE_MAX;
        }
    };

    x.sec.assign(kXPathCaseCount, {});
    x.nodes.assign(kXPathCaseCount, {SIZE_MAX, SIZE_MAX});
    std::vector<std::array<size_t, 2>> k(kXPathCaseCount, {0, 0});
    for (size_t q = 0; q < kXPathCaseCount; ++q) {
        for (size_t e = 0; e < 2; ++e) {
            if (!(e == 0 ? bool(lat_query[q]) : bool(pugi_query[q])))
                continue;
            x.nodes[q][e] = op(q, e);
            if (x.nodes[q][e] == SIZE_MAX)
                continue;
            k[q][e] = calibrate(opt.sample_seconds, [&] {
                auto t0 = Clock::now();
                g_sink = op(q, e);
                return since(t0);
            });
        }
        if (x.nodes[q][0] != x.nodes[q][1])
            x.problem += std::string(" ") + kXPathCases[q].expression + ": Lattica " +
                         (x.nodes[q][0] == SIZE_MAX ? "fails" : std::to_string(x.nodes[q][0])) +
                         " nodes, pugixml " +
                         (x.nodes[q][1] == SIZE_MAX ? "fails" : std::to_string(x.nodes[q][1])) +
                         ";";
    }
    for (int r = 0; r < opt.reps; ++r) {
        for (size_t q = 0; q < kXPathCaseCount; ++q)
            for (size_t i = 0; i < 2; ++i) {
                const size_t e = (i + size_t(r)) % 2;
                if (!k[q][e])
                    continue;
                g_sink = op(q, e); // untimed: settles the heap
                auto t0 = Clock::now();
                for (size_t j = 0; j < k[q][e]; ++j)
                    g_sink = op(q, e);
                x.sec[q][e].push_back(since(t0) / double(k[q][e]));
            }
        fprintf(stderr, "xpath rep %d/%d\n", r + 1, opt.reps);
    }
    for (size_t q = 0; q < kXPathCaseCount && run.tsv; ++q)
        for (size_t e = 0; e < 2; ++e) {
            if (!k[q][e])
                continue;
            fprintf(run.tsv, "xpath\t%s\t%s\t%s\t%zu\t%zu\t%zu", x.name.c_str(),
                    kXPathCases[q].name, kXPathEngines[e], x.bytes, x.nodes[q][e], k[q][e]);
            for (double t : x.sec[q][e])
                fprintf(run.tsv, "\t%.9f", t);
            fprintf(run.tsv, "\n");
        }
}

// A measurement: what it fills in, run once over every unit in table order.
struct Measurement {
    const char* name;
    const char* measures;
    void (*run)(Run& run);
    bool peers; // runs the peers over the sets (after the check, with Lattica's images)
};
const Measurement kMeasurements[] = {
    {"check", "every peer parses every document; element counts agree", measure_check, true},
    {"parse", "seconds per load and release of every peer (and baseline)", measure_parse, true},
    {"memory", "bytes retained by each DOM, its peak and the mallinfo2 delta", measure_memory,
     true},
    {"rss", "resident growth per input byte of each DOM, a fresh process per peer and set",
     measure_rss, true},
    {"save", "seconds per serialisation of each saver's DOM", measure_save, true},
    {"split", "Lattica's text and binary loads with their release timed apart", measure_split,
     true},
    {"xpath", "seconds per XPath query of Lattica and pugixml on one document", measure_xpath,
     false},
};

// Whether --measure asks for the measurement; the check runs with any that runs the peers.
bool selected(const Options& opt, const std::string& name) {
    if (opt.measures.empty() ||
        std::find(opt.measures.begin(), opt.measures.end(), name) != opt.measures.end())
        return true;
    if (name != "check")
        return false;
    for (const Measurement& m : kMeasurements)
        if (m.peers && m.name != name && selected(opt, m.name))
            return true;
    return false;
}

bool peers_selected(const Options& opt) {
    for (const Measurement& m : kMeasurements)
        if (m.peers && selected(opt, m.name))
            return true;
    return false;
}

// ---------------------------------------------------------------------------
// Reports: one table (or one row of a table) per set.

std::vector<double> rates(const std::vector<double>& s, double bytes) {
    std::vector<double> r;
    for (double t : s)
        r.push_back(bytes / t / 1e6);
    return r;
}

// Per rep: the units' bytes over the summed op times (empty when a unit lacks samples).
std::vector<double> set_rates(const Run& run, const std::vector<size_t>& us, size_t p) {
    std::vector<double> r;
    double bytes = 0;
    for (size_t u : us) {
        if (run.sec[u][p].size() != size_t(run.opt.reps))
            return std::vector<double>{};
        bytes += double(run.units[u].bytes);
    }
    for (int rep = 0; rep < run.opt.reps; ++rep) {
        double t = 0;
        for (size_t u : us)
            t += run.sec[u][p][size_t(rep)];
        r.push_back(bytes / t / 1e6);
    }
    return r;
}

// Per rep: output (or input) bytes over the summed save times.
std::vector<double> save_set_rates(const Run& run, const std::vector<size_t>& us, size_t sv,
                                   bool of_text) {
    std::vector<double> r;
    double bytes = 0;
    for (size_t u : us) {
        if (run.save_sec[u][sv].size() != size_t(run.opt.reps))
            return std::vector<double>{};
        bytes += double(of_text ? run.units[u].bytes : run.save_bytes[u][sv]);
    }
    for (int rep = 0; rep < run.opt.reps; ++rep) {
        double t = 0;
        for (size_t u : us)
            t += run.save_sec[u][sv][size_t(rep)];
        r.push_back(bytes / t / 1e6);
    }
    return r;
}

double ratio_of(const std::vector<double>& a, const std::vector<double>& b) {
    if (a.empty() || b.empty())
        return 0.0;
    std::vector<double> r;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        r.push_back(a[i] / b[i]);
    return stats(r).median;
}

std::string cell(double v, const char* format) {
    if (v <= 0)
        return std::string("n/a");
    char buf[32];
    snprintf(buf, sizeof buf, format, v);
    return std::string(buf);
}

// The units of one set.
struct SetUnits {
    std::vector<size_t> us;
    size_t bytes = 0, ndocs = 0;
    bool per_unit = false; // more than one unit: a column per unit
    bool bundle = false;   // one unit of many files
};
SetUnits set_units(const Run& run, const std::string& set) {
    SetUnits s;
    for (size_t u = 0; u < run.units.size(); ++u)
        if (run.units[u].set == set) {
            s.us.push_back(u);
            s.bytes += run.units[u].bytes;
            s.ndocs += run.units[u].docs.size();
        }
    s.per_unit = s.us.size() > 1;
    s.bundle = s.us.size() == 1 && run.units[s.us[0]].bundle;
    return s;
}

void report_parse(const Run& run, const std::string& set) {
    const auto& units = run.units;
    const auto& sec = run.sec;
    const Options& opt = run.opt;
    const SetUnits s = set_units(run, set);
    const auto& us = s.us;
    const size_t bytes = s.bytes, ndocs = s.ndocs;
    const bool per_unit = s.per_unit, bundle = s.bundle;
    printf("## parse: %s, %zu files, %zu bytes (MB/s)\n\n| peer |", set.c_str(), ndocs, bytes);
    if (per_unit)
        for (size_t u : us)
            printf(" %s |", units[u].name.c_str());
    printf(" %smedian | min–max | ×pugixml |%s faults/MB |\n|---|", per_unit ? "all: " : "",
           bundle ? " files/s |" : "");
    if (per_unit)
        for (size_t i = 0; i < us.size(); ++i)
            printf("---:|");
    printf("---:|---:|---:|%s---:|\n", bundle ? "---:|" : "");
    // Aggregate over the set: per rep, all bytes over the summed op times.
    std::vector<std::vector<double>> agg_rates(kPeerCount);
    for (size_t p = 0; p < kPeerCount; ++p) {
        std::vector<double> r;
        bool ok = true;
        for (int rep = 0; rep < opt.reps && ok; ++rep) {
            double t = 0;
            for (size_t u : us) {
                if (sec[u][p].size() != size_t(opt.reps))
                    ok = false;
                else
                    t += sec[u][p][size_t(rep)];
            }
            if (ok)
                r.push_back(double(bytes) / t / 1e6);
        }
        if (ok)
            agg_rates[p] = r;
    }
    std::vector<Stats> agg(kPeerCount);
    std::vector<double> ratio(kPeerCount, 0); // median of per-rep ratios to the reference
    for (size_t p = 0; p < kPeerCount; ++p) {
        agg[p] = stats(agg_rates[p]);
        if (agg_rates[p].empty() || agg_rates[kReference].empty())
            continue;
        std::vector<double> r;
        for (size_t rep = 0; rep < agg_rates[p].size(); ++rep)
            r.push_back(agg_rates[p][rep] / agg_rates[kReference][rep]);
        ratio[p] = stats(r).median;
    }
    for (size_t p = 0; p < kPeerCount; ++p) {
        if (!g_enabled[p])
            continue;
        printf("| %s |", kPeers[p].name);
        if (per_unit)
            for (size_t u : us) {
                if (sec[u][p].empty())
                    printf(" FAIL |");
                else
                    printf(" %.0f |", stats(rates(sec[u][p], double(units[u].bytes))).median);
            }
        if (agg[p].median == 0) {
            printf(" FAIL | | |%s |\n", bundle ? " |" : "");
            continue;
        }
        printf(" %.0f | %.0f–%.0f | %.2f |", agg[p].median, agg[p].min, agg[p].max, ratio[p]);
        if (bundle)
            printf(" %.0f |", agg[p].median * 1e6 / double(bytes) * double(ndocs));
        double faults = 0; // minor page faults per MB of input, over the whole set
        for (size_t u : us)
            faults += run.faults_per_op[u][p];
        printf(" %.0f |\n", faults / (double(bytes) / 1e6));
    }
    printf("\n");
}

void report_memory(const Run& run, const std::string& set) {
    const auto& units = run.units;
    const SetUnits s = set_units(run, set);
    const auto& us = s.us;
    const size_t bytes = s.bytes;
    const bool per_unit = s.per_unit;
    printf("## memory: %s (bytes allocated per input byte)\n\n| peer | hook |", set.c_str());
    if (per_unit)
        for (size_t u : us)
            printf(" %s |", units[u].name.c_str());
    printf(" %sretained | peak | mallinfo2 Δ |\n|---|---|", per_unit ? "all: " : "");
    if (per_unit)
        for (size_t i = 0; i < us.size(); ++i)
            printf("---:|");
    printf("---:|---:|---:|\n");
    for (size_t p = 0; p < kPeerCount; ++p) {
        const Peer& peer = kPeers[p];
        if (peer.kind == Peer::kBaseline || !g_enabled[p])
            continue;
        printf("| %s | %s |", peer.name, peer.memory_method);
        Mem total;
        long long leaked = 0;
        bool all_usable = true;
        for (size_t u : us) {
            const Mem& m = run.mem[u][p];
            all_usable = all_usable && run.usable[u][p];
            if (per_unit) {
                if (run.usable[u][p])
                    printf(" %.2f |", double(m.retained) / double(units[u].bytes));
                else
                    printf(" FAIL |");
            }
            total.retained += m.retained;
            total.peak_sum += m.peak_sum;
            total.arena += m.arena;
            leaked += m.leaked;
        }
        if (!all_usable) {
            printf(" FAIL | | |\n");
            continue;
        }
        printf(" %.2f | %.2f | %.2f |", double(total.retained) / double(bytes),
               double(total.peak_sum) / double(bytes), double(total.arena) / double(bytes));
        if (leaked)
            printf(" (%lld bytes not freed)", leaked);
        printf("\n");
    }
    printf("\n");
}

// A ratio or figure of the targets and resident tables; "–" where nothing was measured.
std::string figure(double v, const char* format) {
    if (!(v > 0) || !std::isfinite(v))
        return "–";
    char buf[32];
    snprintf(buf, sizeof buf, format, v);
    return buf;
}

// Resident growth per input byte (of text, for every peer), or 0 when not measured.
double rss_per_byte(const Rss& r) {
    return r.ok && r.text_bytes ? double(r.after - r.before) / double(r.text_bytes) : 0.0;
}

void report_rss(const Run& run, const std::string& set) {
    auto it = run.rss.find(set);
    if (it == run.rss.end())
        return;
    const std::vector<Rss>& row = it->second;
    const std::vector<size_t> us = rss_units(run, set);
    size_t in_set = 0;
    for (const Unit& unit : run.units)
        if (unit.set == set)
            in_set += unit.docs.size();
    const bool allocated = !run.mem.empty();
    printf("## memory: %s (resident growth per input byte, fresh process per peer)\n\n"
           "%zu of %zu files (those every peer here reads); per byte of text, for Lattica binary "
           "too (its input is the image); huge pages: the part of the growth in transparent huge "
           "pages; allocated: retained/in as the allocated-bytes table counts it, on the same "
           "files.\n\n"
           "| peer | growth MB | per input byte | huge pages | ×pugixml | allocated | "
           "resident/allocated |\n|---|---:|---:|---:|---:|---:|---:|\n",
           set.c_str(), row[kReference].files, in_set);
    const double reference = rss_per_byte(row[kReference]);
    for (size_t p : rss_peers()) {
        const Rss& r = row[p];
        if (!r.ran)
            continue;
        if (!r.ok) {
            printf("| %s | FAIL | | | | | |\n", kPeers[p].name);
            continue;
        }
        long long retained = 0;
        for (size_t u : us)
            retained += allocated ? run.mem[u][p].retained : 0;
        const double per_byte = rss_per_byte(r), text = double(r.text_bytes);
        printf(
            "| %s%s | %.1f | %.2f | %.2f | %s | %s | %s |\n", kPeers[p].name,
            r.failed ? (" (" + std::to_string(r.failed) + " loads failed)").c_str() : "",
            double(r.after - r.before) / 1e6, per_byte, double(r.huge_after - r.huge_before) / text,
            figure(reference > 0 ? per_byte / reference : 0, "%.2f").c_str(),
            figure(double(retained) / text, "%.2f").c_str(),
            figure(retained ? double(r.after - r.before) / double(retained) : 0, "%.2f").c_str());
    }
    if (row[kBinary].ok)
        printf("\nLattica binary's input: %zu bytes of images for %zu bytes of text.\n",
               row[kBinary].input_bytes, row[kBinary].text_bytes);
    printf("\n");
}

void report_save(const Run& run, const std::string& set) {
    const auto& units = run.units;
    const auto& save_sec = run.save_sec;
    const auto& save_bytes = run.save_bytes;
    const Options& opt = run.opt;
    std::vector<size_t> us;
    for (size_t u = 0; u < units.size(); ++u)
        if (units[u].set == set && !units[u].bundle)
            us.push_back(u);
    if (us.empty())
        return;
    bool per_unit = us.size() > 1;
    printf("## serialise: %s (MB/s of output; out/in = output bytes / input bytes)\n\n| saver |",
           set.c_str());
    if (per_unit)
        for (size_t u : us)
            printf(" %s |", units[u].name.c_str());
    printf(" %smedian | min–max | ×pugixml | out/in |\n|---|", per_unit ? "all: " : "");
    if (per_unit)
        for (size_t i = 0; i < us.size(); ++i)
            printf("---:|");
    printf("---:|---:|---:|---:|\n");
    std::vector<std::vector<double>> save_rates(
        kSaverCount); // per rep, all output over summed times
    for (size_t s = 0; s < kSaverCount; ++s) {
        if (!g_enabled[kSavers[s].peer])
            continue;
        printf("| %s |", kSavers[s].name);
        double out = 0, in = 0;
        bool ok = true;
        for (size_t u : us) {
            if (save_sec[u][s].size() != size_t(opt.reps)) {
                if (per_unit)
                    printf(" FAIL |");
                ok = false;
                continue;
            }
            if (per_unit)
                printf(" %.0f |", stats(rates(save_sec[u][s], double(save_bytes[u][s]))).median);
            out += double(save_bytes[u][s]);
            in += double(units[u].bytes);
        }
        if (!ok) {
            printf(" FAIL | | | |\n");
            continue;
        }
        std::vector<double>& r = save_rates[s];
        for (int rep = 0; rep < opt.reps; ++rep) {
            double t = 0;
            for (size_t u : us)
                t += save_sec[u][s][size_t(rep)];
            r.push_back(out / t / 1e6);
        }
        Stats st = stats(r);
        std::vector<double> ratio; // to the first saver (pugixml, default format), paired per rep
        for (size_t rep = 0; rep < r.size() && rep < save_rates[0].size(); ++rep)
            ratio.push_back(r[rep] / save_rates[0][rep]);
        printf(" %.0f | %.0f–%.0f | %.2f | %.2f |\n", st.median, st.min, st.max,
               stats(ratio).median, out / in);
    }
    printf("\n");
}

// Lattica's summary: ratios within one repetition, medians over the repetitions.
void head_summary_loads(const Run&) {
    printf("## Lattica summary (ratios: medians of per-repetition ratios)\n\n"
           "Over the units Lattica's text load reads (files: units used / units in the set).\n\n"
           "| set | files | text MB/s | ×pugixml | ×tinyxml2 | own NT ×text | binary MB/s (of "
           "text) "
           "| binary ×text | retained/in | tinyxml2 retained/in | ×tinyxml2 | image/text |\n"
           "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
}

void row_summary_loads(const Run& run, const std::string& set) {
    const auto& units = run.units;
    const size_t lat = peer_index("Lattica"), own = peer_index("Lattica own NT"),
                 bin = peer_index("Lattica binary"), pugi = kReference,
                 tx2 = peer_index("tinyxml2");
    std::vector<size_t> us;
    size_t in_set = 0;
    for (size_t u = 0; u < units.size(); ++u)
        if (units[u].set == set) {
            ++in_set;
            if (run.usable[u][lat])
                us.push_back(u);
        }
    if (us.empty()) {
        printf("| %s | 0 of %zu | | | | | | | | | | |\n", set.c_str(), in_set);
        return;
    }
    auto text = set_rates(run, us, lat);
    long long retained = 0, retained_tx2 = 0;
    size_t bytes = 0, image = 0, text_with_image = 0;
    for (size_t u : us) {
        retained += run.mem[u][lat].retained;
        retained_tx2 += run.mem[u][tx2].retained;
        bytes += units[u].bytes;
        for (const Doc* d : units[u].docs) {
            auto it = g_images.find(d->data());
            if (it == g_images.end())
                continue;
            image += it->second.size();
            text_with_image += d->size();
        }
    }
    bool lat_mem = true, tx2_mem = true;
    for (size_t u : us) {
        lat_mem = lat_mem && run.usable[u][lat];
        tx2_mem = tx2_mem && run.usable[u][tx2];
    }
    double in = double(bytes);
    printf("| %s | %zu of %zu | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n", set.c_str(),
           us.size(), in_set, cell(stats(text).median, "%.0f").c_str(),
           cell(ratio_of(text, set_rates(run, us, pugi)), "%.2f").c_str(),
           cell(ratio_of(text, set_rates(run, us, tx2)), "%.2f").c_str(),
           cell(ratio_of(set_rates(run, us, own), text), "%.2f").c_str(),
           cell(stats(set_rates(run, us, bin)).median, "%.0f").c_str(),
           cell(ratio_of(set_rates(run, us, bin), text), "%.2f").c_str(),
           cell(lat_mem ? double(retained) / in : 0, "%.2f").c_str(),
           cell(tx2_mem ? double(retained_tx2) / in : 0, "%.2f").c_str(),
           cell(lat_mem && tx2_mem ? double(retained) / double(retained_tx2) : 0, "%.2f").c_str(),
           cell(text_with_image ? double(image) / double(text_with_image) : 0, "%.3f").c_str());
}

void head_summary_saves(const Run&) {
    printf("| set | GetXml MB/s | GetXml ×pugixml save | GetBinaryImage MB/s (image) "
           "| (of text) | SaveBinary(StringStream) MB/s (image) | (of text) |\n"
           "|---|---:|---:|---:|---:|---:|---:|\n");
}

size_t saver_index(const char* name) {
    size_t i = 0;
    while (strcmp(kSavers[i].name, name) != 0)
        ++i;
    return i;
}

void row_summary_saves(const Run& run, const std::string& set) {
    const auto& units = run.units;
    const size_t lat = peer_index("Lattica");
    const size_t xml = saver_index("Lattica GetXml"), img = saver_index("Lattica GetBinaryImage"),
                 stm = saver_index("Lattica SaveBinary(StringStream)");
    std::vector<size_t> us;
    for (size_t u = 0; u < units.size(); ++u)
        if (units[u].set == set && !units[u].bundle && run.usable[u][lat])
            us.push_back(u);
    if (us.empty())
        return;
    auto save_rates = [&](size_t sv, bool of_text) { return save_set_rates(run, us, sv, of_text); };
    printf("| %s | %s | %s | %s | %s | %s | %s |\n", set.c_str(),
           cell(stats(save_rates(xml, false)).median, "%.0f").c_str(),
           cell(ratio_of(save_rates(xml, false), save_rates(0, false)), "%.2f").c_str(),
           cell(stats(save_rates(img, false)).median, "%.0f").c_str(),
           cell(stats(save_rates(img, true)).median, "%.0f").c_str(),
           cell(stats(save_rates(stm, false)).median, "%.0f").c_str(),
           cell(stats(save_rates(stm, true)).median, "%.0f").c_str());
}

void head_split(const Run&) {
    printf("Loads with the release timed apart (MB/s of text; ratios per repetition):\n\n"
           "| set | text load | text release | binary load | binary release "
           "| binary ×text, loads only | binary ×text, load + release |\n"
           "|---|---:|---:|---:|---:|---:|---:|\n");
}

// Per rep, the split times of a set's units summed: [text load, text release, binary load,
// binary release]; empty when no unit has them.
std::vector<std::array<double, 4>> split_sums(const Run& run, const std::string& set,
                                              double* bytes = nullptr) {
    std::vector<size_t> us;
    double in = 0;
    for (size_t u = 0; u < run.units.size(); ++u)
        if (run.units[u].set == set && !run.split_sec.empty() &&
            run.split_sec[u].size() == size_t(run.opt.reps)) {
            us.push_back(u);
            in += double(run.units[u].bytes);
        }
    if (bytes)
        *bytes = in;
    std::vector<std::array<double, 4>> sums;
    for (int rep = 0; rep < run.opt.reps && !us.empty(); ++rep) {
        std::array<double, 4> t{};
        for (size_t u : us)
            for (size_t i = 0; i < 4; ++i)
                t[i] += run.split_sec[u][size_t(rep)][i];
        sums.push_back(t);
    }
    return sums;
}

void row_split(const Run& run, const std::string& set) {
    double bytes = 0;
    const std::vector<std::array<double, 4>> sums = split_sums(run, set, &bytes);
    if (sums.empty())
        return;
    std::vector<std::vector<double>> rate(4);
    std::vector<double> loads, both;
    for (const std::array<double, 4>& t : sums) {
        for (size_t i = 0; i < 4; ++i)
            rate[i].push_back(bytes / t[i] / 1e6);
        loads.push_back(t[0] / t[2]);
        both.push_back((t[0] + t[1]) / (t[2] + t[3]));
    }
    printf("| %s | %.0f | %.0f | %.0f | %.0f | %.2f | %.2f |\n", set.c_str(), stats(rate[0]).median,
           stats(rate[1]).median, stats(rate[2]).median, stats(rate[3]).median, stats(loads).median,
           stats(both).median);
}

void tail_blank(const Run&) {
    printf("\n");
}

void tail_split(const Run&) {
    printf("\n");
    if (!g_lattica_error.empty())
        printf("Lattica: first error seen: %s\n\n", g_lattica_error.c_str());
}

// The targets: Lattica's ratios of this run, one row per set, from the measurements that ran.
void head_targets(const Run&) {
    printf("## targets (Lattica, from the figures above; – where a measurement did not run)\n\n"
           "Speeds (above 1 is faster): text load + release ×pugixml (parse, the files Lattica "
           "reads), binary load + release ×text (split), the savers ×pugixml's indented save on "
           "the same documents, pugixml's time over Lattica's (save). Lower is better: resident "
           "growth per input byte (rss) and the text release's time over the text load's "
           "(split).\n\n"
           "| set | text ×pugixml | binary ×text | GetXml ×pugixml save | GetBinaryImage ×pugixml "
           "save | resident/in Lattica | resident/in pugixml | resident ×pugixml | release/load |\n"
           "|---|---:|---:|---:|---:|---:|---:|---:|---:|\n");
}

void row_targets(const Run& run, const std::string& set) {
    const size_t lat = peer_index("Lattica");
    std::vector<size_t> us, saved;
    for (size_t u = 0; u < run.units.size(); ++u)
        if (run.units[u].set == set && run.usable[u][lat]) {
            us.push_back(u);
            if (!run.units[u].bundle)
                saved.push_back(u);
        }
    double text = 0;
    if (!run.sec.empty() && !us.empty())
        text = ratio_of(set_rates(run, us, lat), set_rates(run, us, kReference));
    // Savers: rates of the same input bytes, so the ratio is of times per document.
    auto save_ratio = [&](const char* saver) {
        if (run.save_sec.empty() || saved.empty())
            return 0.0;
        return ratio_of(save_set_rates(run, saved, saver_index(saver), true),
                        save_set_rates(run, saved, 0, true));
    };
    std::vector<double> binary, release;
    for (const std::array<double, 4>& t : split_sums(run, set)) {
        binary.push_back((t[0] + t[1]) / (t[2] + t[3]));
        release.push_back(t[1] / t[0]);
    }
    double lat_rss = 0, pugi_rss = 0;
    if (auto it = run.rss.find(set); it != run.rss.end()) {
        lat_rss = rss_per_byte(it->second[lat]);
        pugi_rss = rss_per_byte(it->second[kReference]);
    }
    printf("| %s | %s | %s | %s | %s | %s | %s | %s | %s |\n", set.c_str(),
           figure(text, "%.2f").c_str(), figure(stats(binary).median, "%.2f").c_str(),
           figure(save_ratio("Lattica GetXml"), "%.2f").c_str(),
           figure(save_ratio("Lattica GetBinaryImage"), "%.2f").c_str(),
           figure(lat_rss, "%.2f").c_str(), figure(pugi_rss, "%.2f").c_str(),
           figure(pugi_rss > 0 ? lat_rss / pugi_rss : 0, "%.2f").c_str(),
           figure(stats(release).median, "%.3f").c_str());
}

void report_xpath(const Run& run) {
    const XPathRun& x = run.xpath;
    printf("## xpath: %s, %zu bytes (ms per query; each compiled once, then Lattica's Select "
           "and pugixml's evaluate_node_set from the document)\n\n",
           x.name.empty() ? "no document" : x.name.c_str(), x.bytes);
    if (!x.problem.empty())
        printf("PROBLEM:%s\n\n", x.problem.c_str());
    if (x.sec.empty())
        return;
    printf("| query | expression | nodes | Lattica ms | min–max | pugixml ms | min–max | "
           "Lattica ×pugixml |\n|---|---|---:|---:|---:|---:|---:|---:|\n");
    auto ms = [](const std::vector<double>& s) {
        if (s.empty())
            return std::string("FAIL | ");
        const Stats st = stats(s);
        char buf[64];
        snprintf(buf, sizeof buf, "%.2f | %.2f–%.2f", st.median * 1e3, st.min * 1e3, st.max * 1e3);
        return std::string(buf);
    };
    for (size_t q = 0; q < kXPathCaseCount; ++q) {
        std::string expression;
        for (const char* c = kXPathCases[q].expression; *c; ++c)
            expression += *c == '|' ? std::string("\\|") : std::string(1, *c);
        const size_t nodes = x.nodes[q][0] == SIZE_MAX ? x.nodes[q][1] : x.nodes[q][0];
        // Speed ratio (pugixml's time over Lattica's), the median of per-repetition ratios.
        std::vector<double> ratio;
        for (size_t r = 0; r < x.sec[q][0].size() && r < x.sec[q][1].size(); ++r)
            ratio.push_back(x.sec[q][1][r] / x.sec[q][0][r]);
        printf("| %s | `%s` | %s | %s | %s | %s |\n", kXPathCases[q].name, expression.c_str(),
               nodes == SIZE_MAX ? "FAIL" : std::to_string(nodes).c_str(), ms(x.sec[q][0]).c_str(),
               ms(x.sec[q][1]).c_str(),
               cell(ratio.empty() ? 0 : stats(ratio).median, "%.2f").c_str());
    }
    printf("\n");
}

bool always(const Run&) {
    return true;
}
bool with_save(const Run& run) {
    return run.opt.save;
}

bool with_peers(const Run& run) {
    return peers_selected(run.opt);
}

// A table (or row) of one set, shown when its measurement (if any) is selected.
struct Table {
    const char* reads; // may be null
    void (*show)(const Run& run, const std::string& set);
};

// A report section: a head, the tables (or rows) of every set in turn, a tail.
struct Report {
    const char* name;
    std::vector<const char*> reads; // the measurements it shows, all of them selected
    bool (*shown)(const Run& run);
    void (*head)(const Run& run); // may be null
    std::vector<Table> per_set;
    void (*tail)(const Run& run); // may be null
};
const Report kReports[] = {
    {"parse and memory",
     {},
     always,
     nullptr,
     {{"parse", report_parse}, {"memory", report_memory}, {"rss", report_rss}},
     nullptr},
    {"serialise", {"save"}, with_save, nullptr, {{nullptr, report_save}}, nullptr},
    {"Lattica loads",
     {"parse", "memory"},
     always,
     head_summary_loads,
     {{nullptr, row_summary_loads}},
     tail_blank},
    {"Lattica saves",
     {"save"},
     with_save,
     head_summary_saves,
     {{nullptr, row_summary_saves}},
     tail_blank},
    {"Lattica release apart", {"split"}, always, head_split, {{nullptr, row_split}}, tail_split},
    {"XPath", {"xpath"}, always, report_xpath, {}, nullptr},
    {"targets", {}, with_peers, head_targets, {{nullptr, row_targets}}, tail_blank},
};

// ---------------------------------------------------------------------------
// Set-up.

void usage(FILE* out) {
    fprintf(
        out,
        "usage: lattica_peers CORPUS_DIR [--reps N] [--sample-ms MS] [--sets a,b] [--peers a,b]\n"
        "                     [--malloc steady|default] [--tsv FILE] [--no-save] [--no-hooks]\n"
        "                     [--measure a,b] [--xpath FILE]\n"
        "Every subfolder of CORPUS_DIR is a set. Measurements (--measure; default all):\n");
    for (const Measurement& m : kMeasurements)
        fprintf(out, "  %-7s %s\n", m.name, m.measures);
    fprintf(out,
            "rss runs this program again for each peer and set (pugixml, tinyxml2, libxml2,\n"
            "Lattica, Lattica binary, as --peers keeps them): a fresh process that loads the\n"
            "set's documents, keeps them all and reports its resident growth. The last table,\n"
            "targets, gathers Lattica's ratios from the measurements that ran.\n");
}

// Answers the exit status for a bad command line, or -1 when it is fine.
int parse_options(int argc, char** argv, Options& opt) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                fprintf(stderr, "peers: %s needs a value\n", a.c_str());
                exit(2);
            }
            return argv[++i];
        };
        if (a == "--reps")
            opt.reps = std::max(1, atoi(value().c_str()));
        else if (a == "--sample-ms")
            opt.sample_seconds = atof(value().c_str()) / 1000.0;
        else if (a == "--sets")
            opt.sets = split(value(), ',');
        else if (a == "--peers")
            opt.peers = split(value(), ',');
        else if (a == "--tsv")
            opt.tsv = value();
        else if (a == "--no-save")
            opt.save = false;
        else if (a == "--no-hooks")
            g_hooks = false;
        else if (a == "--measure")
            opt.measures = split(value(), ',');
        else if (a == "--xpath")
            opt.xpath_file = value();
        else if (a == "--rss-child")
            opt.rss_child = value();
        else if (a == "--help" || a == "-h") {
            usage(stdout);
            return 0;
        } else if (a == "--malloc") {
            std::string m = value();
            if (m != "steady" && m != "default") {
                fprintf(stderr, "peers: --malloc takes steady or default\n");
                return 2;
            }
            opt.steady_malloc = m == "steady";
        } else if (!a.empty() && a[0] != '-' && opt.corpus.empty())
            opt.corpus = a;
        else {
            usage(stderr);
            return 2;
        }
    }
    if (opt.corpus.empty() && opt.rss_child.empty()) {
        fprintf(stderr, "usage: lattica_peers CORPUS_DIR [options]\n");
        return 2;
    }
    for (const std::string& name : opt.measures)
        if (std::none_of(std::begin(kMeasurements), std::end(kMeasurements),
                         [&](const Measurement& m) { return name == m.name; })) {
            fprintf(stderr, "peers: no measurement named %s\n", name.c_str());
            return 2;
        }
    return -1;
}

// Reads every set into units; answers false when a file cannot be read.
bool load_sets(Run& run, size_t& largest) {
    const Options& opt = run.opt;
    for (const std::string& set : opt.sets) {
        fs::path dir = fs::path(opt.corpus) / set;
        if (!fs::is_directory(dir)) {
            fprintf(stderr, "peers: no set %s (skipped)\n", set.c_str());
            continue;
        }
        std::vector<fs::path> files;
        for (const auto& e : fs::directory_iterator(dir))
            if (e.is_regular_file() && e.path().extension() == ".xml")
                files.push_back(e.path());
        std::sort(files.begin(), files.end());
        bool bundle = files.size() > 16;
        Unit all{set, set + " (" + std::to_string(files.size()) + " files)", {}, 0, true};
        for (const fs::path& f : files) {
            auto d = std::make_unique<Doc>();
            d->name = f.filename().string();
            if (!read_file(f, d->bytes)) {
                fprintf(stderr, "peers: cannot read %s/%s\n", set.c_str(), d->name.c_str());
                return false;
            }
            largest = std::max(largest, d->size());
            if (bundle) {
                all.docs.push_back(d.get());
                all.bytes += d->size();
            } else {
                run.units.push_back(Unit{set, short_name(d->name), {d.get()}, d->size(), false});
            }
            run.docs.push_back(std::move(d));
        }
        if (bundle)
            run.units.push_back(all);
    }
    return true;
}

void print_header(const Run& run, size_t images_missing, size_t image_bytes) {
    const Options& opt = run.opt;
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    sched_getaffinity(0, sizeof cpus, &cpus);
    printf("machine: nproc %ld online, %d in affinity mask; cpu \"%s\" family %s model %s, cache "
           "%s; ran on cpu %d\n",
           sysconf(_SC_NPROCESSORS_ONLN), CPU_COUNT(&cpus), cpuinfo("model name").c_str(),
           cpuinfo("cpu family").c_str(), cpuinfo("model\t").c_str(), cpuinfo("cache size").c_str(),
           sched_getcpu());
    printf("build: g++ %s; pugixml %d.%d, tinyxml2 %d.%d.%d, libxml2 %s, %s, rapidxml 1.13 (header "
           "only)\n",
           __VERSION__, PUGIXML_VERSION / 1000, PUGIXML_VERSION % 1000 / 10, TIXML2_MAJOR_VERSION,
           TIXML2_MINOR_VERSION, TIXML2_PATCH_VERSION, LIBXML_DOTTED_VERSION, XML_ExpatVersion());
    printf("method: %d reps after warm-up, sample >= %.0f ms, peers interleaved; MB = 10^6 bytes; "
           "malloc %s; allocation hooks %s\n\n",
           opt.reps, opt.sample_seconds * 1000,
           opt.steady_malloc ? "steady (M_MMAP_MAX=0, M_TRIM_THRESHOLD=INT_MAX)" : "glibc defaults",
           g_hooks ? "on" : "off (--no-hooks)");

    if (peers_selected(opt))
        printf("Lattica images: %zu of %zu documents, %zu bytes%s%s\n\n", g_images.size(),
               run.docs.size(), image_bytes, images_missing ? "; first error: " : "",
               images_missing ? g_lattica_error.c_str() : "");
}

} // namespace

// ---------------------------------------------------------------------------

int main(int argc, char** argv) {
    Run run;
    Options& opt = run.opt;
    if (int status = parse_options(argc, argv, opt); status >= 0)
        return status;
    g_enabled.assign(kPeerCount, opt.peers.empty());
    for (const std::string& name : opt.peers)
        g_enabled[peer_index(name.c_str())] = true;
    g_enabled[kReference] = true;

    // Before any name is interned into DefaultNameTable (see g_empty_image).
    try {
        g_empty_image = lattica::NewXmlDocument()->GetBinaryImage();
    } catch (const std::exception& e) {
        note_lattica_error(e.what());
    }

    if (opt.steady_malloc) {
        mallopt(M_MMAP_MAX, 0);
        mallopt(M_TRIM_THRESHOLD, INT_MAX);
    }

    // Hooks first: xmlMemSetup must precede every other libxml2 call.
    if (g_hooks) {
        xmlMemSetup(heap::cfree, heap::cmalloc, heap::crealloc, heap::cstrdup);
        pugi::set_memory_management_functions(heap::cmalloc, heap::cfree);
    }
    xmlInitParser();
    xmlSetStructuredErrorFunc(nullptr, lx2_on_error);
    if (!opt.rss_child.empty()) {
        const int status = rss_child(opt);
        xmlCleanupParser();
        return status;
    }

    size_t largest = 0;
    // The sets are read when the peers run over them, or when the XPath queries take the synth
    // set's document.
    if ((peers_selected(opt) || opt.xpath_file.empty()) && !load_sets(run, largest))
        return 1;
    if (run.units.empty() && peers_selected(opt)) {
        fprintf(stderr, "peers: nothing to measure in %s\n", opt.corpus.c_str());
        return 1;
    }
    g_copy_target.assign(largest + 1, 1);

    // Lattica's images, made once from the texts before anything is timed.
    size_t images_missing = 0, image_bytes = 0;
    if (g_enabled[peer_index("Lattica binary")] && peers_selected(opt)) {
        images_missing = g_empty_image.empty() ? run.docs.size() : lat_make_images(run.docs);
        for (const auto& [text, image] : g_images)
            image_bytes += image.size();
    }

    print_header(run, images_missing, image_bytes);

    // "e": close on exec, so the rss children do not inherit it.
    run.tsv = opt.tsv.empty() ? nullptr : fopen(opt.tsv.c_str(), "we");
    if (!opt.tsv.empty() && !run.tsv) {
        perror(opt.tsv.c_str());
        return 1;
    }

    for (const Unit& unit : run.units)
        if (std::find(run.set_order.begin(), run.set_order.end(), unit.set) == run.set_order.end())
            run.set_order.push_back(unit.set);
    for (const Measurement& m : kMeasurements)
        if (selected(opt, m.name))
            m.run(run);
    if (run.tsv)
        fclose(run.tsv);
    for (const Report& report : kReports) {
        if (!report.shown(run) ||
            !std::all_of(report.reads.begin(), report.reads.end(),
                         [&](const char* name) { return selected(opt, name); }))
            continue;
        if (report.head)
            report.head(run);
        for (const std::string& set : run.set_order)
            for (const Table& table : report.per_set)
                if (!table.reads || selected(opt, table.reads))
                    table.show(run, set);
        if (report.tail)
            report.tail(run);
    }

    xmlCleanupParser();
    return 0;
}
