#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <clocale>
#include <locale>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Corvane_Agent/shell/AgentDebugMode.h"
#include "Corvane_Agent/shell/DebugMenu.h"
#include "Corvane_Agent/shell/DebugVariables.h"
#include "Corvane_Agent/shell/MainMenu.h"
#include "Corvane_Agent/shell/TestingIntegration.h"
#include "Corvane_Agent/shell/TestingSupport.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/notify/NotificationCenter.h"
#include "tests/support/MainLoop.h"
#include "tests/support/RecordingLogWriter.h"
#include "tests/support/TempRoot.h"

namespace corvane {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// The framework's calls, in order, with switches for the reload timer.
class DebugRecordingAutoReload : public WebViewAutoReload {
  public:
    void startAutoReload(DebugWebView& webView, double interval, int maxReloads) override {
        calls.push_back("start " + webView.description() + " " + std::to_string(interval) + " " +
                        std::to_string(maxReloads));
    }
    void stopAutoReload() override { calls.push_back("stop"); }
    bool isReloadTimerActive() const override { return timerActive; }
    void clearCache() override { calls.push_back("clearCache"); }

    std::vector<std::string> calls;
    bool timerActive = false;
};

class DebugTestWebView : public DebugWebView {
  public:
    std::string description() const override { return "page-view"; }
};

struct DebugCommaDecimals : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
};

struct DebugPosted {
    std::string name;
    nlohmann::json userInfo;
};

class DebugModeTest : public ::testing::Test {
  protected:
    DebugModeTest() {
        for (const char* name : {DebugMenu::kToggleAutoReload, DebugMenu::kSetReloadInterval,
                                 DebugMenu::kSetReloadCount, DebugMenu::kClearWebViewCache,
                                 DebugMenu::kSendCustomStringToHTML}) {
            notifications_.addObserver(name, nullptr, [this](const Notification& notification) {
                posted_.push_back({notification.name, notification.userInfo});
            });
        }
    }
    ~DebugModeTest() override { log_->uninstall(); }

    DebugMenu::Collaborators menuParts(bool debugMode) {
        return {.mainMenu = &mainMenu_,
                .notifications = notifications_,
                .defaults = defaults_,
                .mainQueue = DispatchQueue::main(),
                .enrollmentAction =
                    [this](const DebugMenuItem& item) { enrollmentActions_.push_back(item.title); },
                .debugMode = debugMode};
    }

    std::unique_ptr<TestingIntegration> makeIntegration() {
        return std::make_unique<TestingIntegration>(TestingIntegration::Collaborators{
            notifications_, defaults_, core_,
            [this](const std::string& line) { printed_.push_back(line); }});
    }

    static std::vector<std::string> titles(const std::vector<DebugMenuItem>& items) {
        std::vector<std::string> result;
        for (const auto& item : items) {
            result.push_back(item.separator ? "---" : item.title);
        }
        return result;
    }

    corvane::testing::TempRoot root_;
    UserDefaults defaults_{"com.brimlow.Corvane-Vorn.debugtest"};
    NotificationCenter notifications_;
    MainMenu mainMenu_;
    DebugRecordingAutoReload core_;
    std::vector<DebugPosted> posted_;
    std::vector<std::string> printed_;
    std::vector<std::string> enrollmentActions_;
    std::shared_ptr<corvane::testing::RecordingLogWriter> log_ =
        corvane::testing::RecordingLogWriter::install();
};

TEST_F(DebugModeTest, DefaultBuildHasTheSwitchOff) {
    EXPECT_FALSE(DebugVariables::isDebugMode);
}

TEST_F(DebugModeTest, SwitchOffInstallsNothingAndIgnoresArguments) {
    DebugMenu menu(menuParts(false));
    menu.setupDebugMenu();
    EXPECT_EQ(mainMenu_.count(), 0u);
    EXPECT_FALSE(menu.menuController());

    AgentDebugMode tools({menuParts(false), std::make_shared<DebugRecordingAutoReload>()});
    tools.setUp();
    EXPECT_EQ(TestingIntegration::shared(), nullptr);
    EXPECT_EQ(mainMenu_.count(), 0u);

    TestingSupport::handleLaunchArguments({"agent", "--auto-reload", "--clear-cache"},
                                          notifications_, false);
    EXPECT_TRUE(posted_.empty());
}

TEST_F(DebugModeTest, MenuIsAppendedLastWithItsEntriesKeysAndChecks) {
    MenuModel file{"File", {{.title = "Quit"}}};
    mainMenu_.append(file, nullptr);
    defaults_.set(DebugMenu::kAutoReloadActive, PlistValue(true));
    DebugMenu menu(menuParts(true));
    menu.setupDebugMenu();

    ASSERT_EQ(mainMenu_.count(), 2u);
    const MenuModel& debug = mainMenu_.menu(1);
    EXPECT_EQ(debug.title, "Debug");
    EXPECT_THAT(titles(debug.items),
                ElementsAre("Toggle Auto Reload", "Clear WebView Cache", "---", "Reload Interval",
                            "Reload Count", "Send Custom String to HTML", "---", "Corvane Enroll",
                            "Unenrol From Corvane"));
    const std::uint32_t commandOption = debug_menu::kCommand | debug_menu::kOption;
    EXPECT_EQ(debug.items[0].keyEquivalent, "r");
    EXPECT_EQ(debug.items[0].modifiers, commandOption);
    EXPECT_TRUE(debug.items[0].checked);
    EXPECT_EQ(debug.items[1].keyEquivalent, "k");
    EXPECT_EQ(debug.items[5].keyEquivalent, "s");
    EXPECT_EQ(debug.items[8].keyEquivalent, "u");
    EXPECT_EQ(debug.items[8].modifiers, commandOption);
    EXPECT_THAT(titles(debug.items[3].submenu),
                ElementsAre("5 seconds", "10 seconds", "15 seconds", "30 seconds", "60 seconds"));
    EXPECT_THAT(titles(debug.items[4].submenu),
                ElementsAre("5 reloads", "10 reloads", "15 reloads", "20 reloads", "50 reloads",
                            "100 reloads", "500 reloads", "1000 reloads"));
    ASSERT_NE(menu.maxReloadsMenuItem(), nullptr);
    EXPECT_EQ(menu.maxReloadsMenuItem()->title, "10 reloads");
    EXPECT_TRUE(menu.maxReloadsMenuItem()->checked);

    // Once only.
    menu.setupDebugMenu();
    EXPECT_EQ(mainMenu_.count(), 2u);
}

TEST_F(DebugModeTest, MenuActionsPostTheirRequests) {
    DebugMenu menu(menuParts(true));
    menu.setupDebugMenu();
    struct Case {
        std::vector<std::size_t> path;
        std::string name;
        nlohmann::json userInfo;
    };
    const std::vector<Case> cases = {
        {{0}, "ToggleAutoReload", nullptr},
        {{1}, "ClearWebViewCache", nullptr},
        {{3, 3}, "SetReloadInterval", {{"interval", 30.0}}},
        {{4, 6}, "SetReloadCount", {{"count", 500}}},
        {{5}, "SendCustomStringToHTML", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        posted_.clear();
        mainMenu_.perform(0, c.path);
        ASSERT_EQ(posted_.size(), 1u);
        EXPECT_EQ(posted_[0].name, c.name);
        EXPECT_EQ(posted_[0].userInfo, c.userInfo);
    }
    const auto& counts = menu.menuController()->items[4].submenu;
    EXPECT_TRUE(counts[6].checked);
    EXPECT_FALSE(counts[1].checked);
    EXPECT_EQ(menu.maxReloadsMenuItem(), &counts[6]);

    // The enrollment entries go to the enrollment debug actions.
    mainMenu_.perform(0, {8});
    mainMenu_.perform(0, {7, 0});
    EXPECT_THAT(enrollmentActions_,
                ElementsAre("Unenrol From Corvane", "Enroll To MacOS Validation"));
}

TEST_F(DebugModeTest, StateChangeSetsTheCheckMarkOnTheMainLoop) {
    DebugMenu menu(menuParts(true));
    menu.setupDebugMenu();
    int changes = 0;
    mainMenu_.addObserver([&changes] { ++changes; });
    ASSERT_FALSE(menu.autoReloadMenuItem()->checked);

    defaults_.set(DebugMenu::kAutoReloadActive, PlistValue(true));
    notifications_.post(DebugMenu::kAutoReloadStateChanged);
    EXPECT_FALSE(menu.autoReloadMenuItem()->checked);
    corvane::testing::pumpMainUntilIdle();
    EXPECT_TRUE(menu.autoReloadMenuItem()->checked);
    EXPECT_EQ(changes, 1);

    defaults_.set(DebugMenu::kAutoReloadActive, PlistValue(false));
    notifications_.post(DebugMenu::kAutoReloadStateChanged);
    corvane::testing::pumpMainUntilIdle();
    EXPECT_FALSE(menu.autoReloadMenuItem()->checked);
}

TEST_F(DebugModeTest, ToggleStartsWithDefaultsOrStoredValuesAndStopsARunningTimer) {
    const auto integration = makeIntegration();
    const auto view = std::make_shared<DebugTestWebView>();
    const auto page = std::make_shared<int>(0);
    integration->registerAppComponents(page, view);
    EXPECT_TRUE(
        log_->has(LogLevel::INFO, "TestingIntegration: Components registered - initialized: true"));

    notifications_.post(DebugMenu::kToggleAutoReload);
    EXPECT_THAT(core_.calls, ElementsAre("start page-view 15.000000 10"));
    EXPECT_THAT(printed_,
                ElementsAre("TestingIntegration: Received toggle auto-reload notification",
                            "DEBUG MENU: startAutoReload called with interval 15.0, maxReloads 10",
                            "DEBUG MENU: About to call WebViewTestingCore.startAutoReload",
                            "DEBUG MENU: WebViewTestingCore.startAutoReload call completed"));

    core_.timerActive = true;
    notifications_.post(DebugMenu::kToggleAutoReload);
    EXPECT_EQ(core_.calls.back(), "stop");
    EXPECT_TRUE(log_->has(LogLevel::INFO, "TestingIntegration: Auto-reload stopped"));

    core_.timerActive = false;
    core_.calls.clear();
    notifications_.post(DebugMenu::kSetReloadInterval, {{"interval", 30.0}});
    notifications_.post(DebugMenu::kSetReloadCount, {{"count", 500}});
    notifications_.post(DebugMenu::kToggleAutoReload);
    EXPECT_THAT(core_.calls, ElementsAre("start page-view 30.000000 500"));
    EXPECT_EQ(defaults_.real(DebugMenu::kSelectedReloadInterval), 30.0);
    EXPECT_EQ(defaults_.integer(DebugMenu::kSelectedReloadCount), 500);

    notifications_.post(DebugMenu::kClearWebViewCache);
    EXPECT_EQ(core_.calls.back(), "clearCache");
}

TEST_F(DebugModeTest, StartWithoutWebViewPrintsWhyAndCallsNothing) {
    const auto integration = makeIntegration();
    const auto page = std::make_shared<int>(0);
    integration->registerAppComponents(page, {});
    EXPECT_TRUE(log_->has(LogLevel::INFO,
                          "TestingIntegration: Components registered - initialized: false"));
    integration->startAutoReload(2.5, 7);
    EXPECT_TRUE(core_.calls.empty());
    EXPECT_THAT(printed_,
                ElementsAre("DEBUG MENU: startAutoReload called with interval 2.5, maxReloads 7",
                            "DEBUG MENU: Cannot start auto-reload - components not initialized",
                            "DEBUG MENU: isInitialized: false, webView: nil"));
}

TEST_F(DebugModeTest, RequestsWithoutUsableValuesStoreNothing) {
    const auto integration = makeIntegration();
    notifications_.post(DebugMenu::kSetReloadInterval, {{"interval", "thirty"}});
    notifications_.post(DebugMenu::kSetReloadInterval, nullptr);
    notifications_.post(DebugMenu::kSetReloadCount, {{"count", 2.5}});
    EXPECT_FALSE(defaults_.object(DebugMenu::kSelectedReloadInterval));
    EXPECT_FALSE(defaults_.object(DebugMenu::kSelectedReloadCount));
    EXPECT_TRUE(printed_.empty());
}

TEST_F(DebugModeTest, RequestsBeforeTheFirstPageWaitForIt) {
    const auto integration = makeIntegration();
    TestingSupport::handleLaunchArguments({"agent", "--auto-reload", "--clear-cache"},
                                          notifications_, true);
    EXPECT_TRUE(core_.calls.empty());

    const auto page = std::make_shared<int>(0);
    const auto view = std::make_shared<DebugTestWebView>();
    integration->registerAppComponents(page, view);
    EXPECT_THAT(core_.calls, ElementsAre("start page-view 15.000000 100", "clearCache"));
}

TEST_F(DebugModeTest, LaunchArguments) {
    struct Case {
        std::vector<std::string> arguments;
        std::vector<std::string> names;
        std::optional<double> interval;
        std::optional<int> count;
        std::string line;
    };
    const std::string toggle = DebugMenu::kToggleAutoReload;
    const std::vector<Case> cases = {
        {{"--auto-reload"},
         {"SetReloadInterval", "SetReloadCount", toggle},
         15.0,
         100,
         "CI/CD: Auto reload initiated with interval 15.0s and count 100"},
        {{"--auto-reload", "--reload-interval", "abc"},
         {"SetReloadInterval", "SetReloadCount", toggle},
         15.0,
         100,
         "CI/CD: Auto reload initiated with interval abcs and count 100"},
        {{"--auto-reload", "--reload-interval", " 5"},
         {"SetReloadInterval", "SetReloadCount", toggle},
         15.0,
         100,
         ""},
        {{"--reload-interval", "2.5", "--auto-reload", "--reload-count"},
         {"SetReloadInterval", "SetReloadCount", toggle},
         2.5,
         100,
         "CI/CD: Auto reload initiated with interval 2.5s and count 100"},
        {{"--auto-reload", "--reload-count", "7x"},
         {"SetReloadInterval", "SetReloadCount", toggle},
         15.0,
         100,
         "CI/CD: Auto reload initiated with interval 15.0s and count 7x"},
        {{"--clear-cache"},
         {"ClearWebViewCache"},
         std::nullopt,
         std::nullopt,
         "CI/CD: Cache clearing initiated"},
        {{"--clear-cache", "--auto-reload", "--reload-count", "500"},
         {"SetReloadInterval", "SetReloadCount", toggle, "ClearWebViewCache"},
         15.0,
         500,
         "CI/CD: Auto reload initiated with interval 15.0s and count 500"},
        {{"--reload-interval", "5"}, {}, std::nullopt, std::nullopt, ""},
    };
    // A decimal comma in the process's locales must not change how "2.5" reads (the C one only
    // where the machine has a German locale).
    const std::string previousC = std::setlocale(LC_NUMERIC, nullptr);
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    const std::locale previous =
        std::locale::global(std::locale(std::locale::classic(), new DebugCommaDecimals));
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        posted_.clear();
        std::vector<std::string> arguments = {"agent"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        TestingSupport::handleLaunchArguments(arguments, notifications_, true);
        std::vector<std::string> names;
        for (const auto& post : posted_) {
            names.push_back(post.name);
            if (post.name == DebugMenu::kSetReloadInterval) {
                EXPECT_EQ(post.userInfo["interval"].get<double>(), c.interval);
            } else if (post.name == DebugMenu::kSetReloadCount) {
                EXPECT_EQ(post.userInfo["count"].get<int>(), c.count);
            }
        }
        EXPECT_THAT(names, ElementsAreArray(c.names));
        if (!c.line.empty()) {
            EXPECT_TRUE(log_->has(LogLevel::INFO, c.line)) << c.line;
        }
    }
    std::locale::global(previous);
    std::setlocale(LC_NUMERIC, previousC.c_str());
}

}  // namespace
}  // namespace corvane
