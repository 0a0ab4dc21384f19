// Time of the text work that reads what others print or send, on inputs built to be the slow case
// for a naive reading, at 64 KB, 1 MB and 16 MB (the argument, in bytes): brew's JSON as one object
// with a key per 40 bytes, a timed-out script's output whose lines all differ, and HTML full of "&"
// that never ends a reference. Linear work grows 16 times from 1 MB to 16 MB; quadratic, 256.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "Corvane_Agent/apps/BrewCask.h"
#include "Corvane_Agent/core/HtmlText.h"
#include "Corvane_Agent/core/StringUtil.h"

namespace {

using namespace corvane;

constexpr std::int64_t k64KB = 64 * 1024;
constexpr std::int64_t k1MB = 1024 * 1024;
constexpr std::int64_t k16MB = 16 * 1024 * 1024;

// A cask list whose one artifact is an object of distinct keys, `bytes` long or a little more
// (4 MB holds about 100,000 keys).
std::string brewWithManyKeys(std::int64_t bytes) {
    std::string text = R"({"casks":[{"token":"t","version":"1","name":["T"],"artifacts":[{)";
    for (std::int64_t key = 0; static_cast<std::int64_t>(text.size()) < bytes; ++key) {
        text += (key == 0 ? "\"" : ",\"") + std::string("artifact-key-") + std::to_string(key) +
                "\":[\"value-text\"]";
    }
    return text + "}]}]}";
}

// Lines that share some words but never enough to resemble each other.
std::string distinctLines(std::int64_t bytes) {
    std::string text;
    for (std::int64_t line = 0; static_cast<std::int64_t>(text.size()) < bytes; ++line) {
        text += "step " + std::to_string(line) + " token-" + std::to_string(line * 7919) +
                " of the run\n";
    }
    return text;
}

std::string ampersandsWithoutEnd(std::int64_t bytes) {
    std::string text;
    while (static_cast<std::int64_t>(text.size()) < bytes) {
        text += "&amp x ";
    }
    return text;
}

void BM_BrewObjectWithManyKeys(benchmark::State& state) {
    const std::string text = brewWithManyKeys(state.range(0));
    for (auto _ : state) {
        const auto decoded = apps::BrewCask::decode(text);
        if (!decoded) {
            state.SkipWithError("the fixture does not decode");
            return;
        }
        benchmark::DoNotOptimize(decoded->casks.size());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_BrewObjectWithManyKeys)
    ->Arg(k64KB)
    ->Arg(k1MB)
    ->Arg(4 * k1MB)
    ->Arg(k16MB)
    ->Unit(benchmark::kMillisecond);

void BM_RepetitiveOutputOfDistinctLines(benchmark::State& state) {
    const std::string text = distinctLines(state.range(0));
    for (auto _ : state) {
        benchmark::DoNotOptimize(StringUtil::isRepetitiveOutput(text, 0.8, 0.6));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_RepetitiveOutputOfDistinctLines)
    ->Arg(k64KB)
    ->Arg(k1MB)
    ->Arg(k16MB)
    ->Unit(benchmark::kMillisecond);

void BM_HtmlWithUnendedReferences(benchmark::State& state) {
    const std::string text = ampersandsWithoutEnd(state.range(0));
    for (auto _ : state) {
        benchmark::DoNotOptimize(htmlToString(text));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_HtmlWithUnendedReferences)
    ->Arg(k64KB)
    ->Arg(k1MB)
    ->Arg(k16MB)
    ->Unit(benchmark::kMillisecond);

}  // namespace
