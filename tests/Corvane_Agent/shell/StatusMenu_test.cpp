#include "Corvane_Agent/shell/StatusMenuController.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Corvane_Agent/script_jobs/RunScriptTags.h"
#include "platform/dispatch/Clock.h"
#include "platform/ui/Windows.h"
#include "tests/Corvane_Agent/core/SettingsTestSupport.h"
#include "tests/Corvane_Agent/shell/ServiceAccountTestSupport.h"
#include "tests/Corvane_Agent/shell/StandInCalls.h"
#include "tests/Corvane_Agent/shell/StandInServices.h"
#include "tests/support/MainLoop.h"
#include "tests/support/PrivateDisplay.h"
#include "tests/support/x11/TopLevelWindows.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

using testing::FakeServiceAccount;

class FakeRemoteSupport : public shell::StandInRemoteSupport {
  public:
    FakeRemoteSupport() : StandInRemoteSupport(std::make_shared<shell::StandInCalls>()) {}
    bool hasOpenSocketOrPeer() const override { return open; }
    std::atomic<bool> open{false};
};

class FakeSleep {
  public:
    void allowSleep() {
        std::lock_guard lock(mutex_);
        threads_.push_back(std::this_thread::get_id());
    }
    std::vector<std::thread::id> threads() const {
        std::lock_guard lock(mutex_);
        return threads_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::thread::id> threads_;  // guarded by mutex_
};

// Posts from a thread of its own and returns once the post (and what runs on the posting thread)
// is done.
void postFromWorker(NotificationCenter& center, const char* name) {
    std::thread([&center, name] { center.post(name); }).join();
}

class StatusMenuTest : public testing::SettingsTest {
  protected:
    ~StatusMenuTest() override {
        menu_.reset();
        testing::pumpMainUntilIdle();
    }

    StatusMenuController& menu() {
        if (!menu_) {
            menu_ = StatusMenuController::make({[this] { return enrolled.load(); }, account,
                                                [this] { return remote; },
                                                [this] { sleep.allowSleep(); }, windows, launcher,
                                                preferences(), center, DispatchQueue::main()});
        }
        return *menu_;
    }

    fs::path uninstaller() const {
        return root_.path() / fs::path(status_menu::kUninstallerPath).relative_path();
    }

    std::atomic<int> enrolled{2};
    std::shared_ptr<FakeServiceAccount> account = std::make_shared<FakeServiceAccount>();
    std::shared_ptr<FakeRemoteSupport> remote = std::make_shared<FakeRemoteSupport>();
    FakeSleep sleep;
    ManualClock clock;
    ui::RecordingWindowLayer windows{clock, "Corvane Agent"};
    DetachedApplicationLauncher launcher;
    NotificationCenter center;

  private:
    std::shared_ptr<StatusMenuController> menu_;
};

TEST_F(StatusMenuTest, OpeningShowsEnrollmentAndServiceAccountState) {
    const struct {
        int enrolled;
        const char* display;
        const char* title;
        MenuItemState state;
        const char* line;
        bool lineHidden;
    } cases[] = {
        {1, "Service Account with Secure Token", "ONLINE", MenuItemState::on,
         "Service Account is Created", true},
        {1, "Disabled", "ONLINE", MenuItemState::on, "Service Account is disabled", false},
        {1, "Tap to create Service Account", "ONLINE", MenuItemState::on,
         "Service Account Not Created", false},
        {1, "", "ONLINE", MenuItemState::on, "Service Account Not Created", false},
        {1, "disabled", "ONLINE", MenuItemState::on, "Service Account Not Created", false},
        {0, "Disabled", "NOT ENROLLED", MenuItemState::mixed, "Service Account is disabled", true},
        {2, "Tap to create Service Account", "OFFLINE", MenuItemState::off,
         "Service Account Not Created", true},
        {3, "Disabled", "OFFLINE", MenuItemState::off, "Service Account is disabled", true},
    };
    for (const auto& each : cases) {
        const std::string name = std::to_string(each.enrolled) + " / " + each.display;
        enrolled = each.enrolled;
        account->setStatus(each.display);
        menu().menuWillOpen();
        EXPECT_EQ(menu().enrollmentItem().text, each.title) << name;
        EXPECT_EQ(menu().enrollmentItemState(), each.state) << name;
        EXPECT_EQ(menu().serviceAccountStatus().text, each.line) << name;
        EXPECT_EQ(menu().serviceAccountStatus().hidden, each.lineHidden) << name;
    }
}

TEST_F(StatusMenuTest, IconVisibilityAtLaunchFollowsBothPreferences) {
    const struct {
        const char* name;
        std::optional<bool> enableHideIcon;
        std::optional<bool> showInTaskBar;
        bool iconHidden;
        bool itemEnabled;
        const char* itemTitle;
    } cases[] = {
        {"nothing stored", std::nullopt, std::nullopt, false, true,
         "Hide Corvane Agent in task bar"},
        {"locked while the user wants it shown", true, true, true, false,
         "Hide Corvane Agent in task bar"},
        {"locked, user choice not consulted", true, false, true, false,
         "Hide Corvane Agent in task bar"},
        {"hidden by the user", false, false, true, true, "Show Corvane Agent in task bar"},
        {"shown by the user", std::nullopt, true, false, true, "Hide Corvane Agent in task bar"},
    };
    for (const auto& each : cases) {
        for (const auto& [key, value] :
             {std::pair{status_menu::kEnableHideIcon, each.enableHideIcon},
              std::pair{status_menu::kShowInTaskBar, each.showInTaskBar}}) {
            if (value) {
                preferences().set(key, PlistValue(*value));
            } else {
                preferences().remove(key);
            }
        }
        const auto fresh =
            StatusMenuController::make({[] { return 1; }, account, nullptr, nullptr, windows,
                                        launcher, preferences(), center, DispatchQueue::main()});
        EXPECT_EQ(fresh->statusItem().hidden, each.iconHidden) << each.name;
        EXPECT_EQ(fresh->showORhideCorvaneVorn().enabled, each.itemEnabled) << each.name;
        EXPECT_EQ(fresh->showORhideCorvaneVorn().text, each.itemTitle) << each.name;
        EXPECT_EQ(fresh->statusItemImage(), "vorn") << each.name;
    }
}

TEST_F(StatusMenuTest, UpdateStatusIconDecidesOnThePostingThreadAndChangesOnMain) {
    preferences().set(status_menu::kEnableHideIcon, PlistValue(true));
    preferences().set(status_menu::kShowInTaskBar, PlistValue(false));
    std::vector<std::string> changes;
    menu().setChangeObserver([&changes](const std::string& name) { changes.push_back(name); });
    ASSERT_TRUE(menu().statusItem().hidden);

    preferences().set(status_menu::kEnableHideIcon, PlistValue(false));
    postFromWorker(center, status_menu::kUpdateStatusIcon);
    // The decision is taken: a later change of the preferences does not alter it.
    preferences().set(status_menu::kShowInTaskBar, PlistValue(true));
    EXPECT_FALSE(menu().showORhideCorvaneVorn().enabled);
    EXPECT_TRUE(changes.empty());

    testing::pumpMainUntilIdle();
    EXPECT_TRUE(menu().statusItem().hidden);
    EXPECT_TRUE(menu().showORhideCorvaneVorn().enabled);
    EXPECT_EQ(menu().showORhideCorvaneVorn().text, "Show Corvane Agent in task bar");
    EXPECT_EQ(changes, std::vector<std::string>{"showORhideCorvaneVorn"});
}

TEST_F(StatusMenuTest, ShowHideClickFlipsTheIconAndStoresTheChoiceUnlessLocked) {
    menu().showORhideCorvaneVornClicked();
    EXPECT_TRUE(menu().statusItem().hidden);
    EXPECT_EQ(menu().showORhideCorvaneVorn().text, "Show Corvane Agent in task bar");
    EXPECT_EQ(preferences().boolean(status_menu::kShowInTaskBar), false);

    menu().showORhideCorvaneVornClicked();
    EXPECT_FALSE(menu().statusItem().hidden);
    EXPECT_EQ(menu().showORhideCorvaneVorn().text, "Hide Corvane Agent in task bar");
    EXPECT_EQ(preferences().boolean(status_menu::kShowInTaskBar), true);

    preferences().set(status_menu::kEnableHideIcon, PlistValue(true));
    menu().showORhideCorvaneVornClicked();
    EXPECT_FALSE(menu().statusItem().hidden);
    EXPECT_EQ(preferences().boolean(status_menu::kShowInTaskBar), true);
}

TEST_F(StatusMenuTest, OpenItemShowsOneWindowInFront) {
    menu().openCorvaneVornClicked();
    menu().openCorvaneVornClicked();
    EXPECT_EQ(
        windows.stepNames(),
        (std::vector<std::string>{
            "showMainWindow", "setActivationPolicy(regular)", "bringWindowsToFront(Corvane Agent)",
            "activateIgnoringOtherApps", "setActivationPolicy(regular)",
            "bringWindowsToFront(Corvane Agent)", "activateIgnoringOtherApps"}));
    EXPECT_TRUE(windows.hasWindowTitled("Corvane Agent"));
}

TEST_F(StatusMenuTest, OpenItemStillActivatesWhenNoWindowCanBeMade) {
    windows.setMainWindowLoadable(false);
    menu().openCorvaneVornClicked();
    EXPECT_EQ(windows.stepNames(),
              (std::vector<std::string>{"showMainWindow", "setActivationPolicy(regular)",
                                        "bringWindowsToFront(Corvane Agent)",
                                        "activateIgnoringOtherApps"}));
    EXPECT_FALSE(windows.hasWindowTitled("Corvane Agent"));
}

TEST_F(StatusMenuTest, UninstallerThatCannotStartIsLoggedAndShownInAnAlert) {
    menu().uninstallCorvaneVornClicked();
    EXPECT_TRUE(log_->has(LogLevel::INFO, "Uninstaller Not present"));

    // The application folder without its program: the launch fails and says so.
    fs::create_directories(uninstaller());
    menu().uninstallCorvaneVornClicked();
    EXPECT_TRUE(log_->contains("Could not start the uninstaller: "));

    const auto alerts = windows.warningAlerts();
    ASSERT_EQ(alerts.size(), 2u);
    for (const auto& shown : alerts) {
        EXPECT_EQ(shown.alert->messageText(), "Cannot Uninstall Corvane Agent");
        EXPECT_EQ(shown.alert->buttonTitle(), "OK");
        EXPECT_EQ(shown.presentation, ui::AlertPresentation::modal) << "no main window needed";
    }
    EXPECT_EQ(alerts[0].alert->informativeText(),
              "The uninstaller is not installed at \"" + uninstaller().string() +
                  "\". Ask your IT administrator to remove Corvane Agent from this computer.");
    EXPECT_TRUE(alerts[1].alert->informativeText().starts_with(
        "The uninstaller at \"" + uninstaller().string() + "\" could not be started: "));
}

TEST_F(StatusMenuTest, UninstallerStartsDetachedWithoutArguments) {
    const fs::path ran = root_.path() / "uninstaller-ran";
    const fs::path release = root_.path() / "uninstaller-release";
    const fs::path program = uninstaller() / "Contents/MacOS/Uninstall Corvane Agent";
    fs::create_directories(program.parent_path());
    // Reports its argument count and process ID, stays until the test releases it (bounded, so
    // that a failed test leaves nothing running for long), then says it is gone.
    std::ofstream(program) << "#!/bin/sh\n"
                           << "echo \"$# $$\" > '" << ran.string() << ".tmp'\n"
                           << "mv '" << ran.string() << ".tmp' '" << ran.string() << "'\n"
                           << "i=0\n"
                           << "while [ ! -e '" << release.string()
                           << "' ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done\n"
                           << "rm -f '" << ran.string() << "'\n";
    fs::permissions(program, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);

    menu().uninstallCorvaneVornClicked();
    ASSERT_TRUE(testing::pumpMainUntil([&] { return fs::exists(ran); }));
    std::ifstream in(ran);
    int arguments = -1;
    pid_t pid = 0;
    in >> arguments >> pid;
    EXPECT_EQ(arguments, 0);
    ASSERT_GT(pid, 0);
    // Still running, and not a child of the agent: nothing waits for it or has to reap it.
    EXPECT_EQ(::kill(pid, 0), 0);
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    std::ofstream(release) << "";
    EXPECT_TRUE(testing::pumpMainUntil([&] { return !fs::exists(ran); }));
    EXPECT_FALSE(log_->contains("Uninstaller Not present"));
    EXPECT_TRUE(windows.warningAlerts().empty());
}

// Whether a process runs `program` (its command line's first argument).
bool runs(const fs::path& program) {
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::ifstream in(entry.path() / "cmdline");
        std::string first;
        if (std::getline(in, first, '\0') && first == program.string()) {
            return true;
        }
    }
    return false;
}

TEST_F(StatusMenuTest, InstalledUninstallerShowsItsWindowAndQuitsThroughCancel) {
    const testing::PrivateDisplay display;
    ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
    const fs::path contents = uninstaller() / "Contents";
    fs::create_directories(contents / "MacOS");
    fs::create_directories(contents / "Resources");
    const fs::path source = fs::path(CORVANE_SOURCE_DIR) / "uninstaller";
    fs::copy_file(source / "Info.plist", contents / "Info.plist");
    fs::copy_file(source / "uninstall.sh", contents / "Resources/uninstall.sh");
    const fs::path program = contents / "MacOS/Uninstall Corvane Agent";
    fs::copy_file(CORVANE_UNINSTALLER_PATH, program);
    // The program inherits the agent's environment: the display, and Qt's platform for it.
    const auto saved = [](const char* name) {
        const char* value = std::getenv(name);
        return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
    };
    const auto previousDisplay = saved("DISPLAY");
    const auto previousPlatform = saved("QT_QPA_PLATFORM");
    const auto previousBus = saved("DBUS_SESSION_BUS_ADDRESS");
    setenv("DISPLAY", display.name().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    // A session names its bus: without one, the program's toolkit would start a bus of its own
    // that outlives the test.
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/corvane-test-bus", 1);
    menu().uninstallCorvaneVornClicked();
    const auto restore = [](const char* name, const std::optional<std::string>& value) {
        value ? setenv(name, value->c_str(), 1) : unsetenv(name);
    };
    restore("DISPLAY", previousDisplay);
    restore("QT_QPA_PLATFORM", previousPlatform);
    restore("DBUS_SESSION_BUS_ADDRESS", previousBus);

    testing::TopLevelWindows windows(display.name());
    ASSERT_TRUE(windows.connected());
    ASSERT_TRUE(testing::pumpMainUntil([&] { return windows.shows("Uninstall Corvane Agent"); }));
    EXPECT_TRUE(runs(program));
    // Cancel is first in the window's focus chain: the space bar presses it. A press that comes
    // before the program has given Cancel the focus goes nowhere, so it is repeated.
    bool ended = false;
    for (int press = 0; press < 20 && !ended; ++press) {
        windows.pressKey("Uninstall Corvane Agent", "space");
        ended = testing::pumpMainUntil([&] { return !runs(program); }, std::chrono::seconds(3));
    }
    EXPECT_TRUE(ended);
    EXPECT_FALSE(windows.shows("Uninstall Corvane Agent"));
    // Nothing was uninstalled: the bundle is still there.
    EXPECT_TRUE(fs::exists(program));
    EXPECT_FALSE(log_->contains("Could not start the uninstaller: "));
}

TEST_F(StatusMenuTest, RemoteSupportImageStaysUntilTheLastSessionIsGone) {
    menu();
    postFromWorker(center, status_menu::kIconForRemoteSupport);
    EXPECT_EQ(menu().statusItemImage(), "vorn");
    testing::pumpMainUntilIdle();
    EXPECT_EQ(menu().statusItemImage(), "vornRemoteSupportIndicator.png");

    remote->open = true;
    postFromWorker(center, status_menu::kIconToNormal);
    testing::pumpMainUntilIdle();
    EXPECT_EQ(menu().statusItemImage(), "vornRemoteSupportIndicator.png");
    EXPECT_TRUE(sleep.threads().empty());

    remote->open = false;
    std::thread::id poster;
    std::thread([&] {
        poster = std::this_thread::get_id();
        center.post(status_menu::kIconToNormal);
    }).join();
    // Sleep is allowed on the posting thread before the image changes on the main loop.
    EXPECT_EQ(sleep.threads(), std::vector<std::thread::id>{poster});
    EXPECT_EQ(menu().statusItemImage(), "vornRemoteSupportIndicator.png");
    testing::pumpMainUntilIdle();
    EXPECT_EQ(menu().statusItemImage(), "vorn");
}

}  // namespace
}  // namespace corvane
