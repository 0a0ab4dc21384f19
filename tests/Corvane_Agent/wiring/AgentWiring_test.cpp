#include "tests/Corvane_Agent/wiring/AgentWiringTestSupport.h"

// The wiring itself: which owner each neighbour has, what the start leaves, the debug build's
// switches and the daily scheduler.
namespace corvane {
namespace {

using namespace wiring_test;

TEST_F(AgentWiringTest, EveryNeighbourWhoseOwnerIsBuiltIsTheOwnersAndTheRestStayEmpty) {
    using Check = std::function<bool(const UtilityNeighbours&)>;
    // Member -> owner; a subsystem that gets built moves its member from "none yet" to its owner.
    const std::vector<std::pair<std::string, Check>> table = {
        {"clock -> the wiring's clock",
         [&](const UtilityNeighbours& n) { return n.clock == &agent.deps.clock(); }},
        {"helper -> HelperRemote", [](const auto& n) { return ownedBy<HelperRemote>(n.helper); }},
        {"http -> ServerHttpClient",
         [](const auto& n) { return ownedBy<ServerHttpClient>(n.http.get()); }},
        {"jobAcks -> JobAckHandlerForwarder",
         [](const auto& n) { return ownedBy<wiring::JobAckHandlerForwarder>(n.jobAcks.get()); }},
        {"agentUpdateJobRemover -> JobTableUpdateRemover",
         [](const auto& n) {
             return ownedBy<wiring::JobTableUpdateRemover>(n.agentUpdateJobRemover.get());
         }},
        {"runScripts -> RunScriptManager::Starter",
         [](const auto& n) { return ownedBy<RunScriptManager::Starter>(n.runScripts.get()); }},
        {"enrollmentType -> EnrollmentSlot",
         [](const auto& n) { return ownedBy<wiring::EnrollmentSlot>(n.enrollmentType.get()); }},
        {"longPoll -> LongPollPair",
         [](const auto& n) { return ownedBy<LongPollPair>(n.longPoll.get()); }},
        {"notifications -> RecordingNotificationCenter",
         [](const auto& n) {
             return ownedBy<ui::RecordingNotificationCenter>(n.notifications.get());
         }},
        {"windows -> RecordingWindowLayer",
         [](const auto& n) { return ownedBy<ui::RecordingWindowLayer>(n.windows.get()); }},
        {"homebrew -> HomebrewTokenLookup",
         [](const auto& n) { return ownedBy<wiring::HomebrewTokenLookup>(n.homebrew.get()); }},
        {"remoteSupportPrompt -> the wiring's remote-support service",
         [&](const UtilityNeighbours& n) {
             return n.remoteSupportPrompt == agent.deps.remoteService();
         }},
        {"locationProvider -> none yet",
         [](const auto& n) { return n.locationProvider == nullptr; }},
        {"geocoder -> none yet", [](const auto& n) { return n.geocoder == nullptr; }},
    };
    const UtilityNeighbours neighbours = Utility::shared().neighbours();
    for (const auto& [row, holds] : table) {
        EXPECT_TRUE(holds(neighbours)) << row;
    }
}

// Once the start is over, the pages that it alone used of the program and its libraries go back
// to the system, on the wiring's clock.
TEST_F(AgentWiringTest, StartUpPagesAreReleasedOnceTheStartIsOver) {
    const auto releases = [&] {
        std::size_t count = 0;
        for (const auto& entry : agent.log->entries()) {
            count += entry.message.starts_with("Released the start-up pages of ") ? 1 : 0;
        }
        return count;
    };
    agent.bed.clock.advance(shell::startup_limits::kStartPagesKeptFor - 1s);
    EXPECT_EQ(releases(), 0u);
    agent.bed.clock.advance(1s);
    EXPECT_TRUE(testing::pumpMainUntil([&] { return releases() == 1; }, 30s));
}

// The start-up step that creates the daily scheduler makes the real one over the wiring's clock,
// the password rotation's queue and notification center, and installs it as the shared instance.
TEST_F(AgentWiringTest, DailySchedulerIsMadeOnceOverTheWiringsServices) {
    agent.deps.passwordRotation()->createDailyScheduler();
    DailyScheduler& scheduler = DailyScheduler::shared();
    agent.deps.passwordRotation()->createDailyScheduler();
    EXPECT_EQ(&DailyScheduler::shared(), &scheduler);
    EXPECT_EQ(&scheduler.services().clock, &agent.deps.clock());
    EXPECT_NE(&scheduler.services().queue, &agent.deps.mainQueue());
    EXPECT_EQ(scheduler.services().queue.label(), "com.corvane.laps");
    EXPECT_EQ(&scheduler.services().notifications, &agent.deps.notifications());
    EXPECT_EQ(agent.logged("Registering: HourlyTrigger"), 1u);
    const auto hourly = DailyScheduler::scheduledEntry(scheduler.schedules(),
                                                       DailyScheduler::scheduleName::HourlyTrigger);
    ASSERT_TRUE(hourly);
    EXPECT_EQ(hourly->second->event, "HOURLY_TRIGGER_FIRED");
    EXPECT_EQ(scheduler.schedules().size(), 4u);
    testing::pumpMainUntilIdle();
}

TEST_F(AgentWiringTest, DefaultBuildSetsUpNoDebugMenuAndNoTestHooks) {
    EXPECT_FALSE(agent.deps.debugMode());
    EXPECT_FALSE(Logger::debugMode());
    agent.deps.sessionEvents().setupDebugMode();
    EXPECT_EQ(agent.deps.mainMenu().find("Debug"), nullptr);
    EXPECT_FALSE(agent.deps.debugTools().menu().menuController());
    EXPECT_EQ(TestingIntegration::shared(), nullptr);
    agent.deps.notifications().post(DebugMenu::kToggleAutoReload);
    EXPECT_FALSE(agent.deps.webViewTesting()->isReloadTimerActive());
}

// The App Store tab's web view as the test hooks reach it: the tab's own calls do nothing, the
// testing framework's go to a recording view.
class DebugRecordingStoreWebView : public AppStoreWebView {
  public:
    explicit DebugRecordingStoreWebView(std::shared_ptr<TestCoreWebView> reloaded)
        : reloaded_(std::move(reloaded)) {}
    std::string description() const override { return "recording store view"; }
    std::shared_ptr<TestCoreWebView> testCoreWebView() override { return reloaded_; }
    void setAllowFileAccessFromFileURLs(bool) override {}
    void setDelegate(std::weak_ptr<AppStoreWebViewDelegate>) override {}
    bool hasDelegate() const override { return false; }
    void load(const WebViewRequest&) override {}
    void reload() override {}
    void stopLoading() override {}
    void clearCacheAndCookies() override {}
    void offerClientCertificate(const apps::AppStoreCredential&) override {}
    void evaluateJavaScript(const std::string&, ScriptCompletion) override {}

  private:
    const std::shared_ptr<TestCoreWebView> reloaded_;
};

TEST_F(AgentWiringTest, DebugSwitchOnTheToggleReloadsTheAppStoreTabsWebView) {
    MainMenu menu;
    AgentDebugMode tools({{.mainMenu = &menu,
                           .notifications = agent.deps.notifications(),
                           .defaults = UserDefaults::standard(),
                           .mainQueue = agent.deps.mainQueue(),
                           .enrollmentAction = [](const DebugMenuItem&) {},
                           .debugMode = true},
                          agent.deps.webViewTesting()});
    tools.setUp();
    ASSERT_NE(TestingIntegration::shared(), nullptr);

    const auto timeline = std::make_shared<std::vector<std::string>>();
    const auto reloaded =
        std::make_shared<testing::RecordingTestCoreWebView>(timeline, "https://127.0.0.1/store");
    const auto page = wiring::makeAgentAppStoreTab(agent.deps);
    page->setWebView(std::make_shared<DebugRecordingStoreWebView>(reloaded));
    page->viewWillAppear();
    ASSERT_TRUE(TestingIntegration::shared()->isInitialized());

    agent.deps.notifications().post(DebugMenu::kSetReloadInterval, {{"interval", 5.0}});
    agent.deps.notifications().post(DebugMenu::kToggleAutoReload);
    EXPECT_TRUE(agent.deps.webViewTesting()->isReloadTimerActive());
    EXPECT_EQ(UserDefaults::standard().boolean(DebugMenu::kAutoReloadActive), true);
    agent.bed.clock.advance(5s);
    testing::pumpMainUntilIdle();
    ASSERT_GE(timeline->size(), 2u);
    EXPECT_EQ((*timeline)[0], "view: alpha 0.5");
    EXPECT_EQ((*timeline)[1], "view: stop");

    agent.bed.clock.advance(1s);
    testing::pumpMainUntilIdle();
    ASSERT_EQ(reloaded->loads.size(), 2u);
    EXPECT_EQ(reloaded->loads[1].url, "https://127.0.0.1/store");
    ASSERT_EQ(reloaded->loads[1].headers.size(), 2u);
    EXPECT_THAT(reloaded->loads[1].headers[1].second,
                ::testing::MatchesRegex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-"
                                        "[0-9A-F]{12}"));

    agent.deps.notifications().post(DebugMenu::kToggleAutoReload);
    EXPECT_FALSE(agent.deps.webViewTesting()->isReloadTimerActive());
    EXPECT_EQ(UserDefaults::standard().boolean(DebugMenu::kAutoReloadActive), false);
    // The begun reload's last stage.
    agent.bed.clock.advance(2s);
    testing::pumpMainUntilIdle();
    EXPECT_EQ(timeline->back(), "view: alpha 1");
}

}  // namespace
}  // namespace corvane
