// Time of redactSecrets over texts of 256 KB and 1 MB. Baseline: random printable text with line
// feeds, of the same size. The hostile shapes are those that cost a scan of the rest of the text
// per quote or per element in a scanner that starts over each time: a JSON quote followed by
// escaped quotes, elements with distinct names ending in "Password" that are never closed, and
// property-list password keys each followed by a value element of its own name that is never
// closed. Each should stay within 3x of the baseline at 1 MB, and 1 MB within 5x of 256 KB.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <random>
#include <string>

#include "Corvane_Agent/core/SecretRedaction.h"

namespace corvane {
namespace {

constexpr std::size_t kSmallText = 256 * 1024;
constexpr std::size_t kLargeText = 1024 * 1024;

std::string randomText(std::size_t size) {
    std::mt19937 random(20);
    std::uniform_int_distribution<int> printable(' ', '~' + 1);
    std::string text(size, ' ');
    for (char& c : text) {
        const int drawn = printable(random);
        c = drawn > '~' ? '\n' : static_cast<char>(drawn);
    }
    return text;
}

// `piece(i)` for i = 0, 1, 2, ... until the text holds `size` bytes.
template <typename Piece>
std::string repeated(std::size_t size, Piece piece) {
    std::string text;
    for (std::size_t i = 0; text.size() < size; ++i) {
        text += piece(i);
    }
    text.resize(size);
    return text;
}

std::string escapedQuotes(std::size_t size) {
    return "\"" + repeated(size - 1, [](std::size_t) { return "\\\""; });
}

std::string unclosedPasswordElements(std::size_t size) {
    return repeated(size, [](std::size_t i) { return "<e" + std::to_string(i) + "Password>x"; });
}

std::string unclosedPlistValues(std::size_t size) {
    return repeated(
        size, [](std::size_t i) { return "<key>UserPassword</key><v" + std::to_string(i) + ">"; });
}

template <std::string (*makeText)(std::size_t)>
void BM_RedactSecrets(benchmark::State& state) {
    const std::string text = makeText(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(redactSecrets(text));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

BENCHMARK_TEMPLATE(BM_RedactSecrets, randomText)
    ->Arg(kSmallText)
    ->Arg(kLargeText)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_RedactSecrets, escapedQuotes)
    ->Arg(kSmallText)
    ->Arg(kLargeText)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_RedactSecrets, unclosedPasswordElements)
    ->Arg(kSmallText)
    ->Arg(kLargeText)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_RedactSecrets, unclosedPlistValues)
    ->Arg(kSmallText)
    ->Arg(kLargeText)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvane
