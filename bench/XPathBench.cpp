/*
 * Measures XPath in two stages: compiling an expression into an XPathQuery, and running a compiled
 * query over a generated catalogue. The selection and count benchmarks build the document and the
 * query before the timed loop, so they time evaluation alone. Their item rate is per catalogue
 * item, whatever the number of results.
 */
#include "lattica/Lattica.h"
#include "lattica/xpath/XPath.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

using namespace lattica;

// A catalogue of count items, each with a name, a price and (every third one) a note; every
// fifth item sits one level deeper, in a group.
RefPtr<IXmlDocument> BuildCatalogue(int64_t count) {
    RefPtr<IXmlDocument> doc = NewXmlDocument("catalogue");
    RefPtr<IXmlElement> root = doc->GetDocumentElement();
    RefPtr<IXmlElement> group;
    for (int64_t i = 0; i < count; ++i) {
        RefPtr<IXmlElement> parent = root;
        if (i % 5 == 4) {
            // Created at the first nested item, i = 4, and then shared: items 4, 9, 14 and so on
            // all land in this one group, and a count below 5 has none.
            if (!group)
                group = root->AppendNewElement("group");
            parent = group;
        }
        RefPtr<IXmlElement> item = parent->AppendNewElement("item");
        item->SetAttribute("id", "i" + std::to_string(i));
        item->SetAttribute("category", "c" + std::to_string(i % 7));
        item->SetChildElementText("name", "item number " + std::to_string(i));
        // Prices run from 0.5 to 99.5 and repeat every hundred items, so "price > 50" holds when i
        // % 100 is 50 or more.
        item->SetChildElementText("price", std::to_string(i % 100) + ".5");
        if (i % 3 == 0)
            item->SetChildElementText("note", "see also i" + std::to_string(i / 3));
    }
    return doc;
}

void BM_XPathCompile(benchmark::State& state, const char* expression) {
    for (auto _ : state) {
        XPathQuery query(expression);
        benchmark::DoNotOptimize(&query);
    }
}
BENCHMARK_CAPTURE(BM_XPathCompile, step, "//item");
BENCHMARK_CAPTURE(BM_XPathCompile, predicates,
                  "/catalogue//item[@category='c3' and price > 50][position() mod 2 = 0]/name");
BENCHMARK_CAPTURE(BM_XPathCompile, functions,
                  "concat(substring-before(normalize-space(//item[last()]/name), ' '), ':', "
                  "count(//item[starts-with(@id, 'i1')]), translate(string(1 div 3), '.', ','))");

void BM_XPathSelect(benchmark::State& state, const char* expression) {
    RefPtr<IXmlDocument> doc = BuildCatalogue(state.range(0));
    const XPathQuery query(expression);
    size_t found = 0;
    for (auto _ : state) {
        std::vector<XPathNode> nodes = query.Select(doc);
        // Overwritten, not summed, so the counter shows the matches of one run: 64 for "//item" at
        // size 64, and 9 for the category c3 names.
        found = nodes.size();
        benchmark::DoNotOptimize(nodes.data());
    }
    state.counters["nodes"] = static_cast<double>(found);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK_CAPTURE(BM_XPathSelect, descendants, "//item")->Range(64, 1 << 16);
BENCHMARK_CAPTURE(BM_XPathSelect, descendant_children, "//item/name")->Range(64, 1 << 16);
BENCHMARK_CAPTURE(BM_XPathSelect, attribute_predicate, "//item[@category='c3']/name")
    ->Range(64, 1 << 16);
// Sees direct children of the root, not grouped items. The order of predicates matters: item 1 has
// position 2 but fails on price 1.5, while item 51 has position 42 and price 51.5 and passes both.
BENCHMARK_CAPTURE(BM_XPathSelect, positional, "/catalogue/item[position() mod 2 = 0][price > 50]")
    ->Range(64, 1 << 16);

void BM_XPathCount(benchmark::State& state) {
    RefPtr<IXmlDocument> doc = BuildCatalogue(state.range(0));
    // Counts the items that have a note child, which is every third one: 22 at size 64.
    const XPathQuery query("count(//item[note])");
    for (auto _ : state)
        benchmark::DoNotOptimize(query.EvaluateNumber(doc));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_XPathCount)->Range(64, 1 << 16);

} // namespace
