#include "platform/process/ProcessRunner.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "platform/dispatch/Clock.h"
#include "platform/process/ProcessLimits.h"
#include "tests/support/TempRoot.h"

namespace corvane::process {
namespace {

using namespace std::chrono_literals;

Result<RunResult> runLikeEnv(std::vector<std::string> arguments) {
    SystemProcessRunner runner(Clock::system());
    RunRequest request;
    request.arguments = std::move(arguments);
    request.resolution = Resolution::likeEnv;
    return runner.run(request);
}

struct EnvCase {
    std::vector<std::string> arguments;
    std::string output;
    Termination termination;
};

TEST(ProcessRunner, RunsVectorsTheWayEnvDoes) {
    const std::vector<EnvCase> cases = {
        {{"echo", "hi"}, "hi\n", {0, false}},
        {{"sh", "-c", "echo a; echo b >&2; echo c"}, "a\nb\nc\n", {0, false}},
        {{"sh", "-c", "exit 3"}, "", {3, false}},
        {{"sh", "-c", "kill -TERM $$"}, "", {15, true}},
        {{"no-such-tool"}, "env: no-such-tool: No such file or directory\n", {127, false}},
        {{"/no/such/dir/tool"},
         "env: /no/such/dir/tool: No such file or directory\n",
         {127, false}},
        {{"/bin/echo", "by path"}, "by path\n", {0, false}},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.arguments.front());
        auto result = runLikeEnv(testCase.arguments);
        ASSERT_TRUE(result.ok()) << result.error().description;
        EXPECT_GT(result.value().pid, 0);
        EXPECT_EQ(result.value().output, testCase.output);
        EXPECT_EQ(result.value().termination, testCase.termination);
        EXPECT_FALSE(result.value().timedOut);
    }
}

TEST(ProcessRunner, EnvResolutionFindsFilesOnPathAndReportsUnrunnableOnes) {
    testing::TempRoot root;
    const auto bin = root.path() / "bin";
    std::filesystem::create_directories(bin);
    root.writeFile("bin/plain-script", "echo from a script without an interpreter line\n");
    ::chmod((bin / "plain-script").c_str(), 0755);
    root.writeFile("bin/not-executable", "#!/bin/sh\necho never\n");
    ::chmod((bin / "not-executable").c_str(), 0644);
    const std::string previousPath = std::getenv("PATH");
    setenv("PATH", (bin.string() + ":" + previousPath).c_str(), 1);

    auto script = runLikeEnv({"plain-script"});
    auto denied = runLikeEnv({"not-executable"});
    setenv("PATH", previousPath.c_str(), 1);

    ASSERT_TRUE(script.ok());
    EXPECT_EQ(script.value().output, "from a script without an interpreter line\n");
    ASSERT_TRUE(denied.ok());
    EXPECT_EQ(denied.value().output, "env: not-executable: Permission denied\n");
    EXPECT_EQ(denied.value().termination.status, 126);
}

TEST(ProcessRunner, NoArgumentsPrintTheEnvironment) {
    setenv("CORVANE_PROCESS_TEST", "visible", 1);
    auto result = runLikeEnv({});
    unsetenv("CORVANE_PROCESS_TEST");
    ASSERT_TRUE(result.ok());
    EXPECT_NE(result.value().output.find("CORVANE_PROCESS_TEST=visible\n"), std::string::npos);
    EXPECT_EQ(result.value().termination.status, 0);
}

// Variables given with the run replace the parent's of the same name or join them, in the child
// only; a program run by its exact path takes the parent's environment as it is, so they refuse it.
TEST(ProcessRunner, VariablesOfARunChangeOnlyTheChildsEnvironment) {
    setenv("CORVANE_PROCESS_TEST", "parent", 1);
    setenv("CORVANE_PROCESS_KEPT", "kept", 1);
    SystemProcessRunner runner(Clock::system());
    RunRequest request;
    request.resolution = Resolution::likeEnv;
    request.variables = {"CORVANE_PROCESS_TEST=child", "CORVANE_PROCESS_NEW=new"};
    const auto result = runner.run(request);
    request.resolution = Resolution::exactPath;
    request.arguments = {"/usr/bin/env"};
    const auto exact = runner.run(request);
    EXPECT_STREQ(getenv("CORVANE_PROCESS_TEST"), "parent");
    unsetenv("CORVANE_PROCESS_TEST");
    unsetenv("CORVANE_PROCESS_KEPT");

    ASSERT_TRUE(result.ok());
    const std::string& output = result.value().output;
    for (const char* line : {"CORVANE_PROCESS_TEST=child\n", "CORVANE_PROCESS_NEW=new\n",
                             "CORVANE_PROCESS_KEPT=kept\n"}) {
        EXPECT_NE(output.find(line), std::string::npos) << line;
    }
    EXPECT_EQ(output.find("CORVANE_PROCESS_TEST=parent"), std::string::npos);
    ASSERT_FALSE(exact.ok());
    EXPECT_EQ(exact.error().code, EINVAL);
}

TEST(ProcessRunner, ExactPathOfMissingProgramIsASpawnError) {
    SystemProcessRunner runner(Clock::system());
    RunRequest request;
    request.arguments = {"/no/such/program"};
    auto result = runner.run(request);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().domain, kErrorDomain);
    EXPECT_EQ(result.error().code, ENOENT);
}

TEST(ProcessRunner, OutputLargerThanThePipeArrivesWhole) {
    auto result = runLikeEnv({"head", "-c", "3000000", "/dev/zero"});
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result.value().output, std::string(3000000, '\0'));
}

// Sizes around a read piece, the collected text's growth steps and the steps in which its room is
// prepared, so that a byte lost, doubled or left zero where a read goes straight into the text or
// through the buffer shows.
TEST(ProcessRunner, OutputOfEverySizeArrivesByteForByte) {
    corvane::testing::TempRoot root;
    const std::filesystem::path source = root.path() / "pattern";
    std::string pattern(7'000'000, '\0');
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        pattern[i] = static_cast<char>(i % 251);
    }
    std::ofstream(source, std::ios::binary) << pattern;
    const std::size_t piece = kReadChunkBytes;
    const std::size_t grown = piece * kOutputGrowthFactor;
    const std::size_t largeRoom = grown * kOutputGrowthFactor;
    const std::size_t prepared = kPreparedRoomBytes;
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, piece - 1, piece, piece + 1,
                                   grown, grown + 1, piece + grown, largeRoom, largeRoom + 1,
                                   prepared - 1, prepared, prepared + 1, pattern.size()}) {
        SCOPED_TRACE(size);
        auto result = runLikeEnv({"head", "-c", std::to_string(size), source.string()});
        ASSERT_TRUE(result.ok());
        EXPECT_TRUE(result.value().output == pattern.substr(0, size));
    }
}

TEST(ProcessRunner, StartedCallbackComesBeforeAnyOutput) {
    SystemProcessRunner runner(Clock::system());
    RunRequest request;
    request.arguments = {"sh", "-c", "echo first; echo second"};
    request.resolution = Resolution::likeEnv;
    std::vector<std::string> events;
    request.onStarted = [&](pid_t pid) { events.push_back("started " + std::to_string(pid)); };
    std::string streamed;
    request.onOutput = [&](std::string_view piece) {
        if (streamed.empty()) {
            events.push_back("output");
        }
        streamed.append(piece);
    };
    auto result = runner.run(request);
    ASSERT_TRUE(result.ok());
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], "started " + std::to_string(result.value().pid));
    EXPECT_EQ(events[1], "output");
    EXPECT_EQ(streamed, "first\nsecond\n");
    EXPECT_TRUE(result.value().output.empty());
}

TEST(ProcessRunner, TimeoutEndsTheProcessGroupAndKeepsWhatWasPrinted) {
    ManualClock clock;
    SystemProcessRunner runner(clock);
    RunRequest request;
    // The background sleep holds the pipe too: only ending the whole group ends the run.
    request.arguments = {"sh", "-c", "sleep 30 & echo early; wait"};
    request.resolution = Resolution::likeEnv;
    request.timeout = 5s;
    std::promise<void> printed;
    std::string streamed;
    request.onOutput = [&](std::string_view piece) {
        if (streamed.empty()) {
            printed.set_value();
        }
        streamed.append(piece);
    };
    auto running = std::async(std::launch::async, [&] { return runner.run(request); });
    ASSERT_EQ(printed.get_future().wait_for(20s), std::future_status::ready);
    clock.advance(4s);
    EXPECT_EQ(running.wait_for(0s), std::future_status::timeout);
    clock.advance(1s);
    ASSERT_EQ(running.wait_for(20s), std::future_status::ready);
    auto result = running.get();
    ASSERT_TRUE(result.ok());
    EXPECT_TRUE(result.value().timedOut);
    EXPECT_EQ(streamed, "early\n");
    EXPECT_EQ(result.value().termination, (Termination{SIGKILL, true}));
    EXPECT_EQ(clock.pendingCount(), 0u);
}

TEST(ProcessRunner, BackgroundHolderOfThePipeEndsReadingAfterTheGracePeriod) {
    // One that keeps the pipe open in silence, one that never stops writing into it.
    for (const char* background : {"sleep 30", "yes"}) {
        SCOPED_TRACE(background);
        testing::TempRoot root;
        const auto pidFile = root.path() / "background.pid";
        SystemProcessRunner runner(Clock::system());
        RunRequest request;
        request.arguments = {
            "sh", "-c",
            std::string(background) + " & echo $! > '" + pidFile.string() + "'; echo done"};
        request.resolution = Resolution::likeEnv;
        request.graceAfterExit = 50ms;
        auto result = runner.run(request);
        pid_t pid = 0;
        std::ifstream(pidFile) >> pid;
        ASSERT_GT(pid, 0);
        ::kill(pid, SIGKILL);
        ASSERT_TRUE(result.ok());
        EXPECT_NE(result.value().output.find("done\n"), std::string::npos);
        EXPECT_EQ(result.value().termination.status, 0);
    }
}

// The input reaches standard input in both resolutions and is closed after it, so a reader of the
// whole input ends; a child that ignores or never gets its input cannot upset the run either.
TEST(ProcessRunner, InputReachesStandardInputAndEnds) {
    SystemProcessRunner runner(Clock::system());
    const std::string secret = "top secret\nsecond line";
    for (const auto resolution : {Resolution::likeEnv, Resolution::exactPath}) {
        RunRequest request;
        request.arguments = {"/bin/cat"};
        request.resolution = resolution;
        request.input = secret;
        auto result = runner.run(request);
        ASSERT_TRUE(result.ok()) << result.error().description;
        EXPECT_EQ(result.value().output, secret);
    }
    RunRequest missing;
    missing.arguments = {"no-such-tool"};
    missing.resolution = Resolution::likeEnv;
    missing.input = std::string(kInputBytes, 'x');
    auto result = runner.run(missing);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result.value().termination, (Termination{127, false}));

    RunRequest tooLong;
    tooLong.arguments = {"/bin/cat"};
    tooLong.input = std::string(kInputBytes + 1, 'x');
    EXPECT_FALSE(runner.run(tooLong).ok());

    RunRequest none;
    none.arguments = {"/bin/cat"};
    EXPECT_EQ(runner.run(none).value().output, "");
}

TEST(ProcessRunner, ErrorOutputCanBeKeptOut) {
    SystemProcessRunner runner(Clock::system());
    for (const Resolution resolution : {Resolution::exactPath, Resolution::likeEnv}) {
        RunRequest request;
        request.arguments = {"/bin/sh", "-c", "echo out; echo err >&2"};
        request.resolution = resolution;
        request.discardErrorOutput = true;
        EXPECT_EQ(runner.run(request).value().output, "out\n");
    }
}

TEST(ChildProcess, SignalsStopOnceTheChildIsReaped) {
    auto child = spawn(SpawnRequest{{"sleep", "30"}, Resolution::likeEnv, false});
    ASSERT_TRUE(child.ok());
    EXPECT_FALSE(child.value()->tryWait().has_value());
    EXPECT_TRUE(child.value()->sendSignal(SIGTERM));
    EXPECT_EQ(child.value()->wait(), (Termination{SIGTERM, true}));
    EXPECT_EQ(child.value()->tryWait(), (Termination{SIGTERM, true}));
    EXPECT_FALSE(child.value()->sendSignal(SIGTERM));
}

TEST(ChildProcess, SignalFromAnotherThreadEndsAWait) {
    auto child = spawn(SpawnRequest{{"sleep", "30"}, Resolution::likeEnv, true});
    ASSERT_TRUE(child.ok());
    auto& process = *child.value();
    std::thread killer([&] { process.sendSignal(SIGKILL); });
    EXPECT_EQ(process.wait(), (Termination{SIGKILL, true}));
    killer.join();
}

}  // namespace
}  // namespace corvane::process
