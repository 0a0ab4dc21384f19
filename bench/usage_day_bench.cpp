// One day's usage report: the 1,000 closed sessions of one day in a table of 100,000 sessions over
// 100 days, through AnalyticsHelper::getUptimeData (a case- and diacritic-insensitive "contains" on
// the start time, then the day's JSON), and as a prepared SQLite statement that selects the same
// rows by a prefix LIKE on a copy of the same file and reads their columns (the baseline).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <future>
#include <string>

#include "Corvane_Agent/core/CoreDataHelper.h"
#include "Corvane_Agent/core/DatabaseTables.h"
#include "Corvane_Agent/inventory/AnalyticsHelper.h"
#include "bench/StoreBenchFolder.h"

namespace corvane {
namespace {

constexpr int kUsageDays = 100;
constexpr int kUsageSessionsPerDay = 1'000;
const char* const kUsageDay = "2024-02-20";

const char* const kUsageDaySql =
    "SELECT \"appName\", \"bundleID\", \"userName\", \"cameInForeground\", \"goneToBackground\", "
    "\"sessionDuration\" FROM \"AppAnalyticsTable\" WHERE \"cameInForeground\" LIKE ?1 AND "
    "\"goneToBackground\" != 'Data Unavailable'";

// "2024-01-01" plus `offset` days, in January to April 2024.
std::string usageDayText(int offset) {
    static constexpr int kMonthDays[] = {31, 29, 31, 30};
    int month = 0;
    while (offset >= kMonthDays[month]) {
        offset -= kMonthDays[month];
        ++month;
    }
    char text[32];
    std::snprintf(text, sizeof text, "2024-%02d-%02d", month + 1, offset + 1);
    return text;
}

bench::StoreBenchFolder& usageStore() {
    static auto* const folder = new bench::StoreBenchFolder([](store::Context& context) {
        for (int day = 0; day < kUsageDays; ++day) {
            const std::string date = usageDayText(day);
            for (int i = 0; i < kUsageSessionsPerDay; ++i) {
                char time[32];
                std::snprintf(time, sizeof time, " %02d:%02d:%02d", i / 60 % 24, i % 60, i % 60);
                auto row = AppAnalyticsTable::makeOpen("Application " + std::to_string(i % 40),
                                                       "/usr/bin/app" + std::to_string(i % 40),
                                                       "student", date + time + "+0100");
                row.goneToBackground = date + time + "+0100";
                row.sessionDuration = 1 + i % 600;
                context.insert(row);
            }
        }
    });
    return *folder;
}

void BM_UsageDayThroughAnalyticsHelper(benchmark::State& state) {
    CoreDataHelper store(usageStore().dataFolder());
    const inventory::AnalyticsHelper analytics({});
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::promise<std::size_t> done;
        store.performBackgroundTask([&](store::Context& context) {
            analytics.getUptimeData(context, kUsageDay, [&done](Result<std::string> day) {
                done.set_value(day ? day.value().size() : 0);
            });
        });
        bytes = done.get_future().get();
    }
    if (bytes < 1000) {
        state.SkipWithError("the day's data is missing");
    }
    state.counters["days/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_UsageDayThroughAnalyticsHelper)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_UsageDayPlainPrefixSelect(benchmark::State& state) {
    sqlite3* db = nullptr;
    if (sqlite3_open(usageStore().copy().c_str(), &db) != SQLITE_OK) {
        state.SkipWithError("cannot open the copy");
        return;
    }
    sqlite3_stmt* select = nullptr;
    if (sqlite3_prepare_v2(db, kUsageDaySql, -1, &select, nullptr) != SQLITE_OK) {
        state.SkipWithError(sqlite3_errmsg(db));
        sqlite3_close(db);
        return;
    }
    const std::string pattern = std::string(kUsageDay) + "%";
    std::size_t rows = 0;
    for (auto _ : state) {
        sqlite3_bind_text(select, 1, pattern.c_str(), -1, SQLITE_STATIC);
        rows = 0;
        while (sqlite3_step(select) == SQLITE_ROW) {
            for (int column = 0; column < 5; ++column) {
                benchmark::DoNotOptimize(sqlite3_column_text(select, column));
            }
            benchmark::DoNotOptimize(sqlite3_column_int(select, 5));
            ++rows;
        }
        sqlite3_reset(select);
    }
    sqlite3_finalize(select);
    sqlite3_close(db);
    state.counters["rows"] = static_cast<double>(rows);
    state.counters["days/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_UsageDayPlainPrefixSelect)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvane
