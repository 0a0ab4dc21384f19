#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/process/Process.h"
#include "platform/screen/X11ScreenAccess.h"
#include "platform/workspace/FrontmostApplication.h"
#include "tests/support/PrivateDisplay.h"
#include "tests/support/x11/ManagedWindows.h"

namespace corvane::workspace {
namespace {

using corvane::testing::ManagedWindows;
using corvane::testing::PrivateDisplay;

std::string thisUser() {
    const passwd* entry = ::getpwuid(::getuid());
    return entry != nullptr ? entry->pw_name : "";
}

// "sleep" as this test's user, outside any bundle; started once its program runs.
std::unique_ptr<process::ChildProcess> startSleeper() {
    auto child = process::spawn({{"sleep", "60"}, process::Resolution::likeEnv});
    if (!child) {
        return nullptr;
    }
    const auto comm = "/proc/" + std::to_string(child.value()->pid()) + "/comm";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        std::string name;
        std::getline(std::ifstream(comm), name);
        if (name == "sleep") {
            break;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "sleep did not start: " << name;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::move(child).value();
}

// The query as the agent wires it, over a display of the test's own: the console user's
// processes, those that show a window among them, and the active window's process.
struct FrontOfDisplay {
    explicit FrontOfDisplay(std::string displayName)
        : display(std::move(displayName)),
          query(std::make_shared<ProcWorkspace>(
                    [this] { return consoleUser; }, "/proc",
                    [this] { return screen::X11ScreenAccess(display).windowProcesses(); }),
                [this] { return screen::X11ScreenAccess(display).activeWindowProcess(); }) {}

    std::string display;
    std::string consoleUser = thisUser();
    ActiveWindowApplication query;
};

TEST(ActiveWindowApplicationTest, ActiveWindowNamesTheConsoleUsersApplicationOrNone) {
    PrivateDisplay server;
    ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
    const auto sleeper = startSleeper();
    ASSERT_TRUE(sleeper);
    FrontOfDisplay front(server.name());
    EXPECT_EQ(front.query.frontmostApplication(), std::nullopt);  // no active window yet

    ManagedWindows manager(server.name());
    ASSERT_TRUE(manager.connected());
    manager.manage({{"Sleeper", true}, {"Without a process", true}});
    manager.setProcess(0, static_cast<unsigned long>(sleeper->pid()));
    manager.activate(0);
    const auto found = front.query.frontmostApplication();
    ASSERT_TRUE(found);
    EXPECT_EQ(found->processIdentifier, sleeper->pid());
    EXPECT_EQ(found->localizedName, "sleep");
    EXPECT_EQ(found->bundleIdentifier, "Unknown");
    EXPECT_EQ(found->executable.filename(), "sleep");

    front.consoleUser = "";  // nobody at the console: no application is theirs
    EXPECT_EQ(front.query.frontmostApplication(), std::nullopt);
    front.consoleUser = thisUser();

    manager.activate(1);
    EXPECT_EQ(front.query.frontmostApplication(), std::nullopt);
    manager.activate(5);  // a window that does not exist
    EXPECT_EQ(front.query.frontmostApplication(), std::nullopt);

    manager.activate(0);
    front.display = "";  // no display (a Wayland session)
    EXPECT_EQ(front.query.frontmostApplication(), std::nullopt);

    sleeper->sendSignal(SIGKILL);
    sleeper->wait();
}

}  // namespace
}  // namespace corvane::workspace
