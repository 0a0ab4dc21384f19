// Time of the login banner script on a banner of short lines (each with a carriage return, which
// the greeter's keyfile escapes), from 256 KiB to 1 MiB, its size limit: the time should grow in
// proportion to the size, and 1 MiB take well under 5 s.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "Corvane_Agent/core/Encoding.h"
#include "tests/support/BannerScript.h"
#include "tests/support/TempRoot.h"

namespace {

constexpr std::int64_t k256KiB = 256 * 1024;
constexpr std::int64_t k1MiB = 1024 * 1024;

std::string shortLines(std::int64_t bytes) {
    std::string text;
    for (int line = 0; static_cast<std::int64_t>(text.size()) < bytes; ++line) {
        text += "Line " + std::to_string(line % 97) + "\r\n";
    }
    text.resize(static_cast<std::size_t>(bytes));
    return text;
}

void BM_BannerScriptShortLines(benchmark::State& state) {
    const corvane::testing::TempRoot root;
    std::filesystem::create_directories(root.path() / "usr/share/gdm/dconf");
    std::filesystem::create_directories(root.path() / "etc");
    const std::string encoded = corvane::base64Encode(shortLines(state.range(0)));
    const auto script =
        std::filesystem::path(CORVANE_SOURCE_DIR) / "scripts/launchhd/SetPolicyBanner.sh";
    for (auto _ : state) {
        const auto run = corvane::testing::runBannerScript(script, encoded);
        if (run.status != 0) {
            state.SkipWithError(run.output.c_str());
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BannerScriptShortLines)
    ->RangeMultiplier(2)
    ->Range(k256KiB, k1MiB)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
