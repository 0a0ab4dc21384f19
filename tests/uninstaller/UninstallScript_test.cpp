#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/dispatch/Clock.h"
#include "platform/process/ProcessRunner.h"
#include "tests/support/StubTools.h"
#include "tests/support/TempRoot.h"
#include "tests/uninstaller/UninstallerFixtures.h"
#include "uninstaller/PasswordGate.h"
#include "uninstaller/ViewController.h"

namespace corvane::uninstaller {
namespace {

namespace fs = std::filesystem;

constexpr const char* kHelperLabelForUninstall = "com.brimlow.Corvane-Vorn.CommandLineHelper";
constexpr const char* kAgentLabelForUninstall = "com.brimlow.Corvane-Vorn";

// An installed agent under a temporary root: both services' units, the helper's files, both job
// plists, the bundle holding the uninstaller, and the data folder.
class UninstallScriptRun : public ::testing::Test {
  protected:
    UninstallScriptRun() {
        corvane::testing::putStubToolsOnPath();
        script_ = corvane::testing::installUninstaller(root_.path()).parent_path().parent_path() /
                  "Resources" / "uninstall.sh";
        for (const fs::path& file : installedFiles()) {
            root_.writeFile(file.lexically_relative(root_.path()), "installed\n");
        }
    }

    std::vector<fs::path> installedFiles() const {
        const fs::path root = root_.path();
        const std::string helper = kHelperLabelForUninstall;
        const std::string agent = kAgentLabelForUninstall;
        return {root / "etc/systemd/system" / (helper + ".service"),
                root / "etc/systemd/system" / (agent + ".service"),
                root / "Library/PrivilegedHelperTools" / helper,
                root / "Library/PrivilegedHelperTools" / (helper + "-Info.plist"),
                root / "Library/LaunchDaemons" / (helper + ".plist"),
                root / "Library/LaunchDaemons" / (agent + ".plist"),
                root / "usr/share/applications/corvane-agent.desktop",
                root / "etc/geoclue/conf.d/90-corvane-agent.conf",
                root_.dataFolder() / "Logs" / "agent.log"};
    }

    void runUninstall(const fs::path& script) {
        ViewController controller({
            .presenter = presenter_,
            .runner = runner_,
            .suiteFile = suiteFile(),
            .script = script,
            .report = [this](std::string_view line) { reported_.emplace_back(line); },
        });
        controller.uninstall();
    }
    fs::path stubs() const { return root_.path() / "tmp" / "stubs"; }

    corvane::testing::TempRoot root_;
    corvane::testing::RecordingUninstallerPresenter presenter_;
    process::SystemProcessRunner runner_{Clock::system()};
    fs::path script_;
    std::vector<std::string> reported_;
};

TEST_F(UninstallScriptRun, RemovesServicesFilesBundleAndDataThenQuits) {
    // A running agent: a program at the agent's path.
    const fs::path agent =
        root_.path() / "Applications/Corvane Agent.app/Contents/MacOS/Corvane Agent";
    fs::create_directories(agent.parent_path());
    fs::copy_file("/bin/sleep", agent);
    process::SpawnRequest request;
    request.arguments = {agent.string(), "60"};
    auto running = process::spawn(request);
    ASSERT_TRUE(running);

    runUninstall(script_);

    EXPECT_EQ((*running)->wait(), (process::Termination{.status = SIGTERM, .bySignal = true}));

    EXPECT_EQ(reported_, std::vector<std::string>{"Corvane Agent removed"});
    EXPECT_EQ(presenter_.quits, 1);
    const std::vector<std::vector<std::string>> expectedCalls = {
        {"disable", "--now", std::string(kHelperLabelForUninstall) + ".service",
         std::string(kAgentLabelForUninstall) + ".service"},
        {"daemon-reload"}};
    EXPECT_EQ(corvane::testing::stubCallsIn(stubs() / "systemctl.args"), expectedCalls);
    for (const fs::path& file : installedFiles()) {
        EXPECT_FALSE(fs::exists(file)) << file;
    }
    EXPECT_FALSE(fs::exists(root_.path() / "Applications/Corvane Agent.app"));
    EXPECT_FALSE(fs::exists(root_.dataFolder()));
}

TEST_F(UninstallScriptRun, FailuresAreReportedAsErrorsAndStillQuit) {
    // The prompt dismissed: pkexec's status 126 and its message.
    root_.writeFile("tmp/stubs/pkexec.status", "126\n");
    root_.writeFile("tmp/stubs/pkexec.err",
                    "Error executing command as another user: Not authorized\n");
    runUninstall(script_);
    EXPECT_EQ(reported_, std::vector<std::string>{
                             "error: Error executing command as another user: Not authorized"});
    EXPECT_EQ(presenter_.quits, 1);
    EXPECT_TRUE(fs::exists(root_.dataFolder()));
    fs::remove(stubs() / "pkexec.status");

    // A step of the script fails: its message, and the status tells.
    reported_.clear();
    root_.writeFile("tmp/stubs/systemctl.status", "1\n");
    runUninstall(script_);
    ASSERT_EQ(reported_.size(), 1u);
    EXPECT_EQ(reported_[0].rfind("error: Could not stop the services:", 0), 0u) << reported_[0];
    EXPECT_EQ(presenter_.quits, 2);
}

TEST_F(UninstallScriptRun, MissingScriptRunsNothing) {
    runUninstall(root_.path() / "nowhere" / "uninstall.sh");
    ASSERT_EQ(reported_.size(), 1u);
    EXPECT_NE(reported_[0].find("The uninstall script is missing"), std::string::npos);
    EXPECT_EQ(presenter_.quits, 1);
    EXPECT_FALSE(fs::exists(stubs() / "systemctl.args"));
    EXPECT_TRUE(fs::exists(root_.dataFolder()));
}

}  // namespace
}  // namespace corvane::uninstaller
