#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/asuser/WorkerTaskRunner.h"
#include "platform/process/DesktopUser.h"
#include "platform/process/Process.h"
#include "platform/workspace/Workspace.h"
#include "tests/support/StubTools.h"

namespace corvane::workspace {
namespace {

namespace fs = std::filesystem;

// A bundle that the user "nobody" may run, under a folder all may enter.
class SleeperBundle {
  public:
    SleeperBundle() {
        std::string pattern = (fs::temp_directory_path() / "workspace-XXXXXX").string();
        folder_ = ::mkdtemp(pattern.data());
        fs::permissions(folder_, fs::perms::owner_all | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read |
                                     fs::perms::others_exec);
        bundle_ = folder_ / "Sleeper.app";
        fs::create_directories(bundle_ / "Contents/MacOS");
        // A program that runs until it is ended without being given arguments, and that is
        // itself the process (a script would be its interpreter).
        fs::copy_file("/usr/bin/yes", bundle_ / "Contents/MacOS/Sleeper");
        fs::permissions(bundle_ / "Contents/MacOS/Sleeper", fs::perms::all);
        std::ofstream(bundle_ / "Contents/Info.plist")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
               "<key>CFBundleIdentifier</key><string>com.example.sleeper</string>"
               "<key>CFBundleName</key><string>Sleeper</string></dict></plist>";
    }
    ~SleeperBundle() { fs::remove_all(folder_); }
    const fs::path& bundle() const { return bundle_; }

  private:
    fs::path folder_;
    fs::path bundle_;
};

// The launched program is a process of its own: the test waits for it to show, at most 20 s.
std::vector<RunningApplication> sleepersOf(Workspace& workspace, bool wanted) {
    std::vector<RunningApplication> found;
    for (int round = 0; round < 400; ++round) {
        found.clear();
        for (const auto& application : workspace.runningApplications()) {
            if (application.bundleIdentifier == "com.example.sleeper") {
                found.push_back(application);
            }
        }
        if (found.empty() != wanted) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return found;
}

TEST(ProcWorkspace, LaunchesAsTheConsoleUserListsAndQuits) {
    SleeperBundle sleeper;
    const auto userTasks = std::make_shared<asuser::WorkerTaskRunner>(
        testing::reachableProgram(CORVANE_USER_WORKER_PATH));
    ProcWorkspace workspace([] { return std::string("nobody"); }, "/proc", {}, userTasks);
    const auto launched = workspace.openApplication(sleeper.bundle());
    ASSERT_TRUE(launched) << launched.error().description;

    const auto running = sleepersOf(workspace, true);
    ASSERT_EQ(running.size(), 1u);
    EXPECT_EQ(running[0].processIdentifier, launched.value());
    EXPECT_EQ(running[0].localizedName, "Sleeper");
    struct stat status {};
    ASSERT_EQ(::stat(("/proc/" + std::to_string(launched.value())).c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, 65534u);
    // Its own session: it leads it.
    EXPECT_EQ(::getsid(launched.value()), launched.value());

    // Another console user does not see it.
    ProcWorkspace rootConsole([] { return std::string("root"); }, "/proc", {}, userTasks);
    EXPECT_TRUE(sleepersOf(rootConsole, false).empty());

    // A quit request acts with the console user's rights: a root process is refused, and so is
    // anything asked in root's name.
    process::SpawnRequest request;
    request.arguments = {"/bin/sleep", "60"};
    auto rootProcess = std::move(process::spawn(request)).value();
    EXPECT_FALSE(workspace.terminate({rootProcess->pid(), "x", "sleep", "/bin/sleep"}));
    EXPECT_FALSE(rootProcess->tryWait().has_value()) << "still running";
    EXPECT_FALSE(rootConsole.terminate(running[0]));
    rootProcess->sendSignal(SIGKILL);
    rootProcess->wait();

    EXPECT_TRUE(workspace.terminate(running[0]));
    EXPECT_TRUE(sleepersOf(workspace, false).empty());
}

// A program outside any bundle that shows a window is an application too, named as its process;
// one that shows none is not, and another user's window owner is not the console user's.
TEST(ProcWorkspace, ProcessesShowingWindowsAreListedOutsideBundles) {
    process::SpawnRequest request;
    request.arguments = {"sleep", "60"};
    request.resolution = process::Resolution::likeEnv;
    request.runAs = process::userWithOwnEnvironment("nobody").value();
    auto windowed = process::spawn(request);
    auto windowless = process::spawn(request);
    ASSERT_TRUE(windowed && windowless);
    const pid_t shown = windowed.value()->pid();
    std::vector<pid_t> owners = {shown, ::getpid()};
    ProcWorkspace workspace([] { return std::string("nobody"); }, "/proc", [&] { return owners; });

    std::vector<RunningApplication> listed;
    for (int round = 0; round < 600 && listed.empty(); ++round) {
        // The child shows as "sleep" once it has left the spawning step.
        for (const auto& application : workspace.runningApplications()) {
            EXPECT_NE(application.processIdentifier, ::getpid());
            if (application.localizedName == "sleep") {
                listed.push_back(application);
            }
        }
        if (listed.empty()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].processIdentifier, shown);
    EXPECT_EQ(listed[0].bundleIdentifier, "Unknown");
    EXPECT_EQ(listed[0].executable, fs::read_symlink("/proc/" + std::to_string(shown) + "/exe"));

    windowed.value()->sendSignal(SIGKILL);
    windowless.value()->sendSignal(SIGKILL);
    windowed.value()->wait();
    windowless.value()->wait();
}

// The environment variables of the process `pid` once it runs `program`: at most 20 s.
std::vector<std::string> environmentOf(pid_t pid, const fs::path& program) {
    const std::string folder = "/proc/" + std::to_string(pid);
    std::vector<std::string> variables;
    for (int round = 0; round < 400 && variables.empty(); ++round) {
        std::error_code error;
        if (fs::read_symlink(folder + "/exe", error) == program) {
            std::ifstream file(folder + "/environ");
            for (std::string entry; std::getline(file, entry, '\0');) {
                variables.push_back(entry);
            }
        }
        if (variables.empty()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    return variables;
}

// nobody also runs a program on a display of another login, ":97". A launch takes that display
// only while the console session may be a desktop; a text login at the console gets the program
// outside any desktop, which never ends with a display it was not given.
TEST(ProcWorkspace, LaunchesOnTheUsersDisplayOnlyWhenTheConsoleMayBeADesktop) {
    SleeperBundle sleeper;
    std::string pattern = (fs::temp_directory_path() / "processes-XXXXXX").string();
    const fs::path processes = ::mkdtemp(pattern.data());
    fs::create_directories(processes / "4242");
    std::ofstream(processes / "4242/status") << "Name:\tx\nUid:\t65534\t65534\t65534\t65534\n";
    std::ofstream(processes / "4242/environ") << std::string("DISPLAY=:97\0", 12);

    const struct {
        std::optional<bool> consoleDesktop;
        bool onOtherDisplay;
    } cases[] = {{std::nullopt, true}, {true, true}, {false, false}};
    for (const auto& one : cases) {
        const std::optional<bool> consoleDesktop = one.consoleDesktop;
        SCOPED_TRACE(consoleDesktop ? (*consoleDesktop ? "desktop" : "text login") : "unknown");
        ProcWorkspace workspace([] { return std::string("nobody"); }, processes, {}, nullptr,
                                [consoleDesktop] { return consoleDesktop; });
        const auto launched = workspace.openApplication(sleeper.bundle());
        ASSERT_TRUE(launched) << launched.error().description;
        const auto variables =
            environmentOf(launched.value(), sleeper.bundle() / "Contents/MacOS/Sleeper");
        ::kill(launched.value(), SIGKILL);
        EXPECT_FALSE(variables.empty());
        EXPECT_EQ(std::find(variables.begin(), variables.end(), "DISPLAY=:97") != variables.end(),
                  one.onOtherDisplay);
    }
    fs::remove_all(processes);
}

TEST(ProcWorkspace, WithoutConsoleUserNothingIsListedOrLaunched) {
    SleeperBundle sleeper;
    ProcWorkspace workspace([] { return std::string(); });
    EXPECT_TRUE(workspace.runningApplications().empty());
    EXPECT_FALSE(workspace.openApplication(sleeper.bundle()));
}

}  // namespace
}  // namespace corvane::workspace
