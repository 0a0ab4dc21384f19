// Acknowledgements per second: 10,000 due rows in the real database drained by one JobAckManager
// tick against a cpp-httplib server on 127.0.0.1 that answers an empty 200, until every row is
// stored "Completed". The baseline posts the same 10,000 bodies through MDMService::post
// directly, all issued at once as the tick issues them. Log lines are dropped.
#include <benchmark/benchmark.h>

#include <atomic>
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
#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/jobs/JobAckManager.h"
#include "Corvane_Agent/jobs/JobAckTransport.h"
#include "Corvane_Agent/jobs/JobDocuments.h"
#include "Corvane_Agent/server/MDMService.h"
#include "bench/LoopbackMdm.h"
#include "platform/dispatch/Clock.h"

namespace corvane {
namespace {

constexpr int kAcks = 10'000;
constexpr std::size_t kServerThreads = 32;

bench::LoopbackMdm& sharedLoopback() {
    static auto* const instance = [] {
        Logger::shared().installWriter(nullptr);
        return new bench::LoopbackMdm(kServerThreads, 1,
                                      [](EncryptedSettingKey) { return std::string(); });
    }();
    return *instance;
}

std::string ackBody(int i) {
    return "<?xml version='1.0' standalone='yes' ?><Request><MsgType>Job</MsgType><JobID>J" +
           std::to_string(i) + "</JobID><Success>true</Success></Request>";
}

// Replies counted by callbacks that may still run after the iteration that posted has moved on:
// the callbacks share the counts, so none touches a frame that is gone.
struct ReplyCounts {
    std::mutex mutex;
    std::condition_variable changed;
    int posted = 0;    // guarded by mutex
    int replies = 0;   // guarded by mutex: callbacks that have returned
    int failures = 0;  // guarded by mutex

    void waitForReplies(int count) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return replies >= count; });
    }
    // Until every callback of every post made so far has returned.
    void waitUntilIdle() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return replies == posted; });
    }
};

// Counts replies on top of the agent's transport.
class CountingTransport : public JobAckTransport {
  public:
    explicit CountingTransport(JobAckTransport& inner) : inner_(inner) {}
    void post(const std::string& endPoint, const std::string& body,
              const std::string& sourceFunction, Completion completion) override {
        {
            std::lock_guard lock(counts_->mutex);
            ++counts_->posted;
        }
        inner_.post(
            endPoint, body, sourceFunction,
            [counts = counts_, completion = std::move(completion)](Result<std::string> reply) {
                const bool failed = !reply.ok();
                completion(std::move(reply));
                std::lock_guard lock(counts->mutex);
                ++counts->replies;
                counts->failures += failed ? 1 : 0;
                counts->changed.notify_all();
            });
    }
    ReplyCounts& counts() { return *counts_; }
    int failures() {
        std::lock_guard lock(counts_->mutex);
        return counts_->failures;
    }

  private:
    JobAckTransport& inner_;
    const std::shared_ptr<ReplyCounts> counts_ = std::make_shared<ReplyCounts>();
};

void BM_AckQueueDrain(benchmark::State& state) {
    auto& loopback = sharedLoopback();
    MDMServiceAckTransport agentTransport(loopback.mdm());
    NotificationCenter notifications;
    ManualClock clock;
    std::int64_t completed = 0;
    std::int64_t failedPosts = 0;  // the loopback server's refusals, not the agent's
    for (auto _ : state) {
        state.PauseTiming();
        std::string pattern =
            (std::filesystem::temp_directory_path() / "corvane-ackbench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        {
            CoreDataHelper database(pattern);
            std::promise<void> seeded;
            database.performBackgroundTask(
                [&](store::Context& context) {
                    for (int i = 0; i < kAcks; ++i) {
                        auto row = StaticJobAckTable::makeNew(
                            "J" + std::to_string(i), "Q", "/deviceservices.ashx",
                            jobs::encodeAckDocument(ackBody(i)), clock);
                        context.insert(row);
                    }
                },
                [&](bool) { seeded.set_value(); });
            seeded.get_future().wait();
            clock.advance(std::chrono::seconds(1));
            CountingTransport transport(agentTransport);
            auto manager = JobAckManager::create(
                JobAckManager::Collaborators{database, transport, clock, notifications});
            state.ResumeTiming();
            manager->processJobAckInOrder();
            transport.counts().waitForReplies(kAcks);
            std::promise<std::int64_t> done;
            database.performBackgroundTask([&](store::Context& context) {
                auto rows = fetchEntities<StaticJobAckTable>(
                    StaticJobAckTable::withStatus(kJobStatusCompleted), std::nullopt, std::nullopt,
                    std::nullopt, context);
                done.set_value(rows ? static_cast<std::int64_t>(rows->size()) : 0);
            });
            completed += done.get_future().get();
            failedPosts += transport.failures();
            state.PauseTiming();
            // Posts the tick made again after a refusal still call back into the manager and
            // the database: both stay until the last callback has returned.
            transport.counts().waitUntilIdle();
            std::weak_ptr<JobAckManager> last = manager;
            manager.reset();
            while (!last.expired()) {
                std::this_thread::yield();
            }
        }
        std::filesystem::remove_all(pattern);
        state.ResumeTiming();
    }
    if (completed != kAcks * state.iterations()) {
        const std::string error =
            "not every acknowledgement was completed; failed posts: " + std::to_string(failedPosts);
        state.SkipWithError(error.c_str());
    }
    state.counters["acks_per_second"] =
        benchmark::Counter(static_cast<double>(kAcks) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AckQueueDrain)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_MDMServicePostDirect(benchmark::State& state) {
    auto& loopback = sharedLoopback();
    for (auto _ : state) {
        const auto counts = std::make_shared<ReplyCounts>();
        counts->posted = kAcks;
        for (int i = 0; i < kAcks; ++i) {
            loopback.mdm().post("/deviceservices.ashx", ackBody(i), "bench(post:)",
                                [counts](Result<std::string>) {
                                    std::lock_guard lock(counts->mutex);
                                    ++counts->replies;
                                    counts->changed.notify_all();
                                });
        }
        counts->waitUntilIdle();
    }
    state.counters["acks_per_second"] =
        benchmark::Counter(static_cast<double>(kAcks) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MDMServicePostDirect)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
}  // namespace corvane
