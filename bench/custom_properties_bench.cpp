// Custom properties evaluated per second in one runner pass of 200 due script-backed properties
// ("echo" scripts) through the real helper tool: each is placed as root, run with "sh" and
// validated, the values stored and uploaded in one request. The baseline runs the same placed
// script files as 200 concurrent CommandExecutionHelper runs, with nothing around them.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <string>

#include "Corvane_Agent/core/CoreDataHelper.h"
#include "Corvane_Agent/core/DatabaseTables.h"
#include "Corvane_Agent/core/Encoding.h"
#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/helper_client/CommandExecutionHelper.h"
#include "Corvane_Agent/script_jobs/PropertiesUpdateThread.h"
#include "bench/HelperBenchRoot.h"
#include "platform/dispatch/DispatchQueue.h"
#include "tests/helper_tool/RunningHelper.h"

namespace {

using namespace corvane;

constexpr int kProperties = 200;

// One helper and one store for the whole run.
class PropertiesBench {
  public:
    static PropertiesBench& shared() {
        static PropertiesBench* const instance = new PropertiesBench;
        instance->root_.select();
        return *instance;
    }
    HelperRemote& remote() { return root_.remote(); }
    CoreDataHelper& database() { return *database_; }
    std::filesystem::path scriptFolder() const { return dataFolder() / "components/launchhd"; }

  private:
    PropertiesBench() : root_(bench::HelperBenchRoot::make("properties")) {
        std::filesystem::create_directories(dataFolder());
        database_ = std::make_unique<CoreDataHelper>(dataFolder());
        Logger::shared().installWriter(nullptr);
    }
    std::filesystem::path dataFolder() const {
        return root_.root() / "Library/Application Support/CorvaneVornMac";
    }
    bench::HelperBenchRoot& root_;
    std::unique_ptr<CoreDataHelper> database_;
};

// Every property due now with the value "old", so that each pass changes and uploads all.
void makeAllDue(CoreDataHelper& database) {
    std::promise<void> done;
    database.performBackgroundTask(
        [](store::Context& context) {
            context.removeAll<CustomPropertiesTable>();
            for (int index = 0; index < kProperties; ++index) {
                CustomPropertiesTable row;
                row.key = "p" + std::to_string(index);
                row.dataType = "Numbers";
                row.value = "old";
                row.retrieveValueFromScript = true;
                row.script = base64Encode("echo " + std::to_string(index));
                row.timeInterval = 60;
                row.nextTimeToExecute = Clock::system().now() - std::chrono::seconds(1);
                context.insert(row);
            }
        },
        [&](bool) { done.set_value(); });
    done.get_future().wait();
}

void BM_RunnerPassOf200Properties(benchmark::State& state) {
    auto& bench = PropertiesBench::shared();
    std::atomic<int> uploads{0};
    CustomPropertyServices services;
    services.database = &bench.database();
    services.helper = &bench.remote();
    services.isShellAvailable = [] { return true; };
    services.settings = [](EncryptedSettingKey) { return std::string("ID"); };
    services.postDeviceService = [&](const std::string&, const std::string&,
                                     CustomPropertyServices::PostCompletion completion) {
        ++uploads;
        completion(std::string("ok"));
    };
    const auto runner = PropertiesUpdateThread::create(services);
    for (auto _ : state) {
        state.PauseTiming();
        makeAllDue(bench.database());
        const int before = uploads.load();
        state.ResumeTiming();
        runner->startScriptRunner();
        while (uploads.load() == before) {
            MainRunLoop::waitForPending(std::chrono::milliseconds(5));
            MainRunLoop::runPending();
        }
        state.PauseTiming();
        runner->stopScriptRunner();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kProperties);
}
BENCHMARK(BM_RunnerPassOf200Properties)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

void BM_CommandRunnersOf200Scripts(benchmark::State& state) {
    auto& bench = PropertiesBench::shared();
    for (auto _ : state) {
        std::mutex mutex;
        std::condition_variable changed;
        int finished = 0;
        for (int index = 0; index < kProperties; ++index) {
            auto runner = CommandExecutionHelper::create(Clock::system(), bench.remote());
            runner->completion = [&](const std::string&, bool, std::int64_t) {
                std::lock_guard lock(mutex);
                ++finished;
                changed.notify_all();
            };
            runner->run(
                {"sh", (bench.scriptFolder() / ("Custom_Script_p" + std::to_string(index) + ".sh"))
                           .string()});
        }
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return finished == kProperties; });
    }
    state.SetItemsProcessed(state.iterations() * kProperties);
}
BENCHMARK(BM_CommandRunnersOf200Scripts)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace
