#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Corvane_Agent/inventory/AnalyticsService.h"
#include "tests/Corvane_Agent/inventory/AnalyticsTestSupport.h"
#include "tests/support/HeldMainQueue.h"

namespace corvane::testing {
namespace {

using namespace std::chrono_literals;

class AnalyticsSessionsTest : public AnalyticsTest {
  protected:
    void activate(const std::string& name, const std::string& identifier) {
        analytics_->appCameInForeground(name, identifier);
    }
};

TEST_F(AnalyticsSessionsTest, SwitchingApplicationsOpensTheNewSessionAndClosesTheLatestOfTheOld) {
    switchOn("Uptime", "2024-03-04");
    activate("Mail", "/usr/bin/mail");  // first after start: closes nothing
    activate("", "/usr/bin/nameless");  // unusable: changes nothing
    activate("Nameless", "");
    bed_.clock.advance(90s);
    activate("Terminal", "/usr/bin/terminal");

    const auto all = rows();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].appName, "Mail");
    EXPECT_EQ(all[0].cameInForeground, "2024-03-05 14:05:00+0100");
    EXPECT_EQ(all[0].goneToBackground, "2024-03-05 14:06:30+0100");
    EXPECT_EQ(all[0].sessionDuration, 90);
    EXPECT_EQ(all[1].appName, "Terminal");
    EXPECT_EQ(all[1].bundleID, "/usr/bin/terminal");
    EXPECT_EQ(all[1].userName, "student");
    EXPECT_EQ(all[1].cameInForeground, "2024-03-05 14:06:30+0100");
    EXPECT_EQ(all[1].goneToBackground, "Data Unavailable");
    EXPECT_EQ(all[1].sessionDuration, -1);
}

TEST_F(AnalyticsSessionsTest, ClosingTakesOnlyTheLatestOpenRowAndKeepsMinusOneForABackwardClock) {
    struct Case {
        const char* name;
        std::vector<std::string> openStarts;
        const char* now;  // UTC
        std::vector<int> durations;
    };
    const std::vector<Case> cases = {
        {"latest of two",
         {"2024-03-05 14:00:00+0100", "2024-03-05 14:04:00+0100"},
         "2024-03-05T13:05:00Z",
         {-1, 60}},
        {"same second", {"2024-03-05 14:05:00+0100"}, "2024-03-05T13:05:00Z", {0}},
        {"clock set back", {"2024-03-05 14:05:00+0100"}, "2024-03-05T12:00:00Z", {-1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        database_->deleteAllEntities<AppAnalyticsTable>();
        for (const auto& start : c.openStarts) {
            insertRow("Mail", start, "Data Unavailable", -1);
        }
        setNow(c.now);
        analytics_->updateEndTimeEntriesInDB("Mail");
        std::vector<int> durations;
        for (const auto& row : rows()) {
            durations.push_back(row.sessionDuration);
        }
        EXPECT_EQ(durations, c.durations);
    }
}

TEST_F(AnalyticsSessionsTest, ARowOpenedInAnotherZoneIsNotFoundByItsClosing) {
    insertRow("Mail", "2024-03-05 15:05:00+0200", "Data Unavailable", -1);
    analytics_->updateEndTimeEntriesInDB("Mail");
    const auto all = rows();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].goneToBackground, "Data Unavailable");
    EXPECT_TRUE(log_->has(LogLevel::INFO, "No matching entity found for the latest entry time."));
}

TEST_F(AnalyticsSessionsTest, StreamOffOrAnotherIdentityRecordsNothing) {
    activate("Mail", "/usr/bin/mail");  // never switched on
    EXPECT_TRUE(rows().empty());

    switchOn("Uptime", "2024-03-04");
    insertRow("Old", "2024-03-05 10:00:00+0100", "2024-03-05 10:01:00+0100", 60);
    UserDefaults::standard().set("ServerPath", "T1RIRVI=");  // re-enrolled elsewhere
    activate("Mail", "/usr/bin/mail");
    EXPECT_TRUE(rows().empty());
    EXPECT_EQ(stored("UptimeTrackingEnabledOrNot"), "false");
    EXPECT_EQ(mirrored("UptimeTrackingEnabledOrNot"), "false");
}

TEST_F(AnalyticsSessionsTest, QuitEndsRemoteSupportAndClosesTheCurrentSession) {
    switchOn("Uptime", "2024-03-04");
    activate("Mail", "/usr/bin/mail");
    bed_.clock.advance(5s);
    analytics_->agentKillOrUptimeDisableHandling();
    settleDatabase();  // the closing takes the time at which it runs
    bed_.clock.advance(5s);
    activate("Terminal", "/usr/bin/terminal");  // the current name was emptied: closes nothing
    const auto all = rows();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].sessionDuration, 5);
    EXPECT_EQ(all[1].goneToBackground, "Data Unavailable");
    EXPECT_EQ(nextGen_->calls(), std::vector<bool>{true});
    EXPECT_TRUE(log_->has(LogLevel::INFO, "agentKillHandling kill handling got triggered"));
}

// With the display's thread inside a main-queue block that does not end (a stopped X server),
// switching the stream on opens the session in front, an activation switches it and switching off
// closes it, each at the time it was asked for.
TEST_F(AnalyticsSessionsTest, SessionsAreWrittenWhileTheMainQueueIsHeld) {
    UserDefaults::standard().set("ServerPath", "U0VSVkVS");
    UserDefaults::standard().set("custemerID", "Q1VTVA==");
    frontmost_ = inventory::FrontmostApplication{"Mail", "/usr/bin/mail"};
    HeldMainQueue display;
    analytics_->enableAnalyticsTask("AppAnalytics", "UptimeTrackingEnabledOrNot",
                                    "UptimeLastDateDataSent", "UptimeSecretKey", "usage-key",
                                    "UptimeTrackingCustomerDetail");
    bed_.clock.advance(20s);
    activate("Terminal", "/usr/bin/terminal");
    settleSessions();  // a closing takes the time at which its task runs
    bed_.clock.advance(40s);
    analytics_->disableAnalyticsTask("AppAnalytics", "UptimeTrackingEnabledOrNot");
    const auto all = rows();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].appName, "Mail");
    EXPECT_EQ(all[0].cameInForeground, "2024-03-05 14:05:00+0100");
    EXPECT_EQ(all[0].sessionDuration, 20);
    EXPECT_EQ(all[1].appName, "Terminal");
    EXPECT_EQ(all[1].cameInForeground, "2024-03-05 14:05:20+0100");
    EXPECT_EQ(all[1].sessionDuration, 40);
    display.release();
}

TEST_F(AnalyticsSessionsTest, DayDataHoldsTheClosedRowsOfThatDayOnly) {
    EXPECT_EQ(uptimeData("2024-03-05").value(), "2024-03-05---noEntries");
    insertRow("Open", "2024-03-05 09:00:00+0100", "Data Unavailable", -1);
    EXPECT_EQ(uptimeData("2024-03-05").value(), "2024-03-05---noEntries");

    insertRow("A&B <x>", "2024-03-05 10:00:00+0100", "2024-03-05 10:00:30+0100", 30);
    insertRow("Zero", "2024-03-05 11:00:00+0100", "2024-03-05 11:00:00+0100", 0);
    insertRow("Unknown", "2024-03-05 12:00:00+0100", "2024-03-05 11:00:00+0100", -1);
    insertRow("Other day", "2024-03-04 12:00:00+0100", "2024-03-04 12:00:10+0100", 10);
    const std::string data = uptimeData("2024-03-05").value();
    ASSERT_EQ(data.rfind("2024-03-05---", 0), 0u) << data;
    const auto sessions = nlohmann::json::parse(data.substr(13));
    ASSERT_EQ(sessions.size(), 2u);
    EXPECT_EQ(sessions[0], (nlohmann::json{{"applicationname", "A&B <x>"},
                                           {"startedat", "2024-03-05 10:00:00+0100"},
                                           {"applicationendtime", "2024-03-05 10:00:30+0100"},
                                           {"totaltimeinseconds", 30},
                                           {"accountname", "student"},
                                           {"packagename", "/usr/bin/A&B <x>"}}));
    EXPECT_EQ(sessions[1]["totaltimeinseconds"], -1);
}

// Secret keys that no other log text can hold by chance, as a two-letter key could (inside an
// enciphered value or a generated name).
constexpr const char* kFirstKey = "first-secret-key-5b1e";
constexpr const char* kSecondKey = "second-secret-key-9c4d";

TEST_F(AnalyticsSessionsTest, SwitchingOnStoresIdentityDayAndKeyAndSwitchingOffClosesTheSession) {
    UserDefaults& preferences = UserDefaults::standard();
    preferences.set("ServerPath", "U0VSVkVS");
    preferences.set("custemerID", "Q1VTVA==");
    analytics_->enableAnalyticsTask("EventAnalytics", "LoginLogoutTrackingEnabledOrNot",
                                    "LoginLogoutLastDateDataSent", "LoginLogoutSecretKey",
                                    kFirstKey, "LoginLogoutTrackingCustomerDetail");
    for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
             {"LoginLogoutTrackingEnabledOrNot", "true"},
             {"LoginLogoutTrackingCustomerDetail", "U0VSVkVS--Q1VTVA=="},
             {"LoginLogoutLastDateDataSent", "2024-03-04"}}) {
        EXPECT_EQ(stored(key), value) << key;
        EXPECT_EQ(mirrored(key), value) << key;
    }
    const auto key = stored("LoginLogoutSecretKey");
    ASSERT_TRUE(key);
    EXPECT_EQ(EncryptionManager::shared().decryptFromBase64(*key), kFirstKey);
    EXPECT_FALSE(mirrored("LoginLogoutSecretKey"));
    EXPECT_TRUE(analytics_->isAnalyticsTrackingEnabled("LoginLogout"));

    // Again, a day later and with a new key: the day and identity stay, the key changes.
    setNow("2024-03-06T13:05:00Z");
    preferences.set("LoginLogoutTrackingCustomerDetail", "U0VSVkVS--Q1VTVA==");
    analytics_->enableAnalyticsTask("EventAnalytics", "LoginLogoutTrackingEnabledOrNot",
                                    "LoginLogoutLastDateDataSent", "LoginLogoutSecretKey",
                                    kSecondKey, "LoginLogoutTrackingCustomerDetail");
    EXPECT_EQ(stored("LoginLogoutLastDateDataSent"), "2024-03-04");
    EXPECT_EQ(EncryptionManager::shared().decryptFromBase64(*stored("LoginLogoutSecretKey")),
              kSecondKey);

    // The usage stream, never switched before, switched off: closes the open session.
    frontmost_ = inventory::FrontmostApplication{"Mail", "/usr/bin/mail"};
    analytics_->addCurrentActiveAppInDB();
    analytics_->disableAnalyticsTask("AppAnalytics", "UptimeTrackingEnabledOrNot");
    EXPECT_EQ(stored("UptimeTrackingEnabledOrNot"), "false");
    const auto all = rows();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_NE(all[0].goneToBackground, "Data Unavailable");
    EXPECT_EQ(nextGen_->calls(), std::vector<bool>{true});
    EXPECT_FALSE(log_->contains(kFirstKey));
    EXPECT_FALSE(log_->contains(kSecondKey));
}

TEST_F(AnalyticsSessionsTest, StartUpRewriteConvertsOnlyDaysOfAnotherCalendar) {
    const DateUtil buddhist(bed_.clock, "Europe/Berlin", "th_TH@calendar=buddhist");
    inventory::AnalyticsService service(*analytics_, buddhist, bed_.clock);
    UserDefaults::standard().set("UptimeLastDateDataSent", "2567-03-05");
    UserDefaults::standard().set("LoginLogoutLastDateDataSent", "2024-03-04");
    insertRow("Open", "2024-03-05 09:00:00+0100", "Data Unavailable", -1);
    insertRow("Closed", "2024-03-05 10:00:00+0100", "2024-03-05 10:00:30+0100", 30);
    service.updateAnalyticstDateToGregorian("UptimeLastDateDataSent");
    service.updateAnalyticstDateToGregorian("LoginLogoutLastDateDataSent");
    EXPECT_EQ(stored("UptimeLastDateDataSent"), "2024-03-05");
    EXPECT_EQ(stored("LoginLogoutLastDateDataSent"), "2024-03-04");
    EXPECT_TRUE(log_->has(LogLevel::INFO, "Converted and saved date: 2024-03-05"));
    const auto all = rows();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].appName, "Closed");

    const auto lines = log_->entries().size();
    inventory::AnalyticsService gregorian(*analytics_, dates_, bed_.clock);
    UserDefaults::standard().set("UptimeLastDateDataSent", "2567-03-05");
    gregorian.updateAnalyticstDateToGregorian("UptimeLastDateDataSent");
    EXPECT_EQ(stored("UptimeLastDateDataSent"), "2567-03-05");
    EXPECT_EQ(log_->entries().size(), lines);
}

}  // namespace
}  // namespace corvane::testing
