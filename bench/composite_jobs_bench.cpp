// Sub-jobs confirmed and stored per second: one composite job of 1,000 sub-jobs handed to the
// fetch loop's composite handling, which confirms each sub-job through MDMService::post to a
// cpp-httplib server on 127.0.0.1 (empty 200 replies, 50 confirmations in flight) and stores the
// confirmed ones in list order in a real database, until the last row is committed. The baseline
// posts the same 1,000 JobProgressAck bodies through MDMService::post directly, 50 in flight.
// Log lines are dropped, except that the end of the composite run is watched for.
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>

#include "Corvane_Agent/core/CoreDataHelper.h"
#include "Corvane_Agent/core/DatabaseTables.h"
#include "Corvane_Agent/core/EncryptionManager.h"
#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/jobs/JobAckHandler.h"
#include "Corvane_Agent/jobs/JobDBHelper.h"
#include "Corvane_Agent/jobs/JobDispatcher.h"
#include "Corvane_Agent/jobs/JobFetcher.h"
#include "Corvane_Agent/jobs/JobLimits.h"
#include "Corvane_Agent/server/MDMService.h"
#include "bench/LoopbackMdm.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchQueue.h"

namespace corvane {
namespace {

constexpr int kSubJobs = 1'000;
constexpr std::size_t kServerThreads = 64;
constexpr const char* kAllDelivered = "All composite sub-jobs completed in order";

// Signals once the composite run's final line is written; drops every line.
class CompletionWatch : public LogWriter {
  public:
    void write(const LogEntry& entry) override {
        if (entry.message == kAllDelivered) {
            done = true;
        }
    }
    std::atomic<bool> done{false};
};

class NoDispatch : public JobDispatcher, public DynamicJobDispatcher {
  public:
    void processStaticJob(const pugi::xml_document&) override {}
    void processDynamicJob(const pugi::xml_document&) override {}
};

bench::LoopbackMdm& sharedLoopback() {
    static auto* const instance =
        new bench::LoopbackMdm(kServerThreads, 2, [](EncryptedSettingKey key) -> std::string {
            return key == EncryptedSettingKey::deviceId ? "DEV-1" : "CUST-1";
        });
    return *instance;
}

std::string compositeDocument() {
    std::string text = "<Response><SubJobList>";
    for (int i = 0; i < kSubJobs; ++i) {
        const std::string id = std::to_string(i);
        text += "<SubJobXmlData><JobID>S" + id + "</JobID><JobQueueID>Q" + id +
                "</JobQueueID><JobXmlData><Job><Type>RunScript</Type><Script>echo " + id +
                "</Script></Job></JobXmlData></SubJobXmlData>";
    }
    return text + "</SubJobList></Response>";
}

std::string progressAckBody(int i) {
    return "<?xml version='1.0' standalone='yes' ?><Request><MsgType>Job</MsgType><SubMsgType>"
           "JobProgressAck</SubMsgType><DeviceID>DEV-1</DeviceID><JobID>S" +
           std::to_string(i) + "</JobID><JobQueueID>Q" + std::to_string(i) +
           "</JobQueueID><XMLVersion>0</XMLVersion></Request>";
}

void BM_CompositeJob(benchmark::State& state) {
    auto& loopback = sharedLoopback();
    MDMServiceJobTransport transport(loopback.mdm());
    ManualClock clock;
    const EncryptionManager cipher(
        "Test-Key-Materl-and-more-characters-that-only-fill-the-key-material-to-its-size",
        "Test-Init-Vector");
    NoDispatch dispatch;
    pugi::xml_document document;
    document.load_string(compositeDocument().c_str());
    std::int64_t stored = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::string folder =
            (std::filesystem::temp_directory_path() / "corvane-compositebench-XXXXXX").string();
        if (mkdtemp(folder.data()) == nullptr) {
            std::abort();
        }
        auto watch = std::make_shared<CompletionWatch>();
        auto previous = Logger::shared().installWriter(watch);
        {
            CoreDataHelper database(folder, makeStoredDataCipher(cipher));
            JobDBHelper jobStore(database, cipher);
            JobAckHandler ackHandler(
                database, transport, [&](EncryptedSettingKey key) { return loopback.setting(key); },
                clock, [] {});
            auto fetcher = JobFetcher::create(JobFetcher::Collaborators{
                transport, jobStore, ackHandler, [] {}, dispatch, dispatch,
                [&](EncryptedSettingKey key) { return loopback.setting(key); }, nullptr, nullptr,
                clock});
            std::promise<void> opened;
            database.performBackgroundTask([](store::Context&) {},
                                           [&](bool) { opened.set_value(); });
            opened.get_future().wait();
            state.ResumeTiming();

            fetcher->handleCompositeJob("Composite", document, "C1", "CQ1");
            while (!watch->done) {
                MainRunLoop::waitForPending(std::chrono::milliseconds(5));
                MainRunLoop::runPending();
            }
            std::promise<std::int64_t> rows;
            database.performBackgroundTask([&](store::Context& context) {
                auto all = fetchEntities<StaticJobTable>(std::nullopt, std::nullopt, std::nullopt,
                                                         std::nullopt, context);
                rows.set_value(all ? static_cast<std::int64_t>(all->size()) : 0);
            });
            stored += rows.get_future().get();

            state.PauseTiming();
            std::weak_ptr<JobFetcher> last = fetcher;
            fetcher.reset();
            while (!last.expired()) {
                MainRunLoop::runPending();
                std::this_thread::yield();
            }
        }
        Logger::shared().installWriter(previous);
        std::filesystem::remove_all(folder);
        state.ResumeTiming();
    }
    if (stored != kSubJobs * state.iterations()) {
        state.SkipWithError("not every sub-job was stored");
    }
    state.counters["subjobs_per_second"] =
        benchmark::Counter(static_cast<double>(kSubJobs) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CompositeJob)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// Keeps `limit` posts in flight: each reply starts the next post from the reply's thread.
class DirectPoster {
  public:
    explicit DirectPoster(MDMService& mdm) : mdm_(mdm) {}
    void run(std::size_t limit) {
        for (std::size_t i = 0; i < limit; ++i) {
            postNext();
        }
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return replies_ == kSubJobs; });
    }

  private:
    void postNext() {
        const int index = next_++;
        if (index >= kSubJobs) {
            return;
        }
        mdm_.post("/deviceservices.ashx", progressAckBody(index), "bench(sendJobInProgressAck:)",
                  [this](Result<std::string>) {
                      postNext();
                      // Last touch of this object: run() may return and destroy it right after.
                      std::lock_guard lock(mutex_);
                      ++replies_;
                      changed_.notify_all();
                  });
    }

    MDMService& mdm_;
    std::atomic<int> next_{0};
    std::mutex mutex_;
    std::condition_variable changed_;
    int replies_ = 0;  // guarded by mutex_
};

void BM_ProgressAckPostsDirect(benchmark::State& state) {
    auto& loopback = sharedLoopback();
    auto previous = Logger::shared().installWriter(nullptr);
    for (auto _ : state) {
        DirectPoster poster(loopback.mdm());
        poster.run(jobs::kCompositeAckLimit);
    }
    Logger::shared().installWriter(previous);
    state.counters["posts_per_second"] =
        benchmark::Counter(static_cast<double>(kSubJobs) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ProgressAckPostsDirect)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace corvane
