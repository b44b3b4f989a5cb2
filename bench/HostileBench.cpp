// Inputs shaped to make name and attribute look-ups slow: the time per item must stay flat
// from n to 8n. Every run uses a table of its own, so each one interns its names afresh.

#include "lattica/Lattica.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

using namespace lattica;

std::string Numbered(const char* prefix, int64_t number) {
    std::string text(prefix);
    text += std::to_string(number);
    return text;
}

// Names made of the blocks "Ab" and "BA", which add the same to the table's own hash
// (65 * 33 + 98 == 66 * 33 + 65): all names of one length share one hash value.
std::string CollidingName(int64_t number, int blocks) {
    std::string name;
    for (int i = 0; i < blocks; ++i)
        name += (number >> i) & 1 ? "BA" : "Ab";
    return name;
}

void LoadInOwnTable(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        auto doc = NewXmlDocument({}, "1.0", {}, NewXmlNameTable().get());
        doc->LoadXML(text);
        benchmark::DoNotOptimize(doc.get());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

// One element with n distinct attributes: the parser's duplicate test for each.
void BM_HostileManyAttributes(benchmark::State& state) {
    std::string text = "<e";
    for (int64_t i = 0; i < state.range(0); ++i)
        text += " " + Numbered("a", i) + "=\"v\"";
    LoadInOwnTable(state, text + "/>");
}
BENCHMARK(BM_HostileManyAttributes)->Arg(10000)->Arg(80000)->Unit(benchmark::kMillisecond);

// n distinct element names, each new to the table.
void BM_HostileDistinctNames(benchmark::State& state) {
    std::string text = "<r>";
    for (int64_t i = 0; i < state.range(0); ++i)
        text += "<" + Numbered("n", i) + "/>";
    LoadInOwnTable(state, text + "</r>");
}
BENCHMARK(BM_HostileDistinctNames)->Arg(250000)->Arg(2000000)->Unit(benchmark::kMillisecond);

// n element names that all share one hash value, so one bucket.
void BM_HostileOneHashValue(benchmark::State& state) {
    constexpr int kBlocks = 16; // 65536 names
    std::string text = "<r>";
    for (int64_t i = 0; i < state.range(0); ++i)
        text += "<" + CollidingName(i, kBlocks) + "/>";
    LoadInOwnTable(state, text + "</r>");
}
BENCHMARK(BM_HostileOneHashValue)->Arg(5000)->Arg(40000)->Unit(benchmark::kMillisecond);

// n look-ups by names the table does not hold; each interns its name.
void BM_HostileAbsentLookups(benchmark::State& state) {
    std::vector<std::string> names;
    names.reserve(static_cast<size_t>(state.range(0)));
    for (int64_t i = 0; i < state.range(0); ++i)
        names.push_back(Numbered("absent", i));
    for (auto _ : state) {
        auto doc = NewXmlDocument("root", "1.0", {}, NewXmlNameTable().get());
        auto root = doc->GetDocumentElement();
        for (const std::string& name : names)
            benchmark::DoNotOptimize(root->HasAttribute(name));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_HostileAbsentLookups)->Arg(250000)->Arg(2000000)->Unit(benchmark::kMillisecond);

// n distinct attributes set through the API on one element.
void BM_HostileSetAttributes(benchmark::State& state) {
    std::vector<int32_t> ids;
    auto table = NewXmlNameTable();
    for (int64_t i = 0; i < state.range(0); ++i)
        ids.push_back(table->GetNameID(Numbered("a", i)));
    for (auto _ : state) {
        auto doc = NewXmlDocument("root", "1.0", {}, table.get());
        auto root = doc->GetDocumentElement();
        for (const int32_t id : ids)
            root->SetIntAttribute(id, 1);
        benchmark::DoNotOptimize(root->GetAttributeCount());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_HostileSetAttributes)->Arg(10000)->Arg(80000)->Unit(benchmark::kMillisecond);

} // namespace
