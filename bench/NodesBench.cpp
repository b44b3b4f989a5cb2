#include "lattica/Lattica.h"
#include "lattica/nodes/Document.h"
#include "lattica/nodes/Element.h"
#include "lattica/platform/Memory.h"

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <string>

namespace {

using namespace lattica;

// Elements per section: the tree is a root with count / kFanOut sections of kFanOut items.
constexpr int kFanOut = 100;

RefPtr<IXmlDocument> BuildTree(int64_t count) {
    auto table = MakeRef<TXmlNameTable>(TXmlNameTable::kDefaultBucketCount);
    auto doc = NewXmlDocument("root", "1.0", "", table.get());
    auto root = doc->GetDocumentElement();
    RefPtr<IXmlElement> section;
    for (int64_t i = 0; i < count; ++i) {
        if (i % kFanOut == 0)
            section = root->AppendNewElement("section");
        auto item = section->AppendNewElement("item");
        item->SetAttribute("id", std::to_string(i));
        item->SetAttribute("kind", "plain");
    }
    return doc;
}

// glibc's bytes in use plus the node pools' (which keep their slabs).
size_t HeapInUse() {
    return mallinfo2().uordblks + static_cast<size_t>(memory::ThreadBytesInUse());
}

void BM_BuildTree(benchmark::State& state) {
    const int64_t count = state.range(0);
    double bytesPerNode = 0;
    for (auto _ : state) {
        const size_t before = HeapInUse();
        auto doc = BuildTree(count);
        state.PauseTiming();
        bytesPerNode = double(HeapInUse() - before) / double(count);
        state.ResumeTiming();
        benchmark::DoNotOptimize(doc.get());
        state.PauseTiming();
        doc.reset(); // tear-down is not part of the build
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * count);
    state.counters["bytes/node"] = bytesPerNode;
}
BENCHMARK(BM_BuildTree)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_DestroyTree(benchmark::State& state) {
    const int64_t count = state.range(0);
    for (auto _ : state) {
        state.PauseTiming();
        auto doc = BuildTree(count);
        state.ResumeTiming();
        doc.reset();
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_DestroyTree)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_GetXml(benchmark::State& state) {
    const int64_t count = state.range(0);
    auto doc = BuildTree(count);
    size_t bytes = 0;
    for (auto _ : state) {
        std::string xml = doc->GetXml();
        bytes += xml.size();
        benchmark::DoNotOptimize(xml.data());
    }
    state.SetItemsProcessed(state.iterations() * count);
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_GetXml)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_CloneDeep(benchmark::State& state) {
    const int64_t count = state.range(0);
    auto doc = BuildTree(count);
    for (auto _ : state) {
        auto copy = doc->CloneNode(true);
        benchmark::DoNotOptimize(copy.get());
        state.PauseTiming();
        copy.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_CloneDeep)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// A wide element of count children, every other one named "item".
void BM_SelectNodes(benchmark::State& state) {
    const int64_t count = state.range(0);
    auto doc = NewXmlDocument("root");
    auto root = doc->GetDocumentElement();
    for (int64_t i = 0; i < count; ++i)
        root->AppendNewElement(i % 2 == 0 ? "item" : "other");
    for (auto _ : state) {
        auto list = root->SelectNodes("item");
        benchmark::DoNotOptimize(list->GetCount());
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_SelectNodes)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// Loading a document and releasing it, as text and as a binary image of the same tree.
void BM_LoadAndRelease(benchmark::State& state) {
    const bool binary = state.range(1) != 0;
    auto source = BuildTree(state.range(0));
    const std::string xml = source->GetXml();
    const std::string image = source->GetBinaryImage();
    for (auto _ : state) {
        auto doc = NewXmlDocument();
        if (binary)
            doc->LoadBinaryXML(image);
        else
            doc->LoadXML(xml);
        benchmark::DoNotOptimize(doc.get());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * xml.size()));
}
BENCHMARK(BM_LoadAndRelease)
    ->ArgsProduct({{10, 100000}, {0, 1}})
    ->ArgNames({"items", "binary"})
    ->Unit(benchmark::kMicrosecond);

// Making and dropping a name table of the default size (every binary load makes one).
void BM_NameTable(benchmark::State& state) {
    for (auto _ : state) {
        auto table = MakeRef<TXmlNameTable>(TXmlNameTable::kDefaultBucketCount);
        benchmark::DoNotOptimize(table->GetNameID("item"));
    }
}
BENCHMARK(BM_NameTable);

} // namespace

namespace {

// The pools alone: a batch of blocks made, then given back in the order made. A constant
// size is what a node kind's operator new passes; varying sizes take the class lookup.
void BM_PoolBlocks(benchmark::State& state) {
    const auto count = static_cast<size_t>(state.range(0));
    const bool varying = state.range(1) != 0;
    std::vector<void*> blocks(count);
    std::vector<size_t> sizes(count, 96);
    if (varying) {
        for (size_t i = 0; i < count; ++i)
            sizes[i] = 16 + (i * 37) % 300;
    }
    for (auto _ : state) {
        if (varying) {
            for (size_t i = 0; i < count; ++i)
                blocks[i] = lattica::memory::Allocate(sizes[i]);
            for (size_t i = 0; i < count; ++i)
                lattica::memory::Free(blocks[i], sizes[i]);
        } else {
            for (size_t i = 0; i < count; ++i)
                blocks[i] = lattica::memory::Allocate(96);
            for (size_t i = 0; i < count; ++i)
                lattica::memory::Free(blocks[i], 96);
        }
        benchmark::DoNotOptimize(blocks.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(count));
}
BENCHMARK(BM_PoolBlocks)->ArgsProduct({{1000, 100000}, {0, 1}});

} // namespace
