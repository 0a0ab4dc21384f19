// Lines per second that CommandExecutionHelper collects from a child printing 200,000 short lines
// through the helper and the output file, against the same child's output read straight from a
// pipe through platform/process. Each run is timed until its last line has been collected: the
// helper's fixed wait before the exit line is not part of the figure. "read_per_file_byte" is
// what this process read per byte of the output file: about 1 when no byte is read twice.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>

#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/helper_client/CommandExecutionHelper.h"
#include "bench/HelperBenchRoot.h"
#include "platform/process/ProcessRunner.h"
#include "tests/helper_tool/RunningHelper.h"

namespace {

using namespace corvane;

constexpr int kLines = 200000;
const std::string kLastLine = "line " + std::to_string(kLines);

std::vector<std::string> printingChild() {
    return {"seq", "-f", "line %.0f", std::to_string(kLines)};
}

// Bytes this process has read through read(2) and its kin so far.
long long bytesReadByThisProcess() {
    std::ifstream io("/proc/self/io");
    std::string key;
    long long value = 0;
    while (io >> key >> value) {
        if (key == "rchar:") {
            return value;
        }
    }
    return 0;
}

// One helper for the whole run; lines go nowhere: the logger's own cost is measured by its
// benchmark.
bench::HelperBenchRoot& runnerBench() {
    static bench::HelperBenchRoot& root = [&]() -> bench::HelperBenchRoot& {
        auto& made = bench::HelperBenchRoot::make("runner");
        Logger::shared().installWriter(nullptr);
        return made;
    }();
    root.select();
    return root;
}

void BM_CommandRunnerCollects200kLines(benchmark::State& state) {
    auto& bench = runnerBench();
    double readPerFileByte = 0;
    for (auto _ : state) {
        struct Progress {
            std::mutex mutex;
            std::condition_variable changed;
            std::chrono::steady_clock::time_point lastLine{};
            bool done = false;
            std::size_t outputBytes = 0;
            std::int64_t status = -1;
        };
        auto progress = std::make_shared<Progress>();
        auto runner = CommandExecutionHelper::create(Clock::system(), bench.remote());
        runner->timeout = 600;
        runner->onOutput = [progress](const std::string& line) {
            if (line == kLastLine) {
                std::lock_guard lock(progress->mutex);
                progress->lastLine = std::chrono::steady_clock::now();
                progress->changed.notify_all();
            }
        };
        runner->completion = [progress](const std::string& output, bool, std::int64_t status) {
            std::lock_guard lock(progress->mutex);
            progress->done = true;
            progress->outputBytes = output.size();
            progress->status = status;
            progress->changed.notify_all();
        };
        const long long readBefore = bytesReadByThisProcess();
        const auto start = std::chrono::steady_clock::now();
        runner->run(printingChild());
        runner.reset();
        std::unique_lock lock(progress->mutex);
        progress->changed.wait(lock, [&] { return progress->done; });
        if (progress->status != 0 ||
            progress->lastLine == std::chrono::steady_clock::time_point{}) {
            state.SkipWithError("the run did not collect every line");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(progress->lastLine - start).count());
        // The file held the output, the process-ID line and the exit line.
        const double fileBytes = static_cast<double>(progress->outputBytes) + 64;
        readPerFileByte = static_cast<double>(bytesReadByThisProcess() - readBefore) / fileBytes;
    }
    state.SetItemsProcessed(state.iterations() * kLines);
    state.counters["read_per_file_byte"] = readPerFileByte;
}
BENCHMARK(BM_CommandRunnerCollects200kLines)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(5);

void BM_PipeCollects200kLines(benchmark::State& state) {
    process::SystemProcessRunner runner(Clock::system());
    process::RunRequest request;
    request.arguments = printingChild();
    request.resolution = process::Resolution::likeEnv;
    for (auto _ : state) {
        std::string unfinished;
        int lines = 0;
        request.onOutput = [&](std::string_view piece) {
            unfinished.append(piece);
            std::size_t begin = 0;
            for (auto end = unfinished.find('\n'); end != std::string::npos;
                 end = unfinished.find('\n', begin)) {
                lines += end > begin ? 1 : 0;
                begin = end + 1;
            }
            unfinished.erase(0, begin);
        };
        if (!runner.run(request) || lines != kLines) {
            state.SkipWithError("the child's lines did not all arrive");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * kLines);
}
BENCHMARK(BM_PipeCollects200kLines)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
