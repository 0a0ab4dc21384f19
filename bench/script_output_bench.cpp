// Time of the parsers of what maintenance scripts print, on ordinary output and on output built
// to be their slow case: the login and logout history as one long piece of "]", the users list
// as one record of line feeds, and output for the repeated-lines check whose lines all share
// their words with many others without resembling any. Each hostile shape runs from 1x to 16x
// (64 KB to 1 MB); its time should grow at most 20x.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>

#include "Corvane_Agent/core/DateUtil.h"
#include "Corvane_Agent/core/StringUtil.h"
#include "Corvane_Agent/core/Utility.h"
#include "Corvane_Agent/inventory/AnalyticsHelper.h"

namespace {

using namespace corvane;

constexpr std::int64_t k64KB = 64 * 1024;
constexpr std::int64_t k256KB = 256 * 1024;
constexpr std::int64_t k1MB = 1024 * 1024;

const inventory::AnalyticsHelper& analytics() {
    static const inventory::AnalyticsHelper helper = [] {
        inventory::AnalyticsHelper::Neighbours neighbours;
        neighbours.dates = std::make_shared<const DateUtil>(Clock::system(), "UTC", "en_US_POSIX");
        return inventory::AnalyticsHelper(std::move(neighbours));
    }();
    return helper;
}

std::string loginHistory(std::int64_t bytes) {
    std::string text;
    for (std::int64_t event = 0; static_cast<std::int64_t>(text.size()) < bytes; ++event) {
        text += std::string("[Sender ") + (event % 2 == 0 ? "loginwindow" : "sessionlogoutd") +
                "] [Time 2024-03-05 " + std::to_string(10 + event % 10) +
                ":20:30+0000] [ut_user user" + std::to_string(event % 7) + "]\n";
    }
    return text;
}

std::string usersList(std::int64_t bytes) {
    std::string text;
    for (std::int64_t user = 0; static_cast<std::int64_t>(text.size()) < bytes; ++user) {
        text += "user" + std::to_string(user) + "|Standard|RealName: User " + std::to_string(user) +
                "|" + std::to_string(1000 + user) + "|Disabled\n---\n";
    }
    return text;
}

// Lines of 12 words drawn from 24: any two share about a third of their words, so each line
// starts a group of its own, and every word is among a line's rarest in thousands of groups.
std::string sharedVocabularyLines(std::int64_t bytes) {
    std::mt19937 random(103);
    std::string text;
    while (static_cast<std::int64_t>(text.size()) < bytes) {
        std::uint32_t chosen = 0;
        for (int count = 0; count < 12;) {
            const auto word = static_cast<int>(random() % 24);
            if ((chosen & (1u << word)) == 0) {
                chosen |= 1u << word;
                ++count;
            }
        }
        for (int word = 0; word < 24; ++word) {
            if ((chosen & (1u << word)) != 0) {
                text += "w" + std::to_string(word) + " ";
            }
        }
        text += '\n';
    }
    return text;
}

void BM_LoginHistoryOrdinary(benchmark::State& state) {
    const std::string text = loginHistory(state.range(0));
    for (auto _ : state) {
        benchmark::DoNotOptimize(analytics().parseLoginLogoutOutput(text, "2024-03-05"));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_LoginHistoryOrdinary)->Arg(k64KB)->Unit(benchmark::kMillisecond);

void BM_LoginHistoryOfClosingBrackets(benchmark::State& state) {
    const std::string text = "[Sender loginwindow] [" + std::string(state.range(0), ']') + "\n";
    for (auto _ : state) {
        benchmark::DoNotOptimize(analytics().parseLoginLogoutOutput(text, "2024-03-05"));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_LoginHistoryOfClosingBrackets)
    ->Arg(k64KB)
    ->Arg(k256KB)
    ->Arg(k1MB)
    ->Unit(benchmark::kMillisecond);

void BM_UsersListOrdinary(benchmark::State& state) {
    const std::string text = usersList(state.range(0));
    for (auto _ : state) {
        benchmark::DoNotOptimize(Utility::userDetailsRecords(text));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_UsersListOrdinary)->Arg(k64KB)->Unit(benchmark::kMillisecond);

void BM_UsersListOfLineFeeds(benchmark::State& state) {
    const std::string text = "user|Standard|RealName: U|1000|" + std::string(state.range(0), '\n');
    for (auto _ : state) {
        benchmark::DoNotOptimize(Utility::userDetailsRecords(text));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_UsersListOfLineFeeds)
    ->Arg(k64KB)
    ->Arg(k256KB)
    ->Arg(k1MB)
    ->Unit(benchmark::kMillisecond);

void BM_RepetitiveOutputOfSharedVocabulary(benchmark::State& state) {
    const std::string text = sharedVocabularyLines(state.range(0));
    for (auto _ : state) {
        benchmark::DoNotOptimize(StringUtil::isRepetitiveOutput(text, 0.8, 0.6));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_RepetitiveOutputOfSharedVocabulary)
    ->Arg(k64KB)
    ->Arg(k256KB)
    ->Arg(k1MB)
    ->Unit(benchmark::kMillisecond);

// A timed-out job's ordinary output: progress lines that resemble each other.
void BM_RepetitiveOutputOfProgressLines(benchmark::State& state) {
    std::string text;
    for (std::int64_t line = 0; static_cast<std::int64_t>(text.size()) < state.range(0); ++line) {
        text += "Downloading part " + std::to_string(line) + " of the update package\n";
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(StringUtil::isRepetitiveOutput(text, 0.8, 0.6));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_RepetitiveOutputOfProgressLines)->Arg(k1MB)->Unit(benchmark::kMillisecond);

}  // namespace
