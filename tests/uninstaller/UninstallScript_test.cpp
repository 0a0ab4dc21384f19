#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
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

// PATH replaced for the object's lifetime.
class ScopedPath {
  public:
    explicit ScopedPath(const fs::path& folder) : previous_(std::getenv("PATH")) {
        ::setenv("PATH", folder.c_str(), 1);
    }
    ~ScopedPath() { ::setenv("PATH", previous_.c_str(), 1); }
    ScopedPath(const ScopedPath&) = delete;
    ScopedPath& operator=(const ScopedPath&) = delete;

  private:
    const std::string previous_;
};

// The agent's files under `root`: both services' units, the helper's files, both job plists, the
// desktop entry, the location permission and a log in the data folder.
std::vector<fs::path> agentFilesUnder(const fs::path& root) {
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
            root / "Library/Application Support/CorvaneVornMac/Logs/agent.log"};
}

void layOutAgentFiles(const fs::path& root) {
    for (const fs::path& file : agentFilesUnder(root)) {
        fs::create_directories(file.parent_path());
        std::ofstream(file) << "installed\n";
    }
}

// An installed agent under a temporary root, with the bundle holding the uninstaller, and a second
// one laid out beside it that no run may touch.
class UninstallScriptRun : public ::testing::Test {
  protected:
    UninstallScriptRun() {
        corvane::testing::putStubToolsOnPath();
        script_ = corvane::testing::installUninstaller(root_.path()).parent_path().parent_path() /
                  "Resources" / "uninstall.sh";
        layOutAgentFiles(root_.path());
        layOutAgentFiles(neighbour_.path());
        corvane::testing::installUninstaller(neighbour_.path());
    }

    void runUninstall(const fs::path& script) {
        ViewController controller({
            .presenter = presenter_,
            .runner = runner_,
            .suiteFile = suiteFile(),
            .script = script,
            .root = root_.path(),
            .report = [this](std::string_view line) { reported_.emplace_back(line); },
        });
        controller.uninstall();
    }
    fs::path stubs() const { return root_.path() / "tmp" / "stubs"; }
    void expectNeighbourUntouched() const {
        for (const fs::path& file : agentFilesUnder(neighbour_.path())) {
            EXPECT_TRUE(fs::exists(file)) << file;
        }
        EXPECT_TRUE(fs::exists(neighbour_.path() / corvane::testing::kUninstallerBundle));
    }

    corvane::testing::TempRoot neighbour_;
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
    EXPECT_TRUE(presenter_.failures.empty());
    // The prompt's command names the root; the script saw no CORVANE_ROOT, as pkexec gives none.
    const std::vector<std::vector<std::string>> prompted = {
        {"/bin/sh", script_.string(), "--root", root_.path().string()}};
    EXPECT_EQ(corvane::testing::stubCallsIn(stubs() / "pkexec.args"), prompted);
    const std::vector<std::vector<std::string>> expectedCalls = {
        {"disable", "--now", std::string(kHelperLabelForUninstall) + ".service",
         std::string(kAgentLabelForUninstall) + ".service"},
        {"daemon-reload"}};
    EXPECT_EQ(corvane::testing::stubCallsIn(stubs() / "systemctl.args"), expectedCalls);
    for (const fs::path& file : agentFilesUnder(root_.path())) {
        EXPECT_FALSE(fs::exists(file)) << file;
    }
    EXPECT_FALSE(fs::exists(root_.path() / "Applications/Corvane Agent.app"));
    EXPECT_FALSE(fs::exists(root_.dataFolder()));
    expectNeighbourUntouched();
}

// Whatever stops the removal, the window stays open and says why; nothing is removed.
TEST_F(UninstallScriptRun, PromptMissingDismissedOrScriptFailingKeepsTheWindowWithTheCause) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string reported;
        std::string shown;
    };
    const fs::path emptyFolder = root_.path() / "no-programs";
    fs::create_directories(emptyFolder);
    std::optional<ScopedPath> path;
    const Case cases[] = {
        {"no pkexec", [&] { path.emplace(emptyFolder); },
         "error: env: pkexec: No such file or directory",
         "The administrator prompt (pkexec) is not installed, so the agent cannot be removed: "
         "env: pkexec: No such file or directory"},
        {"dismissed",
         [&] {
             root_.writeFile("tmp/stubs/pkexec.status", "126\n");
             root_.writeFile("tmp/stubs/pkexec.err",
                             "Error executing command as another user: Request dismissed\n");
         },
         "error: Error executing command as another user: Request dismissed",
         "No administrator allowed the removal: Error executing command as another user: Request "
         "dismissed"},
        {"not authorized",
         [&] {
             root_.writeFile("tmp/stubs/pkexec.status", "127\n");
             root_.writeFile("tmp/stubs/pkexec.err",
                             "Error executing command as another user: Not authorized\n");
         },
         "error: Error executing command as another user: Not authorized",
         "No administrator allowed the removal: Error executing command as another user: Not "
         "authorized"},
        {"no authority daemon",
         [&] {
             root_.writeFile("tmp/stubs/pkexec.err",
                             "Error checking for authorization org.freedesktop.policykit.exec: "
                             "GDBus.Error:org.freedesktop.DBus.Error.ServiceUnknown\n");
         },
         "error: Error checking for authorization",
         "The administrator prompt (pkexec) could not run, so nobody was asked and nothing was "
         "removed: Error checking for authorization"},
        {"script fails",
         [&] {
             fs::remove(stubs() / "pkexec.status");
             fs::remove(stubs() / "pkexec.err");
             root_.writeFile("tmp/stubs/systemctl.status", "1\n");
         },
         "error: Could not stop the services:", "The removal failed: Could not stop the services:"},
    };
    int shown = 0;
    for (const Case& one : cases) {
        reported_.clear();
        one.arrange();
        runUninstall(script_);
        path.reset();
        ASSERT_EQ(reported_.size(), 1u) << one.name;
        EXPECT_EQ(reported_[0].rfind(one.reported, 0), 0u) << one.name << ": " << reported_[0];
        ASSERT_EQ(presenter_.failures.size(), static_cast<std::size_t>(++shown)) << one.name;
        EXPECT_EQ(presenter_.failures.back().rfind(one.shown, 0), 0u)
            << one.name << ": " << presenter_.failures.back();
        EXPECT_EQ(presenter_.quits, 0) << one.name;
        EXPECT_TRUE(fs::exists(root_.dataFolder())) << one.name;
        EXPECT_TRUE(fs::exists(root_.path() / corvane::testing::kUninstallerBundle)) << one.name;
    }
    expectNeighbourUntouched();
}

TEST_F(UninstallScriptRun, MissingScriptRunsNothingAndSaysSo) {
    runUninstall(root_.path() / "nowhere" / "uninstall.sh");
    ASSERT_EQ(reported_.size(), 1u);
    EXPECT_NE(reported_[0].find("The uninstall script is missing"), std::string::npos);
    EXPECT_EQ(presenter_.failures, reported_);
    EXPECT_EQ(presenter_.quits, 0);
    EXPECT_FALSE(fs::exists(stubs() / "systemctl.args"));
    EXPECT_TRUE(fs::exists(root_.dataFolder()));
}

// The script run by hand, as root, from the bundle under the throw-away root: without the root on
// its command line and without CORVANE_ROOT it would act on "/", so it refuses; so it does for
// any root its bundle is not part of.
TEST_F(UninstallScriptRun, ScriptOfABundleUnderAnotherRootRefusesAndRemovesNothing) {
    const std::vector<std::vector<std::string>> forms = {
        {"env", "-u", "CORVANE_ROOT", "/bin/sh", script_.string()},
        {"env", "-u", "CORVANE_ROOT", "/bin/sh", script_.string(), "--root", "/"},
        {"/bin/sh", script_.string(), "--root", neighbour_.path().string()},
    };
    for (const auto& form : forms) {
        process::RunRequest request;
        request.arguments = form;
        request.resolution = process::Resolution::likeEnv;
        request.timeout = std::chrono::seconds(30);
        const auto result = runner_.run(request);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->termination, (process::Termination{.status = 1})) << form.back();
        EXPECT_NE(result->output.find("Nothing was removed: this uninstaller"), std::string::npos)
            << result->output;
        for (const fs::path& file : agentFilesUnder(root_.path())) {
            EXPECT_TRUE(fs::exists(file)) << file;
        }
        expectNeighbourUntouched();
    }
    EXPECT_FALSE(fs::exists(stubs() / "systemctl.args"));
}

}  // namespace
}  // namespace corvane::uninstaller
