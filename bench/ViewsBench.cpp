/*
 * Compares ways of walking the same tree: children by index against range-for, selection by name
 * against the ChildElements view, and attributes by index against the Attributes view. Each
 * benchmark builds its tree with BuildRoot before timing and obtains its list or view anew in
 * every iteration, so that cost is included. Rates are based on the size of the tree rather than
 * on the matches, which keeps the two sides of a pair comparable.
 */
#include "lattica/Lattica.h"
#include "lattica/Views.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using namespace lattica;

// A root with count children: items, every fourth one a note, each item with three attributes.
RefPtr<IXmlElement> BuildRoot(int64_t count) {
    RefPtr<IXmlDocument> doc = NewXmlDocument("root");
    RefPtr<IXmlElement> root = doc->GetDocumentElement();
    for (int64_t i = 0; i < count; ++i) {
        // Indexes 3, 7, 11 and so on become notes: 64 children give 48 items and 16 notes, so a
        // search by name has something to skip.
        RefPtr<IXmlElement> child = root->AppendNewElement(i % 4 == 3 ? "note" : "item");
        child->SetAttribute("id", std::to_string(i));
        child->SetIntAttribute("n", static_cast<int32_t>(i));
        child->SetAttribute("kind", "plain");
    }
    // The local document reference ends here; callers hold nothing but the root and rely on it
    // staying usable.
    return root;
}

// The walk the interface alone allows: by index, one counted GetItem per step.
void BM_ChildrenByIndex(benchmark::State& state) {
    RefPtr<IXmlElement> root = BuildRoot(state.range(0));
    for (auto _ : state) {
        RefPtr<IXmlNodeList> list = root->GetChildNodes();
        // GetCount is asked again at every step, so the loop pays for that call as well as for
        // GetItem.
        for (int32_t i = 0; i < list->GetCount(); ++i)
            benchmark::DoNotOptimize(list->GetItem(i).get());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ChildrenByIndex)->Range(64, 1 << 16);

void BM_ChildrenRangeFor(benchmark::State& state) {
    RefPtr<IXmlElement> root = BuildRoot(state.range(0));
    for (auto _ : state)
        for (RefPtr<IXmlNode> child : *root->GetChildNodes())
            benchmark::DoNotOptimize(child.get());
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ChildrenRangeFor)->Range(64, 1 << 16);

void BM_SelectNodesByName(benchmark::State& state) {
    RefPtr<IXmlElement> root = BuildRoot(state.range(0));
    for (auto _ : state) {
        RefPtr<IXmlNodeList> items = root->SelectNodes("item");
        for (int32_t i = 0; i < items->GetCount(); ++i)
            benchmark::DoNotOptimize(items->GetItem(i).get());
    }
    // Counts the children searched, not the nodes found: with 64 children, 48 match but 64 are
    // counted per iteration.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SelectNodesByName)->Range(64, 1 << 16);

void BM_ChildElementsByName(benchmark::State& state) {
    RefPtr<IXmlElement> root = BuildRoot(state.range(0));
    for (auto _ : state)
        for (RefPtr<IXmlElement> item : ChildElements(root, "item"))
            benchmark::DoNotOptimize(item.get());
    // The same basis as in BM_SelectNodesByName, notes included, so the two rates can be set side
    // by side.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ChildElementsByName)->Range(64, 1 << 16);

void BM_AttributesByIndex(benchmark::State& state) {
    RefPtr<IXmlElement> root = BuildRoot(state.range(0));
    // The children are walked exactly as in BM_AttributesView, so a difference between the two
    // comes from the attribute access.
    for (auto _ : state)
        for (RefPtr<IXmlNode> child : *root->GetChildNodes())
            for (int32_t i = 0; i < child->GetAttributeCount(); ++i) {
                std::string name = child->GetAttributeName(i);
                Variant value = child->GetVariantAttribute(child->GetAttributeNameID(i), Variant());
                benchmark::DoNotOptimize(value.Type());
            }
    // The factor 3 matches the three attributes BuildRoot sets on every child, notes too; it must
    // change if that number does.
    state.SetItemsProcessed(state.iterations() * state.range(0) * 3);
}
BENCHMARK(BM_AttributesByIndex)->Range(64, 1 << 16);

void BM_AttributesView(benchmark::State& state) {
    RefPtr<IXmlElement> root = BuildRoot(state.range(0));
    for (auto _ : state)
        for (RefPtr<IXmlNode> child : *root->GetChildNodes())
            for (const auto& attr : Attributes(child))
                benchmark::DoNotOptimize(attr.value.Type());
    state.SetItemsProcessed(state.iterations() * state.range(0) * 3);
}
BENCHMARK(BM_AttributesView)->Range(64, 1 << 16);

} // namespace
