// Bytes per second that runBrewCommandQuick collects from a brew printing 64 MB, half to each of
// its streams, run as the user "nobody", against the same child, started the same way, whose
// combined output a plain read loop reads from one pipe: kept:0 throws what it reads away, kept:1
// appends it to a text, the simplest way to collect it, which shows what collecting alone costs on
// the machine. The presence check answers at once, so the figure is the run and its collection.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "Corvane_Agent/apps/HomebrewAppManager.h"
#include "Corvane_Agent/core/Logger.h"
#include "platform/dispatch/DispatchQueue.h"

namespace {

using namespace corvane;

constexpr long long kBrewOutputBytes = 64LL * 1024 * 1024;

// Homebrew reads as present.
class PresentHomebrew : public HelperProtocol, public HelperProxySource {
  public:
    void executeScriptAt(std::vector<std::string>, std::function<void(HelperScriptReply)> then,
                         HelperCallOptions) override {
        DispatchQueue::global().async([then] { then(HelperScriptReply{std::string(), {}, 0}); });
    }
    void executeAsyncCommandAt(std::vector<std::string>, const Url&,
                               std::function<void(HelperAsyncReply)>, HelperCallOptions) override {}
    Result<std::shared_ptr<HelperProtocol>> getRemote() override {
        return std::shared_ptr<HelperProtocol>(std::shared_ptr<void>(), this);
    }
};

// A folder that "nobody" can reach holding the printing brew, first on PATH; the root folder.
struct BrewBenchFolder {
    BrewBenchFolder() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "brew-bench.XXXXXX").string();
        folder = ::mkdtemp(pattern.data());
        ::chmod(folder.c_str(), 0755);
        const auto brew = folder / "brew";
        const std::string half = std::to_string(kBrewOutputBytes / 2);
        std::ofstream(brew) << "#!/bin/sh\nhead -c " << half << " /dev/zero &\nhead -c " << half
                            << " /dev/zero >&2\nwait\n";
        ::chmod(brew.c_str(), 0755);
        const char* path = std::getenv("PATH");
        ::setenv("PATH",
                 (folder.string() + ":" + (path != nullptr ? path : "/usr/bin:/bin")).c_str(), 1);
        ::setenv("CORVANE_ROOT", folder.c_str(), 1);
        Logger::shared().installWriter(nullptr);
    }
    ~BrewBenchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    std::filesystem::path folder;
};

void BM_BrewOutputCollected(benchmark::State& state) {
    BrewBenchFolder bench;
    PresentHomebrew helper;
    apps::AppsEnvironment environment;
    environment.helper = &helper;
    environment.runner = std::make_shared<process::SystemProcessRunner>(Clock::system());
    environment.consoleUser = [] { return std::string("nobody"); };
    environment.unamePath = "/nonexistent/uname";
    for (auto _ : state) {
        auto brew = std::make_shared<apps::AppManager::HomebrewAppManager>(environment);
        std::promise<std::size_t> collected;
        brew->runBrewCommandQuick(
            apps::BrewCommandLine::words("list"), false, false,
            [&collected](bool, std::string output) { collected.set_value(output.size()); });
        if (collected.get_future().get() != static_cast<std::size_t>(kBrewOutputBytes)) {
            state.SkipWithError("brew output incomplete");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * kBrewOutputBytes);
}
BENCHMARK(BM_BrewOutputCollected)->Unit(benchmark::kMillisecond)->UseRealTime();

// Starts brew as "nobody" with both of its streams on one pipe, as the runner does, without a
// shell between; returns the pipe's reading end.
int startBrewAsNobody(const std::filesystem::path& brew, const passwd& nobody, pid_t& pid) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        return -1;
    }
    pid = ::fork();
    if (pid == 0) {
        ::dup2(ends[1], STDOUT_FILENO);
        ::dup2(ends[1], STDERR_FILENO);
        // Raw system calls, as the runner's child makes them: this child has no other threads.
        if (::syscall(SYS_setgroups, 0, nullptr) == 0 &&
            ::syscall(SYS_setresgid, nobody.pw_gid, nobody.pw_gid, nobody.pw_gid) == 0 &&
            ::syscall(SYS_setresuid, nobody.pw_uid, nobody.pw_uid, nobody.pw_uid) == 0) {
            ::execl(brew.c_str(), "brew", static_cast<char*>(nullptr));
        }
        ::_exit(127);
    }
    ::close(ends[1]);
    if (pid < 0) {
        ::close(ends[0]);
        return -1;
    }
    return ends[0];
}

void BM_BrewOutputPlainReadLoop(benchmark::State& state) {
    BrewBenchFolder bench;
    const passwd* nobody = ::getpwnam("nobody");
    if (nobody == nullptr) {
        state.SkipWithError("no user nobody");
        return;
    }
    const bool keep = state.range(0) != 0;
    std::vector<char> buffer(64 * 1024);
    for (auto _ : state) {
        pid_t pid = -1;
        const int output = startBrewAsNobody(bench.folder / "brew", *nobody, pid);
        if (output < 0) {
            state.SkipWithError("brew could not be started");
            break;
        }
        long long total = 0;
        std::string kept;
        for (ssize_t count; (count = ::read(output, buffer.data(), buffer.size())) > 0;) {
            total += count;
            if (keep) {
                kept.append(buffer.data(), static_cast<std::size_t>(count));
            }
        }
        ::close(output);
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (total != kBrewOutputBytes) {
            state.SkipWithError("output incomplete");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * kBrewOutputBytes);
}
BENCHMARK(BM_BrewOutputPlainReadLoop)
    ->ArgName("kept")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
