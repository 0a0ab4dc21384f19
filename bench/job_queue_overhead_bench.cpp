// Microseconds per job of the stored job queue: 1,000 stored jobs, each taken by a tick, marked
// "InProgress", dispatched to a dispatcher that acknowledges it at once (job row deleted and
// acknowledgement row inserted in one transaction), whose kick takes the next row. The baseline
// makes the same two transactions per job (update; delete plus insert) as plain prepared SQLite
// statements on a file of the same schema. Log lines are dropped.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "Corvane_Agent/core/CoreDataHelper.h"
#include "Corvane_Agent/core/DatabaseTables.h"
#include "Corvane_Agent/core/EncryptionManager.h"
#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/jobs/JobAckHandler.h"
#include "Corvane_Agent/jobs/JobAckTransport.h"
#include "Corvane_Agent/jobs/JobDBHelper.h"
#include "Corvane_Agent/jobs/JobDispatcher.h"
#include "Corvane_Agent/jobs/JobManager.h"
#include "platform/dispatch/Clock.h"

namespace corvane {
namespace {

constexpr int kJobs = 1'000;

const EncryptionManager& benchCipher() {
    static const EncryptionManager cipher(
        "Test-Key-Materl-and-more-characters-that-only-fill-the-key-material-to-its-size",
        "Test-Init-Vector");
    return cipher;
}

std::filesystem::path freshFolder() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "corvane-jobbench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        std::abort();
    }
    return pattern;
}

std::string settings(EncryptedSettingKey key) {
    return key == EncryptedSettingKey::deviceId || key == EncryptedSettingKey::custemerID ? "B"
                                                                                          : "";
}

class NoTransport : public JobAckTransport {
  public:
    void post(const std::string&, const std::string&, const std::string&,
              Completion completion) override {
        completion(std::string());
    }
};

class AckAtOnce : public JobDispatcher {
  public:
    JobAckHandler* handler = nullptr;
    void processStaticJob(const pugi::xml_document& document) override {
        const auto response = document.child("Response");
        handler->scheduleJobAckToDeviceService(response.child("JobQueueID").text().as_string(),
                                               response.child("JobID").text().as_string(), true,
                                               "ok", std::nullopt, std::nullopt, [this](bool) {
                                                   std::lock_guard lock(mutex_);
                                                   ++acked_;
                                                   changed_.notify_all();
                                               });
    }
    void waitFor(int count) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return acked_ >= count; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int acked_ = 0;  // guarded by mutex_
};

void seed(CoreDataHelper& database, Clock& clock) {
    JobDBHelper inserter(database, benchCipher());
    std::promise<void> done;
    for (int i = 0; i < kJobs; ++i) {
        const auto id = std::to_string(i);
        inserter.insertJobIntoCoredata(
            "J" + id, "Q" + id, "Pending",
            "<Response><JobID>J" + id + "</JobID><JobQueueID>Q" + id + "</JobQueueID></Response>",
            clock.now(), std::nullopt, std::nullopt,
            i + 1 == kJobs ? std::function<void(bool)>([&](bool) { done.set_value(); }) : nullptr);
    }
    done.get_future().wait();
}

void BM_JobQueueThroughRunner(benchmark::State& state) {
    Logger::shared().installWriter(nullptr);
    ManualClock clock;
    NoTransport transport;
    NotificationCenter notifications;
    for (auto _ : state) {
        state.PauseTiming();
        const auto folder = freshFolder();
        {
            CoreDataHelper database(folder, makeStoredDataCipher(benchCipher()));
            seed(database, clock);
            std::mutex mutex;
            std::shared_ptr<JobManager> manager;
            JobAckHandler handler(database, transport, &settings, clock, [&] {
                std::lock_guard lock(mutex);
                if (manager) {
                    manager->processJobsInOrder();
                }
            });
            AckAtOnce dispatcher;
            dispatcher.handler = &handler;
            manager = JobManager::create(JobManager::Collaborators{
                database, benchCipher(), dispatcher, handler, &settings,
                [] { return std::optional<std::int64_t>(); }, clock, notifications});
            state.ResumeTiming();
            manager->processJobsInOrder();
            dispatcher.waitFor(kJobs);
            state.PauseTiming();
            std::weak_ptr<JobManager> last;
            {
                std::lock_guard lock(mutex);
                last = manager;
                manager.reset();
            }
            while (!last.expired()) {
                std::this_thread::yield();
            }
        }
        std::filesystem::remove_all(folder);
        state.ResumeTiming();
    }
    state.counters["us_per_job"] =
        benchmark::Counter(static_cast<double>(kJobs) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert,
                           benchmark::Counter::OneK::kIs1000);
}
BENCHMARK(BM_JobQueueThroughRunner)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void exec(sqlite3* db, const char* sql) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
        std::abort();
    }
}

void BM_JobQueueSameTransactionsDirect(benchmark::State& state) {
    Logger::shared().installWriter(nullptr);
    ManualClock clock;
    for (auto _ : state) {
        state.PauseTiming();
        const auto folder = freshFolder();
        {
            CoreDataHelper database(folder, makeStoredDataCipher(benchCipher()));
            seed(database, clock);
        }
        sqlite3* db = nullptr;
        sqlite3_open((folder / "DataBase" / "CoreDataBase.sqlite").c_str(), &db);
        exec(db, "PRAGMA journal_mode=WAL");
        exec(db, "PRAGMA synchronous=FULL");
        sqlite3_stmt* update = nullptr;
        sqlite3_stmt* remove = nullptr;
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db,
                           "UPDATE StaticJobTable SET jobStatus = ?, resumeTime = ? WHERE "
                           "objectID = ?",
                           -1, &update, nullptr);
        sqlite3_prepare_v2(db, "DELETE FROM StaticJobTable WHERE objectID = ?", -1, &remove,
                           nullptr);
        sqlite3_prepare_v2(db,
                           "INSERT INTO StaticJobAckTable (jobID, jobQueueID, endPoint, jobStatus, "
                           "retryCount, nextRetryTime, jobXml) VALUES (?, ?, ?, ?, ?, ?, ?)",
                           -1, &insert, nullptr);
        state.ResumeTiming();
        for (int i = 1; i <= kJobs; ++i) {
            exec(db, "BEGIN");
            sqlite3_bind_text(update, 1, "InProgress", -1, SQLITE_STATIC);
            sqlite3_bind_double(update, 2, 1.7e9);
            sqlite3_bind_int64(update, 3, i);
            sqlite3_step(update);
            sqlite3_reset(update);
            exec(db, "COMMIT");
            exec(db, "BEGIN");
            sqlite3_bind_int64(remove, 1, i);
            sqlite3_step(remove);
            sqlite3_reset(remove);
            sqlite3_bind_text(insert, 1, "J", -1, SQLITE_STATIC);
            sqlite3_bind_text(insert, 2, "Q", -1, SQLITE_STATIC);
            sqlite3_bind_text(insert, 3, "/deviceservices.ashx", -1, SQLITE_STATIC);
            sqlite3_bind_text(insert, 4, "Pending", -1, SQLITE_STATIC);
            sqlite3_bind_int(insert, 5, 0);
            sqlite3_bind_double(insert, 6, 1.7e9);
            sqlite3_bind_text(insert, 7, "PEFjay8+", -1, SQLITE_STATIC);
            sqlite3_step(insert);
            sqlite3_reset(insert);
            exec(db, "COMMIT");
        }
        state.PauseTiming();
        sqlite3_finalize(update);
        sqlite3_finalize(remove);
        sqlite3_finalize(insert);
        sqlite3_close(db);
        std::filesystem::remove_all(folder);
        state.ResumeTiming();
    }
    state.counters["us_per_job"] =
        benchmark::Counter(static_cast<double>(kJobs) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert,
                           benchmark::Counter::OneK::kIs1000);
}
BENCHMARK(BM_JobQueueSameTransactionsDirect)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
}  // namespace corvane
