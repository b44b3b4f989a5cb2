// lattica_peers: Lattica against peer XML libraries on the corpus of scripts/make-corpus.sh:
// parse and serialise throughput and DOM memory, plus Lattica's binary image (load, save, size).
//
//   lattica_peers CORPUS_DIR [--reps N] [--sample-ms MS] [--sets a,b,...] [--peers a,b,...]
//                 [--malloc steady|default] [--tsv FILE] [--no-save] [--no-hooks]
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
// --peers keeps only the named rows (pugixml is always kept: it is the reference).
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

#include <algorithm>
#include <array>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <expat.h>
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
void* lat_parse_binary(const char* d, size_t) {
    auto it = g_images.find(d);
    if (it == g_images.end())
        return nullptr;
    try {
        auto doc = lattica::NewXmlDocument();
        doc->LoadBinaryXML(it->second);
        return doc.release();
    } catch (const std::exception& e) {
        note_lattica_error(e.what());
        return nullptr;
    }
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
    std::vector<std::string> peers; // empty: every row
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
    std::vector<std::vector<std::vector<double>>> save_sec; // [u][s], one entry per rep
    std::vector<std::vector<size_t>> save_bytes;
    // [u], per rep: seconds per op of [text load, text release, binary load, binary release]
    std::vector<std::vector<std::array<double, 4>>> split_sec;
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

// A measurement: what it fills in, run once over every unit in table order.
struct Measurement {
    const char* name;
    const char* measures;
    void (*run)(Run& run);
};
const Measurement kMeasurements[] = {
    {"check", "every peer parses every document; element counts agree", measure_check},
    {"parse", "seconds per load and release of every peer (and baseline)", measure_parse},
    {"memory", "bytes retained by each DOM, its peak and the mallinfo2 delta", measure_memory},
    {"save", "seconds per serialisation of each saver's DOM", measure_save},
    {"split", "Lattica's text and binary loads with their release timed apart", measure_split},
};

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

void row_split(const Run& run, const std::string& set) {
    const auto& units = run.units;
    const Options& opt = run.opt;
    std::vector<size_t> us;
    double bytes = 0;
    for (size_t u = 0; u < units.size(); ++u)
        if (units[u].set == set && run.split_sec[u].size() == size_t(opt.reps)) {
            us.push_back(u);
            bytes += double(units[u].bytes);
        }
    if (us.empty())
        return;
    std::vector<std::vector<double>> rate(4);
    std::vector<double> loads, both;
    for (int rep = 0; rep < opt.reps; ++rep) {
        std::array<double, 4> t{};
        for (size_t u : us)
            for (size_t i = 0; i < 4; ++i)
                t[i] += run.split_sec[u][size_t(rep)][i];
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

bool always(const Run&) {
    return true;
}
bool with_save(const Run& run) {
    return run.opt.save;
}

// A report section: a head, the tables (or rows) of every set in turn, a tail.
struct Report {
    const char* name;
    bool (*shown)(const Run& run);
    void (*head)(const Run& run); // may be null
    std::vector<void (*)(const Run& run, const std::string& set)> per_set;
    void (*tail)(const Run& run); // may be null
};
const Report kReports[] = {
    {"parse and memory", always, nullptr, {report_parse, report_memory}, nullptr},
    {"serialise", with_save, nullptr, {report_save}, nullptr},
    {"Lattica loads", always, head_summary_loads, {row_summary_loads}, tail_blank},
    {"Lattica saves", with_save, head_summary_saves, {row_summary_saves}, tail_blank},
    {"Lattica release apart", always, head_split, {row_split}, tail_split},
};

// ---------------------------------------------------------------------------
// Set-up.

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
        else if (a == "--malloc") {
            std::string m = value();
            if (m != "steady" && m != "default") {
                fprintf(stderr, "peers: --malloc takes steady or default\n");
                return 2;
            }
            opt.steady_malloc = m == "steady";
        } else if (!a.empty() && a[0] != '-' && opt.corpus.empty())
            opt.corpus = a;
        else {
            fprintf(stderr, "usage: lattica_peers CORPUS_DIR [--reps N] [--sample-ms MS] [--sets "
                            "a,b] [--peers a,b]\n"
                            "                     [--malloc steady|default] [--tsv FILE] "
                            "[--no-save] [--no-hooks]\n");
            return 2;
        }
    }
    if (opt.corpus.empty()) {
        fprintf(stderr, "usage: lattica_peers CORPUS_DIR [options]\n");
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

    size_t largest = 0;
    if (!load_sets(run, largest))
        return 1;
    if (run.units.empty()) {
        fprintf(stderr, "peers: nothing to measure in %s\n", opt.corpus.c_str());
        return 1;
    }
    g_copy_target.assign(largest + 1, 1);

    // Lattica's images, made once from the texts before anything is timed.
    size_t images_missing = 0, image_bytes = 0;
    if (g_enabled[peer_index("Lattica binary")]) {
        images_missing = g_empty_image.empty() ? run.docs.size() : lat_make_images(run.docs);
        for (const auto& [text, image] : g_images)
            image_bytes += image.size();
    }

    print_header(run, images_missing, image_bytes);

    run.tsv = opt.tsv.empty() ? nullptr : fopen(opt.tsv.c_str(), "w");
    if (!opt.tsv.empty() && !run.tsv) {
        perror(opt.tsv.c_str());
        return 1;
    }

    for (const Measurement& m : kMeasurements)
        m.run(run);
    if (run.tsv)
        fclose(run.tsv);

    for (const Unit& unit : run.units)
        if (std::find(run.set_order.begin(), run.set_order.end(), unit.set) == run.set_order.end())
            run.set_order.push_back(unit.set);
    for (const Report& report : kReports) {
        if (!report.shown(run))
            continue;
        if (report.head)
            report.head(run);
        for (const std::string& set : run.set_order)
            for (auto table : report.per_set)
                table(run, set);
        if (report.tail)
            report.tail(run);
    }

    xmlCleanupParser();
    return 0;
}
