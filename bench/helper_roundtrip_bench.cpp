// Calls through the privileged helper against the same work done directly through
// platform/process: the cost of a fresh connection, the caller check and the reply (a), and of
// streaming a child's output into the caller's file (b).
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>

#include "bench/HelperBenchRoot.h"
#include "helper_tool/CallerCheck.h"
#include "platform/process/ProcessRunner.h"
#include "platform/xpc/CallerIdentity.h"
#include "tests/helper_tool/RunningHelper.h"

namespace {

using namespace corvane;

constexpr std::size_t kStreamBytes = 64u * 1024 * 1024;

// One helper for the whole run.
bench::HelperBenchRoot& roundTripBench() {
    static bench::HelperBenchRoot& root = bench::HelperBenchRoot::make("roundtrip");
    root.select();
    return root;
}

std::vector<std::string> streamingChild(const std::string& redirect = "") {
    return {"sh", "-c",
            "head -c " + std::to_string(kStreamBytes) + " /dev/zero | tr '\\0' x" + redirect};
}

void BM_HelperScriptTrue(benchmark::State& state) {
    roundTripBench();
    for (auto _ : state) {
        auto outcome = testing::callHelper(testing::scriptRequest({"true"}));
        if (!outcome.result || !outcome.result->ok()) {
            state.SkipWithError("helper call failed");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HelperScriptTrue)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_ProcessRunnerTrue(benchmark::State& state) {
    process::SystemProcessRunner runner(Clock::system());
    process::RunRequest request;
    request.arguments = {"true"};
    request.resolution = process::Resolution::likeEnv;
    for (auto _ : state) {
        if (!runner.run(request)) {
            state.SkipWithError("spawn failed");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ProcessRunnerTrue)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The same through posix_spawn with the program's path, for the cost of resolving in the child.
void BM_ProcessRunnerTrueByPath(benchmark::State& state) {
    process::SystemProcessRunner runner(Clock::system());
    process::RunRequest request;
    request.arguments = {"/usr/bin/true"};
    for (auto _ : state) {
        if (!runner.run(request)) {
            state.SkipWithError("spawn failed");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ProcessRunnerTrueByPath)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The caller check as the helper runs it per connection, digest cached as after the first call.
void BM_CallerCheck(benchmark::State& state) {
    auto& bench = roundTripBench();
    const auto infoPlist =
        bench.root() / "Library/PrivilegedHelperTools" / helper_protocol::kHelperInfoPlistName;
    int ends[2];
    ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends);
    for (auto _ : state) {
        auto caller = xpc::identifyCaller(ends[0]);
        auto requirement = helper::loadRequirement(infoPlist);
        if (!caller || !requirement || xpc::unmetRequirement(caller.value(), requirement.value())) {
            state.SkipWithError("caller check failed");
            break;
        }
    }
    ::close(ends[0]);
    ::close(ends[1]);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CallerCheck)->Unit(benchmark::kMicrosecond);

// What the first connection of a program pays once: hashing its executable.
void BM_ExecutableDigestUncached(benchmark::State& state) {
    const auto self = testing::selfExecutable();
    for (auto _ : state) {
        benchmark::DoNotOptimize(xpc::fileSha256(self));
    }
    state.SetBytesProcessed(state.iterations() *
                            static_cast<int64_t>(std::filesystem::file_size(self)));
}
BENCHMARK(BM_ExecutableDigestUncached)->Unit(benchmark::kMillisecond);

// (b) The whole asynchronous call: until its reply, a second after the output has ended.
void BM_HelperAsyncStream64MB(benchmark::State& state) {
    auto& bench = roundTripBench();
    const auto file = bench.root() / "stream.txt";
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove(file);
        { std::ofstream create(file); }
        state.ResumeTiming();
        auto outcome =
            testing::callHelper(testing::asyncRequest(streamingChild(), file), Clock::system(),
                                std::chrono::seconds(600), std::chrono::seconds(600));
        if (!outcome.result || !outcome.result->ok()) {
            state.SkipWithError("helper call failed");
            return;
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kStreamBytes));
}
BENCHMARK(BM_HelperAsyncStream64MB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// (b) The same call timed until the last output byte is in the file, without the fixed wait
// before the exit line.
void BM_HelperAsyncStream64MBUntilLastByte(benchmark::State& state) {
    auto& bench = roundTripBench();
    const auto file = bench.root() / "stream.txt";
    for (auto _ : state) {
        std::filesystem::remove(file);
        { std::ofstream create(file); }
        const auto start = std::chrono::steady_clock::now();
        auto call = std::async(std::launch::async, [&] {
            return testing::callHelper(testing::asyncRequest(streamingChild(), file),
                                       Clock::system(), std::chrono::seconds(600),
                                       std::chrono::seconds(600));
        });
        std::error_code error;
        while (std::filesystem::file_size(file, error) < kStreamBytes + 32) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        call.get();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kStreamBytes));
}
BENCHMARK(BM_HelperAsyncStream64MBUntilLastByte)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);

void BM_DirectStream64MB(benchmark::State& state) {
    auto& bench = roundTripBench();
    const auto file = bench.root() / "direct.txt";
    process::SystemProcessRunner runner(Clock::system());
    process::RunRequest request;
    request.arguments = streamingChild(" > '" + file.string() + "'");
    request.resolution = process::Resolution::likeEnv;
    for (auto _ : state) {
        if (!runner.run(request)) {
            state.SkipWithError("spawn failed");
            return;
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kStreamBytes));
}
BENCHMARK(BM_DirectStream64MB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
