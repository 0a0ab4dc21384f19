#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "tests/Corvane_Agent/apps/AppServiceTestBed.h"

namespace corvane::testing {

namespace {

using namespace std::chrono_literals;
using AppModel = apps::AppModel;
using Lines = std::vector<std::string>;

// The arguments the "osascript" stub receives for one prompt: the script one line each.
Lines dialogCall(const std::string& message, const std::string& suffix) {
    return {"-e",
            "set dialogTimeout to 120",
            "set dialogResult to \"\"",
            "",
            "tell application \"System Events\"",
            "    activate",
            "    try",
            "        set dialogResult to text returned \xC2\xAC ",
            "        of (display dialog \"" + message + suffix + ":\" \xC2\xAC",
            "        default answer \"\" with hidden answer buttons {\"OK\"} \xC2\xAC",
            "        default button 1 giving up after dialogTimeout)",
            "    on error",
            "        set dialogResult to \"\"",
            "    end try",
            "end tell",
            "",
            "return dialogResult"};
}

TEST_F(AppServiceTest, RefreshListsOncePerTenSecondsAndPostsOnlyWhenTheCountChanges) {
    std::atomic<int> posts{0};
    const auto observer =
        notifications.addObserver("AppListUpdated", nullptr, [&](const Notification&) { ++posts; });
    const auto start = clock().now();
    stubFile("brew.list.out", "a\nb\nc\n");
    refresh();
    EXPECT_TRUE(log->has(LogLevel::INFO, "App list refreshed. Previous count: 0, New count: 3."));
    EXPECT_EQ(posts.load(), 1);
    EXPECT_EQ(service().appList().size(), 3u);

    clock().setNow(start + 5s);
    refresh();
    clock().setNow(start - 1min);  // a clock set back counts as under 10 s
    refresh();
    EXPECT_EQ(listRuns(), 1u);

    stubFile("brew.list.out", "x\ny\nz\n");
    clock().setNow(start + 20s);
    refresh();
    EXPECT_EQ(listRuns(), 2u);
    EXPECT_EQ(posts.load(), 1) << "same length, other entries";
    // The casks' version lookups run side by side: the list holds them in the order they ended.
    std::vector<std::string> names;
    for (const auto& app : service().appList()) {
        names.push_back(app.name);
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"x", "y", "z"}));

    stubFile("brew.list.out", "x\n");
    clock().setNow(start + 40s);
    refresh();
    EXPECT_EQ(posts.load(), 2);
    notifications.removeObserver(observer);
}

TEST_F(AppServiceTest, CatalogFilterMatchesAndComparesVersions) {
    const auto app = [](std::string name, std::optional<std::string> bundleID,
                        std::optional<std::string> token, std::optional<std::string> version) {
        AppModel made;
        made.name = std::move(name);
        made.bundleID = std::move(bundleID);
        made.token = std::move(token);
        made.version = std::move(version);
        return made;
    };
    const std::vector<AppModel> installed = {
        app("Other", "com.z", std::nullopt, "1.0"),
        app("Nope", std::nullopt, "qtoken", "7"),
        app("Firefox Developer", std::nullopt, "firefox", "1.2"),
        app("Slack", std::nullopt, std::nullopt, "4.0"),
        app("slack helper", std::nullopt, std::nullopt, "3.0"),
        app("Notes", std::nullopt, std::nullopt, "1"),
    };
    const auto entry = [&](std::string name, std::optional<std::string> bundleID,
                           std::optional<std::string> latest) {
        auto made = app(std::move(name), std::move(bundleID), std::nullopt, std::nullopt);
        made.latestVersion = std::move(latest);
        return made;
    };
    struct Case {
        AppModel catalog;
        bool kept;
        std::optional<bool> updateAvailable;
        std::optional<std::string> version;
        std::optional<std::string> latestVersion;
    };
    const Case cases[] = {
        // By bundle ID against an installed bundle ID: an update from 1.0 to 2.0.
        {entry("Zed", "com.z", "2.0"), true, true, "1.0", "2.0"},
        // By bundle ID against a token; same version.
        {entry("Q", "qtoken", "7"), true, false, std::nullopt, "7"},
        // By name, contained in another letter case; the build number is ignored.
        {entry("firefox", std::nullopt, "1.2,345"), true, false, std::nullopt, "1.2,345"},
        // Two matches, the first with the same version: no update.
        {entry("Slack", std::nullopt, "4.0"), true, false, std::nullopt, "4.0"},
        // No version on the catalog side: kept as it is.
        {entry("Notes", std::nullopt, std::nullopt), true, std::nullopt, std::nullopt,
         std::nullopt},
        {entry("Absent", std::nullopt, "1"), false, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.catalog.name);
        const auto result = apps::AppService::filterInstalledApps({each.catalog}, installed);
        ASSERT_EQ(result.size(), each.kept ? 1u : 0u);
        if (each.kept) {
            EXPECT_EQ(result[0].name, each.catalog.name);
            EXPECT_EQ(result[0].updateAvailable, each.updateAvailable);
            EXPECT_EQ(result[0].version, each.version);
            EXPECT_EQ(result[0].latestVersion, each.latestVersion);
        }
    }
    EXPECT_TRUE(log->has(LogLevel::INFO, "Update available for Zed [1.0] => [2.0]"));
}

TEST_F(AppServiceTest, WaitingActionsRunLastInFirstOutEachOnceAndAfterFailures) {
    stubFile("brew.upgrade.x.hold", "");
    stubFile("brew.uninstall.status", "1");
    BrewOutcome running;
    service().appActionQueue(Actions::Update, "x", nullptr, running.completion());
    ASSERT_TRUE(pumpMainUntil([&] { return actionRuns() == Lines{"upgrade x"}; }));

    std::vector<BrewOutcome> waiting(4);
    const std::pair<Actions, std::string> queued[] = {{Actions::reInstall, "a"},
                                                      {Actions::Uninstall, "b"},
                                                      {Actions::Update, "c"},
                                                      {Actions::reInstall, "a"}};
    for (std::size_t index = 0; index < waiting.size(); ++index) {
        service().appActionQueue(queued[index].first, queued[index].second, nullptr,
                                 waiting[index].completion());
    }
    EXPECT_TRUE(log->has(LogLevel::INFO, "App action is ongoing so adding to queue uninstall - b"));
    std::filesystem::remove(stubFolder() / "brew.upgrade.x.hold");

    EXPECT_TRUE(running.wait().first);
    EXPECT_EQ(waiting[1].wait(), Outcome(false, "Something went wrong. Please try again later."));
    for (auto& each : waiting) {
        each.wait();
        EXPECT_EQ(each.waiter->completions(), 1);
    }
    EXPECT_EQ(actionRuns(),
              (Lines{"upgrade x", "reinstall a", "upgrade c", "uninstall b", "reinstall a"}));
    EXPECT_TRUE(log->has(LogLevel::INFO, "Found another task in queue... Uninstall - b"));
    EXPECT_TRUE(pumpMainUntil(
        [&] { return log->has(LogLevel::INFO, "No item pending in queue. freeing up queue"); }));
}

TEST_F(AppServiceTest, ActionResultsAreWordedByKind) {
    struct Case {
        Actions action;
        std::string output;
        int status;
        Outcome expected;
    };
    const Case cases[] = {
        {Actions::reInstall,
         "Warning: x\nfx already installed\n",
         1,
         {false, "Application (token) already installed."}},
        {Actions::reInstall,
         "fx already installed\n",
         0,
         {true, "Application (token) already installed."}},
        {Actions::reInstall,
         "==> Downloading\n\nError: Download failed\nError: later\n",
         1,
         {false, "Error: Download failed"}},
        {Actions::Update, "boom\n", 1, {false, "Something went wrong. Please try again later."}},
        {Actions::Update, "upgraded\n", 0, {true, "upgraded\n"}},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.output);
        const auto verb = apps::AppService::HomebrewAppManager::verb(each.action);
        stubFile("brew." + verb + ".out", each.output);
        stubFile("brew." + verb + ".status", std::to_string(each.status));
        EXPECT_EQ(act(each.action, "fx"), each.expected);
    }
    EXPECT_TRUE(log->has(LogLevel::ERROR, "[upgrade-fx]: Due to: boom\n"));
}

TEST_F(AppServiceTest, WrongPasswordIsAskedForThreeTimesAndReachesBrewOnlyThroughAskpass) {
    stubFile("brew.reinstall.out", "Sorry, try again.\n");
    stubFile("brew.reinstall.status", "1");
    stubFile("brew.askpass", "");
    stubFile("osascript.out", "s3cret-pw\n");
    EXPECT_EQ(act(Actions::reInstall, "firefox"),
              Outcome(false, "Incorrect password entered more than 3 times."));
    EXPECT_EQ(actionRuns().size(), 4u);
    const std::string suffix = " (To reinstall firefox)";
    EXPECT_EQ(stubCalls("osascript"),
              (std::vector<Lines>{dialogCall("Enter your password", suffix),
                                  dialogCall("Invalid Password. Try again.", suffix),
                                  dialogCall("Invalid Password. Try again.", suffix)}));
    // Brew asked the askpass script of each retry, and it answered with the typed password.
    std::istringstream answers(readFile(stubFolder() / "brew.askpass.answer"));
    std::size_t answered = 0;
    for (std::string line; std::getline(answers, line); ++answered) {
        EXPECT_EQ(line, "s3cret-pw");
    }
    EXPECT_GE(answered, 3u);
    EXPECT_TRUE(log->has(LogLevel::INFO, "[reinstall-firefox]: Max retry limit reached (3)"));
    for (const auto& entry : log->entries()) {
        EXPECT_EQ(entry.message.find("s3cret"), std::string::npos) << entry.message;
    }
}

TEST_F(AppServiceTest, NoPasswordEndsReinstallsAndUpgradesAndUninstallsFallBack) {
    stubFile("osascript.out", "\n");
    for (const auto* verb : {"reinstall", "upgrade", "uninstall"}) {
        stubFile(std::string("brew.") + verb + ".out", "Error: a password is required\n");
        stubFile(std::string("brew.") + verb + ".status", "1");
    }
    EXPECT_EQ(act(Actions::reInstall, "fx"), Outcome(false, "Password not entered."));
    EXPECT_EQ(act(Actions::Update, "fx"), Outcome(false, "Password not entered."));
    EXPECT_TRUE(log->has(LogLevel::INFO, "[upgrade-fx]: Password not found"));

    caskInfo("fx", "Fx.app");
    appBundle("/Applications/Fx.app", {{"CFBundleIdentifier", "com.fx"}});
    stubFile("UninstallApp.sh.out", "Fx successfully uninstalled\n");
    EXPECT_EQ(act(Actions::Uninstall, "fx"), Outcome(true, "Fx successfully uninstalled\n"));
    EXPECT_EQ(act(Actions::Uninstall, "unknown"), Outcome(false, "Password not entered."));
    EXPECT_EQ(stubCalls("UninstallApp.sh"),
              (std::vector<Lines>{{"-i", "com.fx", "-n", "Fx.app", "-t", "fx"}}));
}

TEST_F(AppServiceTest, DialogTextsAreEscapedInsideTheScript) {
    const auto script = apps::PasswordBoxWithOk::script("Say \"hi\"", " (To reinstall a\"b\\c)");
    EXPECT_NE(script.find("display dialog \"Say \\\"hi\\\" (To reinstall a\\\"b\\\\c):\" "),
              std::string::npos)
        << script;
}

// The console user's own desktop entries are listed, but their names, which the user wrote, never
// make a cask count as installed.
TEST_F(AppServiceTest, InstalledMeansTheCasksBundleIsInTheApplicationFolders) {
    stubFile("brew.list.out", "fx\nghost\n");
    caskInfo("fx", "Firefox.app");
    caskInfo("ghost", "Ghost.app");
    appBundle("/Applications/Firefox.app", {{"CFBundleName", "Firefox"}});
    bed_.root.writeFile("etc/passwd", "nobody:x:65534:65534:nobody:/home/nobody:/bin/false\n");
    bed_.root.writeFile("home/nobody/.local/share/applications/ghost.desktop",
                        "[Desktop Entry]\nType=Application\nName=Ghost\nExec=ghost\n");
    refresh();
    const auto listed = service().appList();
    EXPECT_TRUE(std::any_of(listed.begin(), listed.end(), [](const apps::AppModel& app) {
        return app.name == "Ghost" && app.isUserWritten;
    }));
    const auto installed = [&](const std::string& token) {
        auto done = std::make_shared<CallWaiter<bool>>();
        service().isAppInstalled(token, done->completion());
        EXPECT_TRUE(pumpMainUntil([&] { return done->completions() > 0; }));
        return done->wait(0ms).value_or(false);
    };
    EXPECT_TRUE(installed("fx"));
    EXPECT_FALSE(installed("ghost"));
    EXPECT_FALSE(installed("unknown"));
    EXPECT_TRUE(log->has(LogLevel::INFO, "App with token unknown is not installed via Homebrew"));
    EXPECT_TRUE(log->has(LogLevel::INFO, "Got Application name for fx: Firefox.app."));
}

}  // namespace

}  // namespace corvane::testing
