#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "tests/Corvane_Agent/wiring/ConsoleSessionSupport.h"
#include "tests/Corvane_Agent/wiring/InstalledAgentTestSupport.h"
#include "tests/support/StubTools.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::requestField;
using namespace std::chrono_literals;

constexpr const char* kBrewDeviceId = "DEVICE-E2E-BREW";

// The built agent with the real helper tool and the brew stub on PATH; Homebrew's presence check
// ("InstallBrew.sh") is a stub that reports it present. brew runs as the console user, who must
// reach the stubs' folder.
class BrewExecutableTest : public ::testing::Test {
  protected:
    BrewExecutableTest() {
        testing::putStubToolsOnPath();
        const fs::path launchhd = agent_.root().dataFolder() / "components/launchhd";
        const fs::path stubs = agent_.root().path() / "tmp/stubs";
        fs::create_directories(launchhd);
        fs::create_directories(stubs);
        fs::permissions(agent_.root().path(), fs::perms::owner_all | fs::perms::group_read |
                                                  fs::perms::group_exec | fs::perms::others_read |
                                                  fs::perms::others_exec);
        fs::permissions(agent_.root().path() / "tmp", fs::perms::all | fs::perms::sticky_bit);
        fs::permissions(stubs, fs::perms::all);
        fs::copy_file(fs::path(corvane::testing::fixturesBin()) / "corvane-stub",
                      launchhd / "InstallBrew.sh");
        fs::permissions(launchhd / "InstallBrew.sh",
                        fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
    }

    testing::InstalledAgent agent_{kBrewDeviceId};
};

// A console user is logged in: the missing cask is installed as that user and the job's
// acknowledgement carries the handler's success answer and the job's AppGuid.
TEST_F(BrewExecutableTest, BrewInstallJobIsInstalledAndAnsweredWithTheAppGuid) {
    const testing::ConsoleSession session(agent_.root().path(), "nobody");
    const std::string bus = session.busVariable();
    ASSERT_FALSE(bus.empty()) << testing::readAll(agent_.root().path() / "logind.out");
    agent_.queueNextJob(
        "<Response><JobID>BI1</JobID><JobQueueID>QBI1</JobQueueID><JobXmlData><Job>"
        "<Type>BREW_INSTALL</Type><Token>firefox</Token><AppGuid>G-FX</AppGuid></Job>"
        "</JobXmlData></Response>");
    ASSERT_TRUE(agent_.installHelper());
    ASSERT_TRUE(agent_.startAgent({bus}));

    // The acknowledgement queue sends on its 30-second tick.
    ASSERT_TRUE(testing::waitFor([&] { return !agent_.bodiesOf("JobAck").empty(); }, 120s))
        << agent_.agentOutput();
    const std::string ack = agent_.bodiesOf("JobAck").front();
    EXPECT_EQ(requestField(ack, "JobID"), "BI1");
    EXPECT_EQ(requestField(ack, "AppGuid"), "G-FX");
    EXPECT_EQ(requestField(ack, "Success"), "true") << ack;
    EXPECT_EQ(requestField(ack, "JobComments"), "firefox installed successfully") << ack;
    EXPECT_TRUE(agent_.logged("Application not found. Proceeding with installation."));
    const auto brewRuns = testing::readAll(agent_.root().path() / "tmp/stubs/brew.args");
    EXPECT_NE(brewRuns.find("reinstall\n"), std::string::npos) << brewRuns;
    // brew ran as the console user (nobody), not as the agent's root.
    EXPECT_TRUE(
        testing::readAll(agent_.root().path() / "tmp/stubs/brew.env").starts_with("65534\n"));
}

TEST_F(BrewExecutableTest, BrewTagLineOfARunScriptJobQueuesAnUninstall) {
    agent_.queueNextJob(testing::runScriptJob(
        "RSB1", "QRSB1", "echo tag&amp;lt;br/&amp;gt;!#corvane brew uninstall firefox"));
    ASSERT_TRUE(agent_.installHelper());
    ASSERT_TRUE(agent_.startAgent());
    EXPECT_TRUE(testing::waitFor(
        [&] { return agent_.logged("AppService started performing task uninstall - firefox"); },
        120s))
        << agent_.agentOutput();
}

}  // namespace
}  // namespace corvane
