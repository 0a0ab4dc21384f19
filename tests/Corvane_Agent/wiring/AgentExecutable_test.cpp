#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "tests/Corvane_Agent/wiring/InstalledAgentTestSupport.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;

constexpr const char* kDeviceId = "DEVICE-E2E-1";

// How the agent finds the desktop: none, or Qt's offscreen platform standing for a display; and
// whether the desktop module is beside the program when the agent starts.
struct Desktop {
    const char* name;
    std::vector<std::string> environment;
    bool hasDesktop;
    bool desktopModule;
};

void PrintTo(const Desktop& desktop, std::ostream* out) {
    *out << desktop.name;
}

// The Qt status menu's line on a machine without a tray host, as a build machine is.
constexpr const char* kNoTrayLine =
    "[UI] No system tray: the status-bar icon cannot be shown. Open the agent's window with "
    "\"Corvane Agent\" in the desktop's applications, or by starting the agent's program again.";

// The agent as installed, run under a temporary root folder against the loopback server, with
// the real helper tool, the record of the enrollment profile and an enrolling managed
// configuration.
class AgentExecutableTest : public ::testing::TestWithParam<Desktop> {
  protected:
    AgentExecutableTest() {
        agent_.queueNextJob(testing::runScriptJob("J1", "Q1", "echo from the test"));
    }

    testing::InstalledAgent agent_{kDeviceId};
};

TEST_P(AgentExecutableTest, EnrollsFetchesAndAcknowledgesAJobAndEndsOnlyAtLogOut) {
    ASSERT_TRUE(agent_.installHelper());
    if (!GetParam().desktopModule) {
        ASSERT_TRUE(std::filesystem::remove(agent_.program().parent_path() / "corvane-desktop.so"));
    }
    ASSERT_TRUE(agent_.startAgent(GetParam().environment));

    // The acknowledgement queue sends on its 30-second tick.
    ASSERT_TRUE(testing::waitFor([&] { return agent_.positionOf("JobAck") >= 0; }, 120s))
        << agent_.agentOutput();
    EXPECT_LT(agent_.positionOf("GetNextJob"), agent_.positionOf("JobProgressAck"));
    EXPECT_GE(agent_.positionOf("/isenrolled"), 0);
    EXPECT_LT(agent_.positionOf("/isenrolled"), agent_.positionOf("JobAck"));

    // The web engine (and Qt Quick and QML under it) is the web pages' module's, loaded only
    // when a page is first shown: neither run maps it, with a display or without.
    const std::string maps =
        testing::readAll("/proc/" + std::to_string(agent_.agentPid()) + "/maps");
    ASSERT_NE(maps.find("libQt6Core"), std::string::npos);
    for (const char* library : {"libQt6WebEngineCore", "libQt6Quick", "libQt6Qml"}) {
        EXPECT_EQ(maps.find(library), std::string::npos) << library;
    }
    EXPECT_TRUE(std::filesystem::exists(agent_.program().parent_path() / "corvane-webviews.so"));
    // Qt Widgets and Qt Gui are the desktop module's, loaded at start only with a desktop.
    for (const char* library : {"libQt6Widgets", "libQt6Gui", "corvane-desktop.so"}) {
        EXPECT_EQ(maps.find(library) != std::string::npos, GetParam().hasDesktop) << library;
    }
    // A desktop module that cannot be loaded leaves the agent running without windows.
    EXPECT_EQ(agent_.logged("Cannot load the desktop, running without windows: "),
              !GetParam().desktopModule);

    EXPECT_TRUE(agent_.logged("Starting reachability notifications"));
    EXPECT_TRUE(agent_.logged("registerForRemoteNotifications(badge, sound, alert)"));
    EXPECT_EQ(agent_.logged(kNoTrayLine), GetParam().hasDesktop);
    // What a person reads in the journal (the agent's standard error and output): the way to the
    // window where no tray shows the icon, in plain text, and none of the lines that only report
    // the agent's own workings.
    const std::string output = agent_.agentOutput();
    EXPECT_EQ(output.find(kNoTrayLine) != std::string::npos, GetParam().hasDesktop) << output;
    for (const char* noise : {"Decryption failed with status", "Interfaces Details:",
                              "Log file size calculation error", "XDG_RUNTIME_DIR not set"}) {
        EXPECT_EQ(output.find(noise), std::string::npos) << noise << " in\n" << output;
    }
    EXPECT_TRUE(agent_.logged("calling Get getNextJobQueue from app DidFinishLaunching"));
    EXPECT_TRUE(agent_.logged("Default Time Location Enable : refresh()"));
    // The daily scheduler comes first of the shared services, with its built-in triggers.
    long previous = -1;
    for (const char* line : {"Registering: DailyTrigger", "Registering: DailyMidNightTrigger",
                             "Registering: HourlyTrigger", "Registering: TwelveHourTrigger",
                             "RemoteService::shared"}) {
        const long at = agent_.logPosition(line);
        EXPECT_GT(at, previous) << line;
        previous = at;
    }
    EXPECT_TRUE(agent_.logged("Next trigger for TwelveHourTrigger scheduled at: "));

    // A later start hands "reopen" to the running agent and ends at once.
    const pid_t second =
        testing::spawnInRoot(agent_.root().path(), {agent_.program().string()},
                             agent_.root().path() / "second.out", GetParam().environment);
    ASSERT_GT(second, 0);
    int secondStatus = 0;
    ASSERT_TRUE(
        testing::waitFor([&] { return waitpid(second, &secondStatus, WNOHANG) == second; }, 30s));
    EXPECT_TRUE(WIFEXITED(secondStatus) && WEXITSTATUS(secondStatus) == 0) << secondStatus;
    EXPECT_TRUE(
        testing::waitFor([&] { return agent_.logged("setActivationPolicy(regular)"); }, 30s));

    ASSERT_EQ(kill(agent_.agentPid(), SIGINT), 0);
    ASSERT_TRUE(testing::waitFor(
        [&] { return agent_.logged("applicationShouldTerminate-> Cmd-Q, Quit menu item"); }, 30s));
    int status = 0;
    EXPECT_EQ(waitpid(agent_.agentPid(), &status, WNOHANG), 0);

    ASSERT_EQ(kill(agent_.agentPid(), SIGTERM), 0);
    const auto ended = agent_.waitForAgentEnd(20s);
    ASSERT_TRUE(ended.has_value());
    EXPECT_TRUE(WIFEXITED(*ended) && WEXITSTATUS(*ended) == 0) << *ended;
    EXPECT_TRUE(agent_.logged("applicationShouldTerminate-> Logout"));
}

INSTANTIATE_TEST_SUITE_P(
    , AgentExecutableTest,
    ::testing::Values(
        Desktop{"Headless", {}, false, true},
        Desktop{"Offscreen", {"QT_QPA_PLATFORM=offscreen"}, true, true},
        Desktop{"OffscreenWithoutDesktopModule", {"QT_QPA_PLATFORM=offscreen"}, false, false}),
    [](const ::testing::TestParamInfo<Desktop>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace corvane
