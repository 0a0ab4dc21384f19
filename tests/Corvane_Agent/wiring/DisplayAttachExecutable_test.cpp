#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "tests/Corvane_Agent/wiring/ConsoleSessionSupport.h"
#include "tests/Corvane_Agent/wiring/InstalledAgentTestSupport.h"
#include "tests/support/PrivateDisplay.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::size_t occurrences(const std::string& text, const std::string& fragment) {
    std::size_t count = 0;
    for (auto at = text.find(fragment); at != std::string::npos;
         at = text.find(fragment, at + fragment.size())) {
        ++count;
    }
    return count;
}

// The installed agent, started without a display while seat0's active session is an X11 one,
// logs the move and the same process runs its program again with the session's display, a private
// copy of its leader's authority file, its bus, and the marker; that run cannot reach the display,
// goes on headless and does not move again.
TEST(DisplayAttachExecutableTest, HeadlessAgentStartsItselfAgainOnTheSessionsDisplayOnce) {
    testing::InstalledAgent agent("DEVICE-E2E-DISPLAY");
    const fs::path authority = agent.root().path() / "run/user/0/gdm/Xauthority";
    agent.root().writeFile("run/user/0/gdm/Xauthority", "cookie");
    agent.root().writeFile("proc/4242/environ", "XAUTHORITY=" + authority.string() + '\0' +
                                                    "DBUS_SESSION_BUS_ADDRESS=unix:path=/none" +
                                                    '\0');
    testing::ConsoleSession session(agent.root().path(), "root", {"x11", ":5", "4242"});
    const std::string bus = session.busVariable();
    ASSERT_FALSE(bus.empty());
    ASSERT_TRUE(agent.installHelper());
    ASSERT_TRUE(agent.startAgent({bus}));

    const fs::path environment = fs::path("/proc") / std::to_string(agent.agentPid()) / "environ";
    ASSERT_TRUE(testing::waitFor(
        [&] {
            return occurrences(agent.agentOutput(), "Corvane Agent ") >= 2 &&
                   testing::readAll(environment).find("CORVANE_DISPLAY_ATTACHED=1") !=
                       std::string::npos;
        },
        90s))
        << agent.agentOutput();
    const std::string variables = testing::readAll(environment);
    for (const std::string& expected :
         {std::string("DISPLAY=:5"),
          // The leader's file as its user read it, copied where only root may read it.
          "XAUTHORITY=" + (agent.root().dataFolder() / "Staging/Xauthority").string(),
          // Not a socket of the session's user: the user's standard bus instead.
          std::string("DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/0/bus"),
          "CORVANE_ROOT=" + agent.root().path().string(), bus}) {
        EXPECT_NE(variables.find(std::string(1, '\0') + expected + '\0'), std::string::npos)
            << expected;
    }
    EXPECT_TRUE(testing::waitFor(
        [&] { return agent.logged("Graphical session on seat0: restarting on display :5"); }, 30s));
    // The second run settles headless and stays.
    EXPECT_FALSE(agent.waitForAgentEnd(3s));
    EXPECT_EQ(occurrences(agent.agentOutput(), "Corvane Agent "), 2u) << agent.agentOutput();
    // Nothing of the first run stands in the second's way: later starts are still handed over.
    EXPECT_FALSE(agent.logged("Cannot listen at")) << agent.agentOutput();
}

// The agent started on a display whose server is stopped (its user may stop it) goes on without
// windows: its status check, job fetch and acknowledgements reach the server while the display
// stays stopped. Once the server runs again, the agent starts itself again on it within the retry.
TEST(DisplayAttachExecutableTest, StoppedDisplayLeavesTheAgentWorkingHeadlessUntilItAnswers) {
    const testing::PrivateDisplay display;
    ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
    testing::InstalledAgent agent("DEVICE-E2E-STOPPED-DISPLAY");
    agent.queueNextJob(testing::runScriptJob("SD1", "Q1", "echo STOPPED-DISPLAY"));
    ASSERT_TRUE(agent.installHelper());
    ASSERT_EQ(kill(display.pid(), SIGSTOP), 0);
    ASSERT_TRUE(agent.startAgent({"DISPLAY=" + display.name()}));

    // The acknowledgement queue sends on its 30-second tick.
    EXPECT_TRUE(testing::waitFor([&] { return agent.jobAck("SD1").has_value(); }, 120s))
        << agent.agentOutput();
    EXPECT_GE(agent.positionOf("/isenrolled"), 0);
    EXPECT_TRUE(agent.logged("X display " + display.name() + " does not answer within"))
        << agent.logText();
    EXPECT_EQ(occurrences(agent.agentOutput(), "Corvane Agent "), 1u) << agent.agentOutput();

    ASSERT_EQ(kill(display.pid(), SIGCONT), 0);
    EXPECT_TRUE(testing::waitFor(
        [&] { return occurrences(agent.agentOutput(), "Corvane Agent ") >= 2; }, 60s))
        << agent.agentOutput();
    EXPECT_TRUE(agent.logged("X display " + display.name() + " answers: restarting on it"))
        << agent.logText();
}

}  // namespace
}  // namespace corvane
