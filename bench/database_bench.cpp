// Pairs per second of "insert one job row, then fetch the oldest row" with 10,000 rows present:
// through CoreDataHelper background tasks, and as plain prepared SQLite statements on a copy of the
// same file (the baseline). Log lines are dropped: their cost is the log writer's, not the store's.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <condition_variable>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>

#include "Corvane_Agent/core/CoreDataHelper.h"
#include "Corvane_Agent/core/DatabaseTables.h"
#include "bench/StoreBenchFolder.h"
#include "platform/dispatch/Clock.h"

namespace corvane {
namespace {

constexpr int kRowsPresent = 10'000;

const char* const kInsertSql =
    "INSERT INTO \"StaticJobTable\" (\"jobID\", \"jobQueueID\", \"jobStatus\", \"insertedTime\", "
    "\"resumeTime\", \"encodedJobXMLData\", \"compositeJobId\", \"compositeJobQueueId\") "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?)";
const char* const kOldestSql =
    "SELECT \"objectID\", \"jobID\", \"jobQueueID\", \"jobStatus\", \"insertedTime\", "
    "\"resumeTime\", \"encodedJobXMLData\", \"compositeJobId\", \"compositeJobQueueId\" "
    "FROM \"StaticJobTable\" ORDER BY \"insertedTime\" LIMIT 1";

// A data folder holding a store with kRowsPresent job rows, and a copy of that store file.
class Fixture {
  public:
    static Fixture& shared() {
        static Fixture* const fixture = new Fixture;
        return *fixture;
    }

    const std::filesystem::path& dataFolder() const { return folder_.dataFolder(); }
    const std::filesystem::path& copy() const { return folder_.copy(); }
    Clock& clock() { return clock_; }

  private:
    Fixture()
        : folder_([this](store::Context& context) {
              for (int i = 0; i < kRowsPresent; ++i) {
                  auto row =
                      StaticJobTable::makeNew("J" + std::to_string(i), "R", "PEpvYi8+", clock_);
                  context.insert(row);
                  clock_.advance(std::chrono::milliseconds(1));
              }
          }) {}

    ManualClock clock_;
    bench::StoreBenchFolder folder_;
};

void BM_CoreDataHelperInsertThenFetchOldest(benchmark::State& state) {
    Fixture& fixture = Fixture::shared();
    CoreDataHelper helper(fixture.dataFolder());
    helper.persistentContainer();
    std::int64_t fetched = 0;
    for (auto _ : state) {
        helper.performBackgroundTask([&fixture](store::Context& context) {
            auto row = StaticJobTable::makeNew("N", "R", "PEpvYi8+", fixture.clock());
            context.insert(row);
        });
        std::promise<void> done;
        helper.performBackgroundTask(
            [&fetched](store::Context& context) {
                auto oldest = fetchEntities<StaticJobTable>(
                    std::nullopt, std::vector<store::SortDescriptor>{{"insertedTime", true}}, 1,
                    std::nullopt, context);
                fetched += oldest ? static_cast<std::int64_t>(oldest->size()) : 0;
            },
            [&done](bool) { done.set_value(); });
        done.get_future().wait();
    }
    if (fetched != state.iterations()) {
        state.SkipWithError("the oldest row was not fetched");
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CoreDataHelperInsertThenFetchOldest)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The same pairs as the agent issues them: without waiting for each one. At most kPairsInFlight
// pairs are queued at a time; the figure is pairs completed per second.
void BM_CoreDataHelperInsertThenFetchOldestQueued(benchmark::State& state) {
    constexpr int kPairsInFlight = 64;
    Fixture& fixture = Fixture::shared();
    CoreDataHelper helper(fixture.dataFolder());
    helper.persistentContainer();
    std::mutex mutex;
    std::condition_variable pairDone;
    int inFlight = 0;          // guarded by mutex
    std::int64_t fetched = 0;  // guarded by mutex
    for (auto _ : state) {
        {
            std::unique_lock lock(mutex);
            pairDone.wait(lock, [&] { return inFlight < kPairsInFlight; });
            ++inFlight;
        }
        helper.performBackgroundTask([&fixture](store::Context& context) {
            auto row = StaticJobTable::makeNew("N", "R", "PEpvYi8+", fixture.clock());
            context.insert(row);
        });
        auto rows = std::make_shared<std::size_t>(0);
        helper.performBackgroundTask(
            [rows](store::Context& context) {
                auto oldest = fetchEntities<StaticJobTable>(
                    std::nullopt, std::vector<store::SortDescriptor>{{"insertedTime", true}}, 1,
                    std::nullopt, context);
                *rows = oldest ? oldest->size() : 0;
            },
            [&, rows](bool) {
                std::lock_guard lock(mutex);
                --inFlight;
                fetched += static_cast<std::int64_t>(*rows);
                pairDone.notify_all();
            });
    }
    std::unique_lock lock(mutex);
    pairDone.wait(lock, [&] { return inFlight == 0; });
    if (fetched != state.iterations()) {
        state.SkipWithError("the oldest row was not fetched");
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CoreDataHelperInsertThenFetchOldestQueued)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

void BM_PreparedStatementsInsertThenFetchOldest(benchmark::State& state) {
    Fixture& fixture = Fixture::shared();
    sqlite3* db = nullptr;
    if (sqlite3_open(fixture.copy().c_str(), &db) != SQLITE_OK) {
        state.SkipWithError("cannot open the copy");
        return;
    }
    sqlite3_busy_timeout(db, 10'000);
    sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_stmt* oldest = nullptr;
    sqlite3_prepare_v2(db, kInsertSql, -1, &insert, nullptr);
    sqlite3_prepare_v2(db, kOldestSql, -1, &oldest, nullptr);
    std::int64_t fetched = 0;
    for (auto _ : state) {
        const double now = store::secondsSince1970(fixture.clock().now());
        sqlite3_bind_text(insert, 1, "N", -1, SQLITE_STATIC);
        sqlite3_bind_text(insert, 2, "R", -1, SQLITE_STATIC);
        sqlite3_bind_text(insert, 3, "Pending", -1, SQLITE_STATIC);
        sqlite3_bind_double(insert, 4, now);
        sqlite3_bind_null(insert, 5);
        sqlite3_bind_text(insert, 6, "PEpvYi8+", -1, SQLITE_STATIC);
        sqlite3_bind_null(insert, 7);
        sqlite3_bind_null(insert, 8);
        if (sqlite3_step(insert) != SQLITE_DONE) {
            state.SkipWithError(sqlite3_errmsg(db));
            break;
        }
        sqlite3_reset(insert);
        while (sqlite3_step(oldest) == SQLITE_ROW) {
            benchmark::DoNotOptimize(sqlite3_column_text(oldest, 1));
            ++fetched;
        }
        sqlite3_reset(oldest);
    }
    sqlite3_finalize(insert);
    sqlite3_finalize(oldest);
    sqlite3_close(db);
    if (fetched != state.iterations()) {
        state.SkipWithError("the oldest row was not fetched");
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PreparedStatementsInsertThenFetchOldest)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace corvane
