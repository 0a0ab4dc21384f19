#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/dispatch/Clock.h"
#include "platform/process/Process.h"
#include "platform/process/ProcessRunner.h"
#include "tests/support/ProcessEnd.h"
#include "tests/support/TempRoot.h"

namespace corvane::launcher {
namespace {

namespace fs = std::filesystem;

std::string launcherFileText(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The installed launcher under a temporary root, with a stub agent at the agent's path that
// writes its process identifier and keeps running as that one process, so that ending it leaves
// nothing behind.
class InstalledLauncher : public ::testing::Test {
  protected:
    InstalledLauncher() {
        root_.writeFile(kAgentRelative,
                        "#!/bin/sh\necho $$ > \"$CORVANE_ROOT/agent.started\"\n"
                        "exec sleep 600\n");
        fs::permissions(agentProgram(), fs::perms::owner_all);
    }
    ~InstalledLauncher() override {
        const std::string started = launcherFileText(root_.path() / "agent.started");
        if (!started.empty()) {
            // The stub is the grandchild of a detached start: its group is the intermediate's,
            // which may be gone, so it is ended by its own identifier too.
            ::kill(-std::stoi(started), SIGKILL);
            ::kill(std::stoi(started), SIGKILL);
            corvane::testing::awaitProcessEnd(std::stoi(started), std::chrono::seconds(30));
        }
    }

    fs::path agentProgram() const { return root_.path() / kAgentRelative; }

    // Runs the launcher to its end: its standard output, with standard error in "launcher.err".
    process::RunResult runLauncher() {
        process::SystemProcessRunner runner(Clock::system());
        process::RunRequest request;
        request.arguments = {"/bin/sh", "-c", "exec \"$0\" 2>\"$1\"", CORVANE_LAUNCHER_PATH,
                             (root_.path() / "launcher.err").string()};
        auto result = runner.run(request);
        EXPECT_TRUE(result);
        return result ? *result : process::RunResult{};
    }

    static constexpr const char* kAgentRelative =
        "Applications/Corvane Agent.app/Contents/MacOS/Corvane Agent";
    corvane::testing::TempRoot root_;
};

TEST_F(InstalledLauncher, StartsTheAgentDetachedWhenNoneRuns) {
    const auto result = runLauncher();
    EXPECT_EQ(result.termination, process::Termination{});
    EXPECT_EQ(result.output, "Hello, World!\nOutput: Corvane Vorn Started\n");
    EXPECT_EQ(launcherFileText(root_.path() / "launcher.err"), "Raw processCount: '0'\n");

    // The agent outlives the launcher.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (launcherFileText(root_.path() / "agent.started").empty() &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const std::string started = launcherFileText(root_.path() / "agent.started");
    ASSERT_FALSE(started.empty());
    EXPECT_EQ(::kill(std::stoi(started), 0), 0);
}

TEST_F(InstalledLauncher, LeavesARunningAgentAlone) {
    process::SpawnRequest request;
    request.arguments = {"/bin/sh", "-c", "sleep 60; true", agentProgram().string()};
    // Its group is ended with it: the shell's sleep too.
    request.ownProcessGroup = true;
    auto dummy = process::spawn(request);
    ASSERT_TRUE(dummy);

    const auto result = runLauncher();
    ::kill(-(*dummy)->pid(), SIGKILL);
    (*dummy)->wait();

    EXPECT_EQ(result.termination, process::Termination{});
    EXPECT_EQ(result.output, "Hello, World!\nOutput: Corvane Vorn Already Running\n");
    EXPECT_EQ(launcherFileText(root_.path() / "launcher.err"), "Raw processCount: '1'\n");
    EXPECT_FALSE(fs::exists(root_.path() / "agent.started"));
}

TEST_F(InstalledLauncher, FailedStartIsLoggedAndStillExitsZero) {
    fs::remove(agentProgram());
    const auto result = runLauncher();
    EXPECT_EQ(result.termination, process::Termination{});
    EXPECT_EQ(result.output.rfind("Hello, World!\nError: Could not start ", 0), 0u)
        << result.output;
    EXPECT_NE(result.output.find("No such file or directory\n"), std::string::npos);
}

}  // namespace
}  // namespace corvane::launcher
