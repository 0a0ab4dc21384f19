#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "Corvane_Agent/apps/HomebrewAppManager.h"
#include "Corvane_Agent/apps/MacOSAppManager.h"
#include "platform/asuser/WorkerTaskRunner.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/process/ProcessRunner.h"
#include "tests/Corvane_Agent/helper_client/HelperTestBed.h"
#include "tests/support/FileReads.h"
#include "tests/support/MainLoop.h"
#include "tests/support/RecordingLogWriter.h"
#include "tests/support/StubTools.h"

// A root folder the console user "nobody" can reach, the real helper tool, the brew stub of
// tests/fixtures/bin first on PATH, an "InstallBrew.sh" stub that reports Homebrew present, a
// processor query answering "arm64", and the environment of the application managers, whose
// desktop inventory reads the user's folders through the real worker program. Log lines are
// recorded.
namespace corvane::testing {

// Answers the administrator question on the global queue, as the agent's check does.
class FixedAdminCheck : public apps::CurrentUserAdminCheck {
  public:
    explicit FixedAdminCheck(bool isAdmin) : isAdmin_(isAdmin) {}
    void isCurrentUserAdmin(std::function<void(bool)> completion) override {
        DispatchQueue::global().async([completion, isAdmin = isAdmin_] { completion(isAdmin); });
    }

  private:
    const bool isAdmin_;
};

// Waits for one (flag, text) completion and counts them.
struct BrewOutcome {
    std::shared_ptr<CallWaiter<std::pair<bool, std::string>>> waiter =
        std::make_shared<CallWaiter<std::pair<bool, std::string>>>();
    std::function<void(bool, std::string)> completion() const {
        return [done = waiter->completion()](bool success, std::string text) {
            done({success, std::move(text)});
        };
    }
    // Pumps the main queue meanwhile: some completions pass through it.
    std::pair<bool, std::string> wait() const {
        EXPECT_TRUE(
            pumpMainUntil([this] { return waiter->completions() > 0; }, std::chrono::seconds(30)));
        return waiter->wait(std::chrono::milliseconds(0)).value_or(std::pair{false, "(none)"});
    }
};

class BrewTest : public ::testing::Test {
  protected:
    BrewTest() {
        putStubToolsOnPath();
        ::chmod(root().c_str(), 0755);
        std::filesystem::create_directories(stubFolder());
        ::chmod((root() / "tmp").c_str(), 01777);
        ::chmod(stubFolder().c_str(), 0777);
        std::filesystem::create_directories(launchhd());
        installScript("InstallBrew.sh", "");
        writeExecutable(root() / "uname-arm64", "#!/bin/sh\necho arm64\n");
        environment.helper = &bed_.remote;
        environment.runner = std::make_shared<process::SystemProcessRunner>(bed_.clock);
        environment.consoleUser = [] { return std::string("nobody"); };
        environment.adminCheck = std::make_shared<FixedAdminCheck>(true);
        environment.unamePath = (root() / "uname-arm64").string();
        // The console user's folders are read by the real worker program, as that user.
        environment.desktopApplications =
            workspace::DesktopInventory::create(std::make_shared<asuser::WorkerTaskRunner>(
                testing::reachableProgram(CORVANE_USER_WORKER_PATH)));
    }
    ~BrewTest() override {
        // Runs still in flight hold their managers, which log and remove their password folders
        // when they go: both need this fixture's helper root and log. Every manager holds a copy
        // of the environment, released only after its destructor has ended, and the members of
        // derived fixtures that held one are gone by now: the runner's count says when all are.
        EXPECT_TRUE(pumpMainUntil([this] { return environment.runner.use_count() == 1; }));
        log->uninstall();
    }

    std::filesystem::path root() const { return bed_.root.path(); }
    std::filesystem::path stubFolder() const { return root() / "tmp/stubs"; }
    std::filesystem::path launchhd() const {
        return bed_.root.dataFolder() / "components/launchhd";
    }
    ManualClock& clock() { return bed_.clock; }

    std::shared_ptr<apps::AppManager::HomebrewAppManager> manager() const {
        return std::make_shared<apps::AppManager::HomebrewAppManager>(environment);
    }

    static void writeExecutable(const std::filesystem::path& file, const std::string& text) {
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::trunc) << text;
        ::chmod(file.c_str(), 0755);
    }
    // The generic stub as the maintenance script `name`, printing `output`.
    void installScript(const std::string& name, const std::string& output) {
        std::filesystem::copy_file(
            std::filesystem::path(corvane::testing::fixturesBin()) / "corvane-stub",
            launchhd() / name, std::filesystem::copy_options::overwrite_existing);
        ::chmod((launchhd() / name).c_str(), 0755);
        stubFile(name + ".out", output);
    }
    // A file of the stubs' folder ("brew.list.out", "brew.status", ...).
    void stubFile(const std::string& name, const std::string& content) const {
        std::ofstream(stubFolder() / name, std::ios::trunc) << content;
    }
    // Each call's arguments, in order, as the stub `name` recorded them.
    std::vector<std::vector<std::string>> stubCalls(const std::string& name) const {
        return stubCallsIn(stubFolder() / (name + ".args"));
    }

    HelperTestBed bed_;
    apps::AppsEnvironment environment;
    std::shared_ptr<RecordingLogWriter> log = RecordingLogWriter::install();
};

}  // namespace corvane::testing
