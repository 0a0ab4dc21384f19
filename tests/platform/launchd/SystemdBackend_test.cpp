#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/launchd/Launchd.h"
#include "platform/xpc/CallerIdentity.h"
#include "tests/helper_tool/RunningHelper.h"
#include "tests/support/FileReads.h"
#include "tests/support/StubTools.h"
#include "tests/support/TempRoot.h"

namespace corvane::launchd {
namespace {

namespace fs = std::filesystem;

const std::string kUnitHelperLabel = "com.brimlow.Corvane-Vorn.CommandLineHelper";
const std::string kUnitHelperProgram = "/Library/PrivilegedHelperTools/" + kUnitHelperLabel;

// The helper's job installed through the systemd back-end, the stub service manager of
// tests/fixtures/bin starting the installed program.
class SystemdBackend : public ::testing::Test {
  protected:
    void SetUp() override {
        corvane::testing::putStubToolsOnPath();
        selectBackend(Backend::systemd);
        const fs::path infoPlist = root_.path() / "agent" / (kUnitHelperLabel + "-Info.plist");
        fs::create_directories(infoPlist.parent_path());
        std::ofstream(infoPlist) << corvane::testing::infoPlistAdmittingSelf();
        request_ = BlessRequest{JobDefinition{kUnitHelperLabel,
                                              kUnitHelperProgram,
                                              {kUnitHelperProgram},
                                              {kUnitHelperLabel},
                                              true,
                                              "/tmp/CorvaneAgent.CommandLineHelperOutput.log",
                                              "/tmp/CorvaneAgent.CommandLineHelperError.log"},
                                CORVANE_HELPER_PATH, infoPlist,
                                xpc::fileSha256(CORVANE_HELPER_PATH).value()};
    }
    void TearDown() override {
        stopStartedJobs();
        selectBackend(std::nullopt);
    }
    fs::path unitFile() const {
        return root_.path() / "etc/systemd/system" / (kUnitHelperLabel + ".service");
    }
    std::vector<std::vector<std::string>> calls() const {
        return corvane::testing::stubCallsIn(root_.path() / "tmp/stubs/systemctl.args");
    }

    corvane::testing::TempRoot root_;
    BlessRequest request_;
};

TEST_F(SystemdBackend, BlessWritesTheUnitAndTheServiceManagerStartsIt) {
    // An older unit is replaced whole.
    root_.writeFile(unitFile().lexically_relative(root_.path()), "[Unit]\nOld=1\n");
    auto blessed = bless(request_);
    ASSERT_TRUE(blessed.ok()) << blessed.error().description;

    EXPECT_EQ(corvane::testing::readFile(unitFile()),
              "[Unit]\nDescription=" + kUnitHelperLabel +
                  "\n\n[Service]\nType=simple\nExecStart=\"" + root_.path().string() +
                  kUnitHelperProgram +
                  "\"\nRestart=always\nRestartSec=1\nStandardOutput=journal\n"
                  "StandardError=journal\n\n[Install]\nWantedBy=multi-user.target\n");
    struct stat status {};
    ASSERT_EQ(::stat(unitFile().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0644u);
    EXPECT_EQ(status.st_uid, 0u);

    const std::string unit = kUnitHelperLabel + ".service";
    const std::vector<std::vector<std::string>> expected = {
        {"daemon-reload"},
        {"enable", unit},
        {"restart", unit},
        {"show", "--property=MainPID", "--value", unit}};
    EXPECT_EQ(calls(), expected);
    // The service's main process is what the load and startedJobs() give.
    const auto started = startedJobs();
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(blessed.value(), started[0]);
    EXPECT_EQ(::kill(started[0], 0), 0);
}

TEST_F(SystemdBackend, FailingServiceManagerIsNotLoadedWithItsOutput) {
    root_.writeFile("tmp/stubs/systemctl.status", "1\n");
    root_.writeFile("tmp/stubs/systemctl.out", "Failed to reload daemon: Access denied\n");
    auto blessed = bless(request_);
    ASSERT_FALSE(blessed.ok());
    EXPECT_EQ(blessed.error().code, static_cast<int>(Failure::notLoaded));
    EXPECT_NE(blessed.error().description.find("Access denied"), std::string::npos);
}

TEST_F(SystemdBackend, AgentJobRestartsOnFailureAndNeedsNoProgramCopy) {
    const std::string label = "com.brimlow.Corvane-Vorn";
    const std::string program = "/Applications/Corvane Agent.app/Contents/MacOS/Corvane Agent";
    root_.writeFile(program.substr(1), "#!/bin/sh\nexec sleep 60\n");
    fs::permissions(root_.path() / program.substr(1), fs::perms::owner_all);
    const JobDefinition agent{label, program, {program}, {}, true, "", ""};
    const fs::path unit = root_.path() / "etc/systemd/system" / (label + ".service");
    const std::string expectedUnit = "[Unit]\nDescription=" + label +
                                     "\n\n[Service]\nType=simple\nExecStart=\"" +
                                     root_.path().string() + program +
                                     "\"\nRestart=on-failure\nRestartSec=1\nStandardOutput="
                                     "journal\nStandardError=journal\n\n[Install]\nWantedBy="
                                     "multi-user.target\n";
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        auto installed = install(agent, Restart::onFailure);
        ASSERT_TRUE(installed.ok()) << installed.error().description;
        EXPECT_EQ(corvane::testing::readFile(unit), expectedUnit);
        EXPECT_TRUE(fs::exists(root_.path() / ("Library/LaunchDaemons/" + label + ".plist")));
        EXPECT_GT(installed.value(), 0);
    }
    const std::vector<std::string> restart = {"restart", label + ".service"};
    const auto recorded = calls();
    ASSERT_GE(recorded.size(), 3u);
    EXPECT_EQ(recorded[0], std::vector<std::string>{"daemon-reload"});
    EXPECT_EQ(recorded[1], (std::vector<std::string>{"enable", label + ".service"}));
    EXPECT_EQ(recorded[2], restart);

    root_.writeFile("tmp/stubs/systemctl.status", "1\n");
    auto failed = install(agent, Restart::onFailure);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().code, static_cast<int>(Failure::notLoaded));
    fs::remove(root_.path() / "tmp/stubs/systemctl.status");
}

TEST(LaunchdBackendChoice, ARootFolderOfItsOwnKeepsThePrivateLauncher) {
    corvane::testing::TempRoot root;
    EXPECT_EQ(backend(), Backend::privateLauncher);
    selectBackend(Backend::systemd);
    EXPECT_EQ(backend(), Backend::systemd);
    selectBackend(std::nullopt);
    EXPECT_EQ(backend(), Backend::privateLauncher);
}

}  // namespace
}  // namespace corvane::launchd
