// Bytes per second of the three rewriters that every server reply or stored job document passes
// through: ampersand normalisation, "&lt;"/"&gt;" unescaping and "$key$" substitution. Each runs
// on 256 KiB and 1 MiB of a hostile shape (the one that made the earlier repeated replacing
// quadratic) and of random printable text of the same size, which is the baseline: the hostile
// shape should cost at most a few times the random text, and four times the size about four times
// the time.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <random>
#include <string>

#include "Corvane_Agent/core/XMLUtil.h"
#include "Corvane_Agent/jobs/JobDocuments.h"

namespace corvane {
namespace {

enum Shape : int { kRandom = 0, kHostile = 1 };

constexpr std::size_t kKeys = 1'000;

// Printable ASCII, so "&" and "$" come about once in 95 characters.
std::string randomText(std::size_t size) {
    std::mt19937 generator(71);
    std::uniform_int_distribution<int> printable(0x20, 0x7E);
    std::string text(size, ' ');
    for (auto& c : text) {
        c = static_cast<char>(printable(generator));
    }
    return text;
}

// `unit` repeated to `size` characters, after `head`.
std::string repeated(std::string head, const std::string& unit, std::size_t size) {
    while (head.size() + unit.size() <= size) {
        head += unit;
    }
    return head;
}

const jobs::PlaceholderValues& placeholderValues() {
    static const jobs::PlaceholderValues values = [] {
        jobs::PlaceholderValues made;
        for (std::size_t i = 0; i < kKeys; ++i) {
            made.emplace("key" + std::to_string(i), "value " + std::to_string(i));
        }
        return made;
    }();
    return values;
}

// "$key0$$key1$..." over every key that has a value, again and again.
std::string placeholders(std::size_t size) {
    std::string text;
    for (std::size_t i = 0; text.size() < size; i = (i + 1) % kKeys) {
        text += "$key" + std::to_string(i) + "$";
    }
    text.resize(size);
    return text;
}

std::size_t sizeOf(const benchmark::State& state) {
    return static_cast<std::size_t>(state.range(0)) * 1024;
}

template <typename Rewrite>
void run(benchmark::State& state, const std::string& text, Rewrite rewrite) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(rewrite(text));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_NormalizeAmpersands(benchmark::State& state) {
    const std::size_t size = sizeOf(state);
    // "&" + "amp;" x k: the repeated collapsing took one pass over the whole text per "amp;".
    const std::string text =
        state.range(1) == kHostile ? repeated("&", "amp;", size) : randomText(size);
    run(state, text, [](const std::string& in) { return jobs::normalizeAmpersands(in); });
}

void BM_UnescapeAngleBrackets(benchmark::State& state) {
    const std::size_t size = sizeOf(state);
    // Replacing in place moved the rest of the text once per "&lt;".
    const std::string text =
        state.range(1) == kHostile ? repeated("", "&lt;", size) : randomText(size);
    run(state, text, [](const std::string& in) { return unescapeAngleBrackets(in); });
}

void BM_SubstitutePlaceholders(benchmark::State& state) {
    const std::size_t size = sizeOf(state);
    // Every key with a value cost one replacing pass over the whole text.
    const std::string text = state.range(1) == kHostile ? placeholders(size) : randomText(size);
    run(state, text, [](const std::string& in) {
        return jobs::substitutePlaceholders(in, placeholderValues());
    });
}

void shapes(benchmark::internal::Benchmark* benchmark) {
    benchmark->ArgNames({"KiB", "hostile"});
    for (const int kib : {256, 1024}) {
        for (const int shape : {kRandom, kHostile}) {
            benchmark->Args({kib, shape});
        }
    }
    benchmark->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_NormalizeAmpersands)->Apply(shapes);
BENCHMARK(BM_UnescapeAngleBrackets)->Apply(shapes);
BENCHMARK(BM_SubstitutePlaceholders)->Apply(shapes);

}  // namespace
}  // namespace corvane
