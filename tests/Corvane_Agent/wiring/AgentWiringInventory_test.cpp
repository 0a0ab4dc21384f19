#include "tests/Corvane_Agent/wiring/AgentWiringTestSupport.h"

// Inventory: device information, compliance and the analytics streams.
namespace corvane {
namespace {

using namespace wiring_test;

TEST_F(AgentWiringTest, DeviceInformationGoesToTheServerFromPushTagLineAndInventorySlot) {
    const auto reports = [&] {
        std::size_t count = 0;
        for (const auto& request : agent.server.requests(FakeManagementServer::kVornServicePath)) {
            count += json::parse(request.body).value("MsgType", "") == "BatteryInfo" ? 1 : 0;
        }
        return count;
    };
    // Each report reads its permissions one second of the wiring's clock after it started.
    const auto waitForReports = [&](std::size_t count) {
        return testing::pumpMainUntil(
            [&] {
                agent.bed.clock.advance(100ms);
                return reports() >= count;
            },
            30s);
    };
    const auto before = reports();
    // Without an internal battery nothing is sent.
    agent.deps.inventory()->sendDeviceInfo();
    agent.bed.clock.advance(2s);
    testing::pumpMainUntilIdle();
    EXPECT_EQ(reports(), before);

    agent.bed.root.writeFile("sys/class/power_supply/BAT0/type", "Battery\n");
    agent.bed.root.writeFile("sys/class/power_supply/BAT0/capacity", "64\n");
    agent.deps.inventory()->sendDeviceInfo();
    ASSERT_TRUE(waitForReports(before + 1));

    const std::size_t fetchesBefore = agent.requestsOf("GetNextJob");
    APNSService::shared().onApnsReceived(push({{"PushType", "BatteryInfoRequest"}}));
    ASSERT_TRUE(waitForReports(before + 2));
    EXPECT_TRUE(testing::pumpMainUntil(
        [&] { return agent.requestsOf("GetNextJob") > fetchesBefore; }, 30s));
    const auto sent = agent.server.requests(FakeManagementServer::kVornServicePath);
    const auto last = json::parse(sent.back().body);
    EXPECT_EQ(last["batteryPercent"], 64);
    EXPECT_EQ(last["DeviceId"], kDeviceId);

    // A fetched run-script job's polling tag line reports once more.
    agent.server.enqueueReply(
        FakeManagementServer::kDeviceServicesPath, "GetNextJob",
        Reply::with(200,
                    "<Response><JobID>WDI1</JobID><JobQueueID>QWDI1</JobQueueID><JobXmlData>"
                    "<Job><Type>RunScript</Type><Script>!#corvane PollingMechanism LongPoll"
                    "</Script></Job></JobXmlData></Response>"));
    APNSService::shared().onApnsReceived(push({{"PushType", "GetNextJob"}}));
    ASSERT_TRUE(waitForReports(before + 3));
    ASSERT_TRUE(tickUntilAcknowledged("WDI1"));
    agent.bed.clock.advance(2s);
    testing::pumpMainUntilIdle();
    EXPECT_EQ(reports(), before + 3);
    fs::remove_all(agent.bed.root.path() / "sys/class/power_supply");
}

// The push's compliance check reaches the agent's compliance helper through the inventory slot:
// the uptime rule is evaluated against the kernel's boot time and reported to the server.
TEST_F(AgentWiringTest, ComplianceCheckOfThePushReportsTheUptimeRuleToTheServer) {
    agent.bed.root.writeFile("proc/stat", "cpu  1 2 3\nbtime 1\n");
    UserDefaults::standard().set("IsUptimeComplianceIsEnabled", PlistValue("1--Hours"));
    UserDefaults::standard().set("UptimeComplianceStatus", PlistValue(-1));
    APNSService::shared().onApnsReceived(push({{"PushType", "BatteryInfoRequest"}}));
    ASSERT_TRUE(testing::pumpMainUntil(
        [&] { return agent.requestsOf("ComplianceJobResponse") == 1; }, 30s));
    for (const auto& request : agent.server.requests(FakeManagementServer::kDeviceServicesPath)) {
        if (requestField(request.plainBody, "SubMsgType") == "ComplianceJobResponse") {
            EXPECT_EQ(requestField(request.plainBody, "DeviceID"), kDeviceId);
            EXPECT_EQ(requestField(request.plainBody, "CompliancePolicy"), "31");
            EXPECT_EQ(requestField(request.plainBody, "CompliancePolicyStatus"), "0");
        }
    }
    // The server's empty answer stores the reported status; the post is over only then, and it
    // must not outlive the process's service objects.
    EXPECT_TRUE(testing::pumpMainUntil(
        [] { return UserDefaults::standard().integer("UptimeComplianceStatus") == 0; }));
    testing::pumpMainUntilIdle();
}

// The analytics switches, the push's run of the login and logout stream and its request reach the
// real analytics helper through the inventory slot: the script runs through the helper tool, the
// day goes to the server with its key, and the log shows the key masked.
TEST_F(AgentWiringTest, BatteryPushSendsTheLoginAndLogoutDayThroughTheAnalyticsHelper) {
    const DateUtil dates(agent.bed.clock);
    const std::string yesterday = dates.dayString();
    // The root's wtmp holds one login of "wired" on that day, at noon UTC.
    installSourceScripts(agent.bed.root, {"SystemLoginLogoutInfo.sh"});
    agent.bed.root.writeFile("tmp/wtmp.txt",
                             "[7] [01234] [ts/0] [wired   ] [pts/0       ] [10.0.0.1            ] "
                             "[10.0.0.1       ] [" +
                                 yesterday + "T12:00:00,000000+00:00]\n");
    fs::create_directories(agent.bed.root.path() / "var/log");
    const auto wtmp = testing::runProgram({"sh", "-c", "utmpdump -r <\"$1\" >\"$2\"", "sh",
                                           (agent.bed.root.path() / "tmp/wtmp.txt").string(),
                                           (agent.bed.root.path() / "var/log/wtmp").string()});
    ASSERT_EQ(wtmp.status, 0) << wtmp.output;
    const auto inventory = agent.deps.inventory();
    inventory->enableAnalyticsTask("EventAnalytics", "LoginLogoutTrackingEnabledOrNot",
                                   "LoginLogoutLastDateDataSent", "LoginLogoutSecretKey",
                                   "WIRED-KEY-1", "LoginLogoutTrackingCustomerDetail");
    EXPECT_EQ(UserDefaults::standard().string("LoginLogoutTrackingEnabledOrNot"), "true");
    ASSERT_TRUE(inventory->isAnalyticsTrackingEnabled("LoginLogout"));
    UserDefaults::standard().set("LoginLogoutLastDateDataSent",
                                 PlistValue(dates.nextDayString(yesterday)));

    const auto analyticsRequests = [&] {
        std::vector<std::string> bodies;
        for (const auto& request :
             agent.server.requests(FakeManagementServer::kDeviceServicesPath)) {
            if (requestField(request.plainBody, "MsgType") == "DataAnalytics") {
                bodies.push_back(request.plainBody);
            }
        }
        return bodies;
    };
    APNSService::shared().onApnsReceived(push({{"PushType", "BatteryInfoRequest"}}));
    ASSERT_TRUE(testing::pumpMainUntil([&] { return analyticsRequests().size() == 1; }, 30s));
    const std::string body = analyticsRequests().front();
    EXPECT_EQ(requestField(body, "AnalyticsType"), "EventAnalytics");
    EXPECT_EQ(requestField(body, "SecretKey"), "WIRED-KEY-1");
    EXPECT_EQ(requestField(body, "DeviceID"), kDeviceId);
    EXPECT_NE(body.find("User Login"), std::string::npos) << body;
    ASSERT_TRUE(testing::pumpMainUntil(
        [&] { return UserDefaults::standard().string("LoginLogoutLastDateDataSent") == yesterday; },
        30s));
    EXPECT_TRUE(agent.waitForLogged("All data sent successfully!", 1));
    bool masked = false;
    for (const auto& entry : agent.log->entries()) {
        EXPECT_EQ(entry.message.find("WIRED-KEY-1"), std::string::npos) << entry.message;
        EXPECT_EQ(entry.message.find("[StandIn] AnalyticsHelper"), std::string::npos);
        masked = masked || entry.message.find("<SecretKey>****</SecretKey>") != std::string::npos;
    }
    EXPECT_TRUE(masked);
    UserDefaults::standard().set("LoginLogoutTrackingEnabledOrNot", PlistValue("false"));
}

// Switching the usage stream on opens the session of the application in front: the process of the
// active window on the X display the environment names, one of the console user's applications.
TEST_F(AgentWiringTest, SwitchingUsageOnRecordsTheApplicationOfTheActiveWindow) {
    testing::PrivateDisplay server;
    ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
    auto sleeper = process::spawn({{"sleep", "60"}, process::Resolution::likeEnv});
    ASSERT_TRUE(sleeper.ok());
    const pid_t pid = sleeper.value()->pid();
    const fs::path program = "/proc/" + std::to_string(pid) + "/exe";
    ASSERT_TRUE(testing::pumpMainUntil(
        [&] {
            std::error_code unreadable;
            return fs::read_symlink(program, unreadable).filename() == "sleep";
        },
        10s));
    testing::ManagedWindows manager(server.name());
    ASSERT_TRUE(manager.connected());
    manager.manage({{"Sleeper", true}});
    manager.setProcess(0, static_cast<unsigned long>(pid));
    manager.activate(0);
    const char* previousDisplay = std::getenv("DISPLAY");
    const std::optional<std::string> display =
        previousDisplay != nullptr ? std::optional<std::string>(previousDisplay) : std::nullopt;
    ::setenv("DISPLAY", server.name().c_str(), 1);
    const std::string user = ::getpwuid(::getuid())->pw_name;
    agent.deps.setConsoleUser([user] { return user; });

    agent.deps.inventory()->enableAnalyticsTask("AppAnalytics", "UptimeTrackingEnabledOrNot",
                                                "UptimeLastDateDataSent", "UptimeSecretKey",
                                                "WIRED-KEY-2", "UptimeTrackingCustomerDetail");
    const auto sessions = [] {
        std::vector<AppAnalyticsTable> rows;
        testing::onSharedStore([&](store::Context& context) {
            auto fetched = fetchEntities<AppAnalyticsTable>(std::nullopt, std::nullopt,
                                                            std::nullopt, std::nullopt, context);
            rows = fetched ? fetched.value() : std::vector<AppAnalyticsTable>{};
        });
        return rows;
    };
    ASSERT_TRUE(testing::pumpMainUntil([&] { return !sessions().empty(); }, 30s));
    const auto rows = sessions();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].appName, "sleep");
    EXPECT_EQ(rows[0].bundleID, fs::read_symlink(program).string());
    EXPECT_EQ(rows[0].userName, user);
    EXPECT_EQ(rows[0].goneToBackground, "Data Unavailable");
    EXPECT_EQ(rows[0].sessionDuration, -1);
    // The session's queue writes the line just after the row.
    const std::string opened =
        "currentActiveAppEntry New app came in foreground: sleep at " + *rows[0].cameInForeground;
    EXPECT_TRUE(testing::pumpMainUntil([&] { return agent.logged(opened) > 0; }, 30s));
    EXPECT_EQ(agent.logged(opened), 1u);

    UserDefaults::standard().set("UptimeTrackingEnabledOrNot", PlistValue("false"));
    agent.deps.database().deleteAllEntities<AppAnalyticsTable>();
    agent.deps.setConsoleUser([] { return std::string(); });
    if (display) {
        ::setenv("DISPLAY", display->c_str(), 1);
    } else {
        ::unsetenv("DISPLAY");
    }
    sleeper.value()->sendSignal(SIGKILL);
    sleeper.value()->wait();
}

// The managed "Analytics" section, applied by the wiring's dispatcher, reaches the real analytics
// helper: the login and logout stream goes on for this server and customer with its key; the usage
// stream, never switched before, goes off, which ends remote support; the other items change
// nothing. Applied again with a new key, only the key changes.
TEST_F(AgentWiringTest, AnalyticsSectionSwitchesTheStreamsOfTheAnalyticsHelper) {
    class NoLocationTimer : public LocationTimerControl {
      public:
        void startLocationTimer(double) override {}
        void stopLocationTimer() override {}
    } timer;
    const auto calls = std::make_shared<shell::StandInCalls>();
    agent.deps.setRemoteSupport(std::make_shared<shell::StandInRemoteSupport>(calls));
    const auto apply = [&](const std::string& key) {
        const auto item = [](const char* type, const char* enabled,
                             std::optional<std::string> secret) {
            PlistDictionary entry{{"AnalyticsType", PlistValue(type)},
                                  {"Enabled", PlistValue(enabled)}};
            if (secret) {
                entry.emplace("SecretKey", PlistValue(*secret));
            }
            return PlistValue(std::move(entry));
        };
        const fs::path managed =
            agent.bed.root.path() / "Library/Managed Preferences/com.brimlow.Corvane-Vorn.plist";
        fs::create_directories(managed.parent_path());
        const PlistArray section{item("EventAnalytics", "1", key), item("AppAnalytics", "0", "K2"),
                                 item("Other", "1", "K3"),
                                 item("EventAnalytics", "1", std::nullopt)};
        ASSERT_TRUE(writePlistFile(
            managed, PlistValue(PlistDictionary{
                         {"com.apple.configuration.managed",
                          PlistValue(PlistDictionary{{"Analytics", PlistValue(section)}})}})));
        agent.deps.dispatcher(timer).nsuCallbackFunction();
        agent.deps.analyticsSessionQueue().sync([] {});
        testing::pumpMainUntilIdle();
    };
    UserDefaults& preferences = UserDefaults::standard();
    const auto stored = [&](const std::string& key) {
        return preferences.string(key).value_or("<absent>");
    };
    const std::string identity = stored("ServerPath") + "--" + stored("custemerID");
    const std::string yesterday = DateUtil(agent.bed.clock).dayString();

    apply("WIRED-K1");
    EXPECT_EQ(stored("LoginLogoutTrackingEnabledOrNot"), "true");
    EXPECT_EQ(stored("LoginLogoutTrackingCustomerDetail"), identity);
    EXPECT_EQ(stored("LoginLogoutLastDateDataSent"), yesterday);
    EXPECT_EQ(EncryptionManager::shared().decryptFromBase64(stored("LoginLogoutSecretKey")),
              "WIRED-K1");
    EXPECT_EQ(stored("UptimeTrackingEnabledOrNot"), "false");
    EXPECT_EQ(stored("UptimeSecretKey"), "<absent>");
    const auto recorded = calls->calls();
    EXPECT_EQ(std::count(recorded.begin(), recorded.end(),
                         "NextGenUtility::endNextGenRemoteSession true"),
              1);
    EXPECT_EQ(stored("OtherTrackingEnabledOrNot"), "<absent>");

    preferences.set("LoginLogoutLastDateDataSent", PlistValue("2024-01-01"));
    apply("WIRED-K9");
    EXPECT_EQ(stored("LoginLogoutLastDateDataSent"), "2024-01-01");
    EXPECT_EQ(stored("LoginLogoutTrackingCustomerDetail"), identity);
    EXPECT_EQ(EncryptionManager::shared().decryptFromBase64(stored("LoginLogoutSecretKey")),
              "WIRED-K9");
    for (const auto& entry : agent.log->entries()) {
        EXPECT_EQ(entry.message.find("WIRED-K1"), std::string::npos) << entry.message;
        EXPECT_EQ(entry.message.find("WIRED-K9"), std::string::npos) << entry.message;
    }
}

}  // namespace
}  // namespace corvane
