// XML text loads: documents generated in code, loaded from a string and from a stream.

#include "lattica/Lattica.h"
#include "lattica/platform/Streams.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using namespace lattica;

// Records with attributes, text with references, comments and CDATA, in indented lines.
std::string MakeDocument(int64_t records) {
    // The declaration names windows-1251, yet all the generated bytes are ASCII: the one accented
    // letter goes in as a character reference.
    std::string text = "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\r\n<root>\r\n";
    for (int64_t i = 0; i < records; ++i) {
        const std::string n = std::to_string(i);
        text += "\t<record id=\"r" + n + "\" href=\"http://example.org/item?a=1&amp;b=" + n +
                "\" kind='plain'>\r\n\t\t<name>record number " + n +
                "</name>\r\n\t\t<value unit=\"m\">12.5 &lt; 13 &#233;</value>\r\n"
                "\t\t<!-- a comment -->\r\n\t\t<data><![CDATA[raw <data> & more]]></data>\r\n"
                "\t\t<empty/>\r\n\t</record>\r\n";
    }
    return text + "</root>\r\n";
}

// Long runs: the scanners' loops over the buffer.
std::string MakeLongRuns(int64_t count) {
    // Each element carries the run three times, as attribute value, text and comment, so only 19
    // of its 6019 bytes are markup.
    const std::string run(2000, 'x');
    std::string text = "<root>";
    for (int64_t i = 0; i < count; ++i)
        text += "<t a=\"" + run + "\">" + run + "<!--" + run + "--></t>";
    return text + "</root>";
}

// The caller builds the text before the loop, so generating it is not timed. The document is local
// to the loop body, so its release at the end of a pass is timed along with the load.
void LoadFromString(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        RefPtr<IXmlDocument> document = NewXmlDocument();
        document->LoadXML(text);
        benchmark::DoNotOptimize(document.get());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

void BM_LoadXML(benchmark::State& state) {
    LoadFromString(state, MakeDocument(state.range(0)));
}
// With the default multiplier of 8 this runs 8, 64, 512, 4096 and 8192 records.
BENCHMARK(BM_LoadXML)->Range(8, 8 << 10);

void BM_LoadXMLPreservingWhiteSpace(benchmark::State& state) {
    const std::string text = MakeDocument(state.range(0));
    for (auto _ : state) {
        RefPtr<IXmlDocument> document = NewXmlDocument();
        // The setting is made on the document, and each pass has a new one, so it is repeated
        // here, ahead of the load it is to affect.
        document->SetPreserveWhiteSpace(true);
        document->LoadXML(text);
        benchmark::DoNotOptimize(document.get());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_LoadXMLPreservingWhiteSpace)->Range(8, 8 << 10);

void BM_LoadXMLLongRuns(benchmark::State& state) {
    LoadFromString(state, MakeLongRuns(state.range(0)));
}
BENCHMARK(BM_LoadXMLLongRuns)->Range(8, 1 << 10);

void BM_LoadStream(benchmark::State& state) {
    const std::string text = MakeDocument(state.range(0));
    StringStream stream(text);
    for (auto _ : state) {
        // One stream serves all the passes; without the rewind a pass would start where the
        // previous load stopped reading.
        stream.SetPosition(0);
        RefPtr<IXmlDocument> document = NewXmlDocument();
        document->Load(stream);
        benchmark::DoNotOptimize(document.get());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_LoadStream)->Range(8, 8 << 10);

// The records of MakeDocument with national names: windows-1251 letters (0), or UTF-8 (1).
std::string MakeNationalDocument(int64_t records, bool utf8) {
    // Hex escapes fix the windows-1251 bytes whatever the encoding of this source file.
    const char* record = utf8 ? "запись" : "\xE7\xE0\xEF\xE8\xF1\xFC";
    const char* kind = utf8 ? "вид" : "\xE2\xE8\xE4";
    const char* name = utf8 ? "имя" : "\xE8\xEC\xFF";
    const char* value = utf8 ? "значение" : "\xE7\xED\xE0\xF7\xE5\xED\xE8\xE5";
    std::string text = "<?xml version=\"1.0\"?>\r\n<root>\r\n";
    for (int64_t i = 0; i < records; ++i) {
        const std::string n = std::to_string(i);
        // The leading std::string makes this a string concatenation, as two char pointers cannot
        // be added. Each of the four names occurs twice per record; they have 20 letters between
        // them, so a UTF-8 record is 40 bytes longer.
        text += std::string("\t<") + record + " id=\"r" + n + "\" " + kind + "='plain'>\r\n\t\t<" +
                name + ">record number " + n + "</" + name + ">\r\n\t\t<" + value + " " + kind +
                "=\"m\">12.5</" + value + ">\r\n\t</" + record + ">\r\n";
    }
    return text + "</root>\r\n";
}

void BM_LoadXMLNationalNames(benchmark::State& state) {
    // The argument picks the encoding only. Both texts have 8192 records but differ in length, so
    // bytes per second alone does not compare them.
    LoadFromString(state, MakeNationalDocument(8 << 10, state.range(0) != 0));
}
BENCHMARK(BM_LoadXMLNationalNames)->Arg(0)->Arg(1);

} // namespace
