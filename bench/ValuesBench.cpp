/*
 * Measures the value layer: base64 both ways, floats to and from XML text, building a string
 * Variant, and a tree of typed values written out and loaded. Inputs come from fixed formulas and
 * are ready before the timed loop starts, so runs can be compared and setup stays out of the
 * timings. The decoding and parsing benchmarks feed on the output of the matching encoder. Where a
 * byte rate is reported, encoding counts the raw bytes, while decoding and the float benchmarks
 * count the text.
 */
#include "lattica/Lattica.h"
#include "lattica/values/Base64.h"
#include "lattica/values/ValueText.h"
#include "lattica/values/Variant.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace lattica;

std::string MakeBytes(size_t size) {
    std::string bytes(size, '\0');
    uint32_t state = 12345;
    for (char& c : bytes) {
        // Relies on unsigned wraparound modulo 2^32; a signed state would overflow, which is
        // undefined.
        state = state * 1103515245 + 12345;
        // The low bits of such a generator repeat in short cycles (the lowest just alternates), so
        // the top byte is taken.
        c = char(state >> 24);
    }
    return bytes;
}

void BM_Base64Encode(benchmark::State& state) {
    const std::string bytes = MakeBytes(size_t(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(Base64Encode(bytes.data(), int32_t(bytes.size()), 0));
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Base64Encode)->Range(64, 1 << 20);

void BM_Base64EncodeLines(benchmark::State& state) {
    const std::string bytes = MakeBytes(size_t(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(Base64Encode(bytes.data(), int32_t(bytes.size()), 76));
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Base64EncodeLines)->Range(64, 1 << 20);

void BM_Base64Decode(benchmark::State& state) {
    const std::string bytes = MakeBytes(size_t(state.range(0)));
    const std::string text = Base64Encode(bytes.data(), int32_t(bytes.size()), 0);
    for (auto _ : state)
        benchmark::DoNotOptimize(Base64Decode(text));
    // Counts characters read, not bytes recovered: 3000 bytes become 4000 base64 characters, so
    // this rate does not compare directly with the encoder's.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_Base64Decode)->Range(64, 1 << 20);

void BM_Base64DecodeLines(benchmark::State& state) {
    const std::string bytes = MakeBytes(size_t(state.range(0)));
    const std::string text = Base64Encode(bytes.data(), int32_t(bytes.size()), 76);
    for (auto _ : state)
        benchmark::DoNotOptimize(Base64Decode(text));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_Base64DecodeLines)->Range(64, 1 << 20);

std::vector<double> MakeFloats() {
    std::vector<double> values;
    double value = 0.1;
    for (int i = 0; i < 1024; ++i) {
        // Entries 0, 4, 8 and so on are whole numbers, the rest mostly fractions. The running
        // value advances on those turns too: entry 0 is 0, not 0.1, and entry 1 is 0.383.
        values.push_back(i % 4 == 0 ? double(i) : value);
        value = value * 3.7 + 0.013;
        // Keeps entries at or below 1e9: a larger value drops to between 0.001 and about 0.0037
        // and climbs again, so the fractions cover about twelve orders of magnitude.
        if (value > 1e9)
            value /= 1e12;
    }
    return values;
}

void BM_FloatToXmlText(benchmark::State& state) {
    const std::vector<double> values = MakeFloats();
    int64_t bytes = 0;
    for (auto _ : state) {
        for (double value : values) {
            std::string text = FloatToXmlText(value);
            // Summed across iterations, so the total is reported as it stands; the item count
            // below still has to be multiplied.
            bytes += int64_t(text.size());
            benchmark::DoNotOptimize(text);
        }
    }
    state.SetBytesProcessed(bytes);
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(values.size()));
}
BENCHMARK(BM_FloatToXmlText);

void BM_XmlTextToFloat(benchmark::State& state) {
    std::vector<std::string> texts;
    int64_t size = 0;
    for (double value : MakeFloats()) {
        texts.push_back(FloatToXmlText(value));
        // The size of one pass over the texts, hence the multiplication by the iteration count
        // later.
        size += int64_t(texts.back().size());
    }
    for (auto _ : state)
        for (const std::string& text : texts)
            benchmark::DoNotOptimize(XmlTextToFloat(text));
    state.SetBytesProcessed(int64_t(state.iterations()) * size);
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(texts.size()));
}
BENCHMARK(BM_XmlTextToFloat);

// The parser's path: a string Variant from a view, short (inline) or long (heap).
void BM_VariantFromStringView(benchmark::State& state) {
    const std::string text(size_t(state.range(0)), 'v');
    const std::string_view view(text);
    for (auto _ : state) {
        // Declared inside the loop, so its destruction is timed along with its construction.
        Variant value(view);
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_VariantFromStringView)->Arg(8)->Arg(14)->Arg(15)->Arg(64);

// Typed values through the binary image and the text output: the paths of every code that a
// document loaded from text (whose values are all strings) never takes.
RefPtr<IXmlDocument> BuildTypedTree(int64_t count) {
    auto doc = NewXmlDocument("root");
    auto root = doc->GetDocumentElement();
    const std::string longText(200, 't');
    for (int64_t i = 0; i < count; ++i) {
        auto item = root->AppendNewElement("item");
        const auto n = int32_t(i);
        item->SetVariantAttribute("s", Variant::Smallint(int16_t(n)));
        // This is int32_t arithmetic: n = 9999 gives 79182081, but n above 271181 would overflow.
        item->SetVariantAttribute("i", Variant(n * 7919));
        item->SetVariantAttribute("f", Variant::Single(float(n) / 3));
        item->SetVariantAttribute("d", Variant(double(n) / 7));
        item->SetVariantAttribute("c", Variant::Currency(int64_t(n) * 12345));
        item->SetVariantAttribute("t", Variant::Date(40000 + double(n) / 16));
        item->SetVariantAttribute("b", Variant(n % 2 == 0));
        // Wraps modulo 2^32 to scatter the values over the unsigned range: n = 2 gives 1013904226.
        item->SetVariantAttribute("u", Variant::LongWord(uint32_t(n) * 2654435761u));
        // For n = 1 this is 8589934592, so every value after the first needs more than 32 bits.
        item->SetVariantAttribute("l", Variant::Int64(int64_t(n) << 33));
        item->SetVariantAttribute("w", Variant(std::u16string_view(u"wide")));
        item->SetVariantAttribute("x", Variant(std::string_view(longText)));
    }
    return doc;
}

// Arg 0: GetXml, 1: GetBinaryImage, 2: LoadBinaryXML.
void BM_TypedValues(benchmark::State& state) {
    const auto doc = BuildTypedTree(10000);
    const std::string image = doc->GetBinaryImage();
    for (auto _ : state) {
        switch (state.range(0)) {
        case 0:
            benchmark::DoNotOptimize(doc->GetXml());
            break;
        case 1:
            benchmark::DoNotOptimize(doc->GetBinaryImage());
            break;
        // Takes argument 2. Each load gets a new document, so creating and releasing it is part of
        // the time.
        default: {
            auto loaded = NewXmlDocument();
            loaded->LoadBinaryXML(image);
            benchmark::DoNotOptimize(loaded.get());
            break;
        }
        }
    }
}
BENCHMARK(BM_TypedValues)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

} // namespace
