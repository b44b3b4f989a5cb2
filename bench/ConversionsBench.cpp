/*
 * Times the conversion of doubles to text and back over 1024 pseudo-random values. The fixed seed
 * gives both benchmarks the same values. One iteration converts the whole set, so the item count
 * is iterations times 1024.
 */
#include "lattica/platform/Conversions.h"

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

namespace {

std::vector<double> MakeValues(size_t count) {
    std::mt19937_64 random(42);
    std::uniform_real_distribution<double> mantissa(-1000.0, 1000.0);
    std::uniform_int_distribution<int> scale(-6, 6);
    std::vector<double> values(count);
    for (auto& v : values) {
        v = mantissa(random);
        for (int s = scale(random); s > 0; --s)
            v *= 10;
        // This loop draws a new scale, so a value can be moved both ways: draws of 3 and then -2
        // turn 1.5 into 15.
        for (int s = scale(random); s < 0; ++s)
            v /= 10;
    }
    return values;
}

void BM_FloatToStrGeneral(benchmark::State& state) {
    const auto values = MakeValues(1024);
    size_t bytes = 0;
    for (auto _ : state) {
        for (double v : values) {
            std::string text = lattica::FloatToStrGeneral(v, 15, '.');
            bytes += text.size();
            benchmark::DoNotOptimize(text);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(values.size()));
    // Already summed over all iterations, so it is not multiplied as total is in BM_StrToFloat.
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_FloatToStrGeneral);

void BM_StrToFloat(benchmark::State& state) {
    std::vector<std::string> texts;
    size_t total = 0;
    // The texts are made before the timed loop, so only parsing is measured.
    for (double v : MakeValues(1024)) {
        texts.push_back(lattica::FloatToStrGeneral(v, 15, '.'));
        total += texts.back().size();
    }
    for (auto _ : state)
        for (const auto& t : texts)
            benchmark::DoNotOptimize(lattica::StrToFloat(t, '.'));
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(texts.size()));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(total));
}
BENCHMARK(BM_StrToFloat);

} // namespace
