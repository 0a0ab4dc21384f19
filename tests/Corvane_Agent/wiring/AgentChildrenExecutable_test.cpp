#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/process/Descendants.h"
#include "tests/Corvane_Agent/wiring/ConsoleSessionSupport.h"
#include "tests/Corvane_Agent/wiring/InstalledAgentTestSupport.h"
#include "tests/support/PrivateDisplay.h"
#include "tests/support/ProcessEnd.h"
#include "tests/support/StubTools.h"

// What the installed agent starts on a display without a session bus: its own session bus and a
// script it runs for a job (the brew stub, held while it is looked at) start with no signal
// blocked, and none is left once the agent has ended. Nothing of the run goes to standard output.
namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A line of /proc/PID/status, after its name and the blanks that follow it.
std::string statusLine(pid_t pid, const std::string& name) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(name + ":", 0) == 0) {
            return line.substr(line.find_first_not_of(" \t", name.size() + 1));
        }
    }
    return "";
}

// The program and arguments of a process, separated by blanks.
std::string commandOf(pid_t pid) {
    std::string command = testing::readAll("/proc/" + std::to_string(pid) + "/cmdline");
    std::replace(command.begin(), command.end(), '\0', ' ');
    return command;
}

// Whether `pid` blocks no signal, or has ended. A shell blocks every signal from its fork of a
// command until the child's exec, and the child shows the shell's command line until then (the
// brew stub's wait loop forks a `sleep` each 50 ms): only a mask that lasts is one a process was
// started with.
bool blocksNoSignalForLong(pid_t pid) {
    return testing::waitFor(
        [&] {
            const std::string mask = statusLine(pid, "SigBlk");
            return mask.empty() || mask == "0000000000000000";
        },
        5s);
}

bool anyRuns(const std::vector<pid_t>& pids) {
    return std::any_of(pids.begin(), pids.end(),
                       [](pid_t pid) { return !testing::processEnded(pid); });
}

TEST(AgentChildrenExecutableTest, ChildrenStartWithNoSignalBlockedAndEndWithTheAgent) {
    testing::putStubToolsOnPath();
    testing::InstalledAgent agent("DEVICE-CHILDREN-1");
    const fs::path root = agent.root().path();
    // brew runs as the console user ("nobody"), who must reach the stubs and their records;
    // Homebrew's presence check is a stub that reports it present.
    const fs::path launchhd = agent.root().dataFolder() / "components/launchhd";
    fs::create_directories(launchhd);
    fs::create_directories(root / "tmp/stubs");
    fs::permissions(root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(root / "tmp", fs::perms::all | fs::perms::sticky_bit);
    fs::permissions(root / "tmp/stubs", fs::perms::all);
    fs::copy_file(fs::path(testing::fixturesBin()) / "corvane-stub", launchhd / "InstallBrew.sh");
    fs::permissions(launchhd / "InstallBrew.sh",
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                        fs::perms::others_read | fs::perms::others_exec);
    agent.root().writeFile("tmp/stubs/brew.reinstall.firefox.hold", "");
    const testing::ConsoleSession session(root, "nobody");
    const std::string bus = session.busVariable();
    ASSERT_FALSE(bus.empty()) << testing::readAll(root / "logind.out");
    agent.queueNextJob(
        "<Response><JobID>BC1</JobID><JobQueueID>QBC1</JobQueueID><JobXmlData><Job>"
        "<Type>BREW_INSTALL</Type><Token>firefox</Token><AppGuid>G-FX</AppGuid></Job>"
        "</JobXmlData></Response>");
    ASSERT_TRUE(agent.installHelper());
    // A bare X server: no session names a bus, so the agent starts its own.
    const testing::PrivateDisplay display({"-screen", "0", "1024x768x24"});
    ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
    // Standard output and standard error apart.
    const pid_t started =
        testing::spawnInRoot(root,
                             {"/bin/sh", "-c", "exec \"$0\" 2>\"$1\"", agent.program().string(),
                              (root / "agent.err").string()},
                             root / "agent.stdout", {"DISPLAY=" + display.name(), bus});
    ASSERT_GT(started, 0);
    ASSERT_TRUE(testing::waitFor([&] { return agent.logged("[UI] No system tray"); }, 60s))
        << testing::readAll(root / "agent.err");

    // A second start opens the main window, whose tab view adds the just-in-time tab.
    const pid_t second = testing::spawnInRoot(root, {agent.program().string()}, root / "second.out",
                                              {"DISPLAY=" + display.name()});
    ASSERT_GT(second, 0);
    ASSERT_TRUE(testing::waitFor(
        [&] {
            return testing::readAll(root / "agent.err").find("JIT Access tab added") !=
                   std::string::npos;
        },
        60s))
        << testing::readAll(root / "agent.err");
    waitpid(second, nullptr, 0);
    // The job's brew run, held.
    ASSERT_TRUE(testing::waitFor(
        [&] {
            return testing::readAll(root / "tmp/stubs/brew.args").find("reinstall\n") !=
                   std::string::npos;
        },
        120s))
        << testing::readAll(root / "agent.err");

    const std::vector<pid_t> children = process::descendantsInSession(started);
    std::string listed;
    bool ownBus = false;
    bool script = false;
    for (const pid_t child : children) {
        const std::string command = commandOf(child);
        listed += std::to_string(child) + " " + command + "\n";
        ownBus = ownBus || command.starts_with("dbus-daemon --session");
        script = script || command.find("/brew reinstall") != std::string::npos;
        EXPECT_TRUE(blocksNoSignalForLong(child)) << command << ": " << statusLine(child, "SigBlk");
        EXPECT_EQ(command.find("dbus-launch"), std::string::npos) << command;
    }
    EXPECT_TRUE(ownBus) << listed;
    EXPECT_TRUE(script) << listed;

    ASSERT_EQ(kill(started, SIGTERM), 0);
    int status = 0;
    ASSERT_TRUE(
        testing::waitFor([&] { return waitpid(started, &status, WNOHANG) == started; }, 60s));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(testing::waitFor([&] { return !anyRuns(children); }, 10s)) << listed;
    EXPECT_EQ(testing::readAll(root / "agent.stdout"), "")
        << "the run's lines go to standard error";
}

}  // namespace
}  // namespace corvane
