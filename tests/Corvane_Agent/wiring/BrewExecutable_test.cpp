#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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

    // Runs the agent with "nobody" at the console and one "BREW_INSTALL" job for "firefox"; the
    // job's acknowledgement (sent on the queue's 30-second tick), "" when none came.
    std::string firefoxInstallAck(const std::string& jobId, const std::string& appGuid) {
        const testing::ConsoleSession session(agent_.root().path(), "nobody");
        const std::string bus = session.busVariable();
        EXPECT_FALSE(bus.empty()) << testing::readAll(agent_.root().path() / "logind.out");
        agent_.queueNextJob("<Response><JobID>" + jobId + "</JobID><JobQueueID>Q" + jobId +
                            "</JobQueueID><JobXmlData><Job><Type>BREW_INSTALL</Type><Token>"
                            "firefox</Token><AppGuid>" +
                            appGuid + "</AppGuid></Job></JobXmlData></Response>");
        if (bus.empty() || !agent_.installHelper() || !agent_.startAgent({bus})) {
            return "";
        }
        EXPECT_TRUE(testing::waitFor([&] { return !agent_.bodiesOf("JobAck").empty(); }, 120s))
            << agent_.agentOutput();
        const auto acks = agent_.bodiesOf("JobAck");
        return acks.empty() ? "" : acks.front();
    }

    testing::InstalledAgent agent_{kBrewDeviceId};
};

// A console user is logged in: the missing cask is installed as that user and the job's
// acknowledgement carries the handler's success answer and the job's AppGuid.
TEST_F(BrewExecutableTest, BrewInstallJobIsInstalledAndAnsweredWithTheAppGuid) {
    const std::string ack = firefoxInstallAck("BI1", "G-FX");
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

// The console user's own desktop entry and an application's metadata are FIFOs that nobody
// writes: the app list's refresh still ends, so the install job is answered.
TEST_F(BrewExecutableTest, BrewInstallJobIsAnsweredWhenTheUsersEntriesAreFifos) {
    const fs::path root = agent_.root().path();
    agent_.root().writeFile("etc/passwd",
                            "root:x:0:0:root:/root:/bin/sh\n"
                            "nobody:x:65534:65534:nobody:/home/nobody:/usr/sbin/nologin\n");
    const fs::path home = root / "home/nobody";
    const fs::path flatpak = home / ".local/share/flatpak";
    agent_.root().writeFile(
        "home/nobody/.local/share/flatpak/exports/share/applications/org.example.App.desktop",
        "[Desktop Entry]\nType=Application\nName=App\nExec=app\n");
    const fs::path metainfo = flatpak / "app/org.example.App/current/active/files/share/metainfo";
    fs::create_directories(metainfo);
    fs::create_directories(home / ".local/share/applications");
    ASSERT_EQ(::mkfifo((metainfo / "org.example.App.metainfo.xml").c_str(), 0644), 0);
    ASSERT_EQ(::mkfifo((home / ".local/share/applications/pipe.desktop").c_str(), 0644), 0);
    for (const auto& item : fs::recursive_directory_iterator(home)) {
        ASSERT_EQ(::lchown(item.path().c_str(), 65534, 65534), 0);
    }
    ASSERT_EQ(::lchown(home.c_str(), 65534, 65534), 0);

    const std::string ack = firefoxInstallAck("BF1", "G-FF");
    EXPECT_TRUE(agent_.logged("App list refreshed."));
    EXPECT_EQ(requestField(ack, "JobID"), "BF1");
    EXPECT_EQ(requestField(ack, "Success"), "true") << ack;
    EXPECT_EQ(requestField(ack, "JobComments"), "firefox installed successfully") << ack;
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
