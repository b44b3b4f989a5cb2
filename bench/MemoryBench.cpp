// Loading a large document and releasing it: what the pools give back, and what getting the
// memory again costs the next load.

#include "lattica/Lattica.h"
#include "lattica/platform/Memory.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

using namespace lattica;

int64_t ResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    int64_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * int64_t(sysconf(_SC_PAGESIZE));
}

// Small records: the tree takes about 20 times the text.
std::string MakeDocument(int64_t records) {
    std::string text = "<root>";
    for (int64_t i = 0; i < records; ++i) {
        const std::string n = std::to_string(i);
        text += "<record id=\"r" + n + "\" kind=\"plain\"><name>record " + n +
                "</name><value unit=\"m\">12.5</value><empty/></record>";
    }
    return text + "</root>";
}

// Counters: the tree's pooled bytes, and the growth of the resident set from before the
// first load to after the last release, both in MiB.
void BM_LoadThenReleaseLarge(benchmark::State& state) {
    const bool binary = state.range(1) != 0;
    const std::string text = MakeDocument(state.range(0));
    std::string image;
    if (binary) {
        RefPtr<IXmlDocument> source = NewXmlDocument();
        source->LoadXML(text);
        image = source->GetBinaryImage();
    }
    const int64_t resident = ResidentBytes();
    double tree = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const int64_t inUse = memory::ThreadBytesInUse();
        state.ResumeTiming();
        RefPtr<IXmlDocument> document = NewXmlDocument();
        if (binary)
            document->LoadBinaryXML(image);
        else
            document->LoadXML(text);
        benchmark::DoNotOptimize(document.get());
        state.PauseTiming();
        tree = double(memory::ThreadBytesInUse() - inUse) / double(1 << 20);
        state.ResumeTiming();
        document.reset();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
    state.counters["tree_MiB"] = tree;
    state.counters["left_MiB"] = double(ResidentBytes() - resident) / double(1 << 20);
}
BENCHMARK(BM_LoadThenReleaseLarge)
    ->ArgsProduct({{150000, 500000}, {0, 1}})
    ->ArgNames({"records", "binary"})
    ->Unit(benchmark::kMillisecond);

} // namespace
