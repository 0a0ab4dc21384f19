#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/Corvane_Agent/inventory/AnalyticsTestSupport.h"
#include "tests/support/HeldMainQueue.h"

namespace corvane::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kLoginScript = "SystemLoginLogoutInfo.sh";

class AnalyticsReportsTest : public AnalyticsTest {
  protected:
    Result<std::string> loginData(const std::string& day) {
        std::promise<Result<std::string>> outcome;
        analytics_->getUserLoginLogoutData(
            day, [&](Result<std::string> result) { outcome.set_value(std::move(result)); });
        auto future = outcome.get_future();
        EXPECT_EQ(future.wait_for(30s), std::future_status::ready);
        return future.get();
    }
    // Runs the stream and pumps the main queue until the run ended; its error, if any.
    std::optional<Error> runStream(const std::string& prefix) {
        std::optional<std::optional<Error>> end;
        std::mutex mutex;
        const auto done = [&](std::optional<Error> error) {
            std::lock_guard lock(mutex);
            end = std::move(error);
        };
        if (prefix == "Uptime") {
            analytics_->sendUptimeDataMonitoringCaller(done);
        } else {
            analytics_->sendDeviceLoginLogoutMonitoringCaller(done);
        }
        EXPECT_TRUE(pumpMainUntil(
            [&] {
                std::lock_guard lock(mutex);
                return end.has_value();
            },
            30s));
        settleDatabase();
        std::lock_guard lock(mutex);
        return end.value_or(Error{"no end", 0, "no end"});
    }
    static std::string element(const std::string& body, const std::string& name) {
        const auto from = body.find("<" + name + ">");
        const auto to = body.find("</" + name + ">");
        if (from == std::string::npos || to == std::string::npos) {
            return "<absent>";
        }
        return body.substr(from + name.size() + 2, to - from - name.size() - 2);
    }
};

TEST_F(AnalyticsReportsTest, LoginScriptLinesBecomeTheEventsOfTheDay) {
    installStub(kLoginScript,
                "[Time 2024-03-05 08:12:40+0000] [Sender loginwindow] [ut_user student]\n"
                "[Time 2024-03-05 17:00:00+0000] [Sender sessionlogoutd] [ut_user student]\n"
                "[Time 2024-03-04 23:30:00+0000] [Sender bootlog] [ut_user root]\n"
                "[Time 2024-03-05 18:00:00+0000] [Sender shutdown] [ASLExpireTime 99]\n"
                "[Time 2024-03-05 19:00:00+0000] [Sender cron] [ut_user daemon]\n"
                "[Time 2024-03-04 10:00:00+0000] [Sender loginwindow] [ut_user yesterday]\n"
                "[Sender loginwindow]\n"
                "[Sender loginwindow] [ut_user notime]\n"
                "[Time yesterday noon] [Sender loginwindow] [ut_user unreadable]\n");
    const auto result = loginData("2024-03-05");
    ASSERT_TRUE(result) << result.error().description;
    EXPECT_EQ(stubCalls(kLoginScript),
              (std::vector<std::vector<std::string>>{{"-f", "2024-03-04", "-s", "2024-03-05"}}));
    const std::string& data = result.value();
    ASSERT_EQ(data.rfind("2024-03-05---", 0), 0u) << data;
    const auto events = nlohmann::json::parse(data.substr(13));
    const nlohmann::json expected = {
        {{"accountname", "student"},
         {"eventtype", "User Login"},
         {"eventtime", "2024-03-05 09:12:40+0100"}},
        {{"accountname", "student"},
         {"eventtype", "User Logout"},
         {"eventtime", "2024-03-05 18:00:00+0100"}},
        {{"accountname", "root"},
         {"eventtype", "Device BootUP"},
         {"eventtime", "2024-03-05 00:30:00+0100"}},
        {{"accountname", "N/A"},
         {"eventtype", "Device ShutDown"},
         {"eventtime", "2024-03-05 19:00:00+0100"}},
        {{"accountname", "daemon"},
         {"eventtype", "cron"},
         {"eventtime", "2024-03-05 20:00:00+0100"}},
    };
    EXPECT_EQ(events, expected);
    EXPECT_TRUE(log_->has(LogLevel::INFO, "Failed to parse the date"));
    EXPECT_TRUE(log_->has(LogLevel::INFO, "for date 2024-03-05 no of events -> 5"));
}

TEST_F(AnalyticsReportsTest, LoginScriptFailuresAndEmptyDays) {
    installStub(kLoginScript, "");
    EXPECT_EQ(loginData("2024-03-05").value(), "2024-03-05---noEntries");

    EXPECT_TRUE(loginData("not a day"));  // still runs, with "" after "-f"
    EXPECT_EQ(stubCalls(kLoginScript).back(),
              (std::vector<std::string>{"-f", "", "-s", "not a day"}));

    setStubOutput(kLoginScript, "/bin/sh: SystemLoginLogoutInfo.sh: No such file or directory\n");
    const auto missing = loginData("2024-03-05");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().domain, "Script File Missing");

    const auto env = bed_.root.path() / "tmp/env-without-x";
    std::ofstream(env) << "#!/bin/sh\n";
    ::chmod(env.c_str(), 0644);
    auto neighbours = this->neighbours();
    neighbours.envProgram = env.string();
    const inventory::AnalyticsHelper withoutEnv(std::move(neighbours));
    std::optional<Result<std::string>> refused;
    withoutEnv.getUserLoginLogoutData("2024-03-05", [&](Result<std::string> r) { refused = r; });
    ASSERT_TRUE(refused && !*refused);
    EXPECT_EQ(refused->error().domain, "InvalidShellCommand");
    EXPECT_EQ(refused->error().description, "Invalid shell command");
}

TEST_F(AnalyticsReportsTest, DaysGoOneByOneOldestFirstAndAFailureStopsTheRun) {
    switchOn("Uptime", "2024-02-27");  // seven days to send: 02-28 .. 03-04
    EXPECT_TRUE(EncryptionManager::shared().encryptToBase64("K2"));
    UserDefaults::standard().set("UptimeSecretKey",
                                 *EncryptionManager::shared().encryptToBase64("K2"));
    insertRow("A&B", "2024-02-28 10:00:00+0100", "2024-02-28 10:00:30+0100", 30);
    insertRow("Mail", "2024-02-29 10:00:00+0100", "2024-02-29 10:00:30+0100", 30);
    insertRow("Mail", "2024-03-01 10:00:00+0100", "2024-03-01 10:00:30+0100", 30);
    insertRow("Mail", "2024-03-02 10:00:00+0100", "2024-03-02 10:00:30+0100", 30);
    setReplies({"<success>true</success>", "", "<a><success>false</success></a>"});

    const auto error = runStream("Uptime");
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain, "<success>false</success>");
    const auto sent = bodies();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0],
              "<?xml version='1.0' standalone='yes' ?><Request><MsgType>DataAnalytics</MsgType>"
              "<CustomerID>C1</CustomerID><DeviceID>D1</DeviceID><AnalyticsType>AppAnalytics"
              "</AnalyticsType><SecretKey>K2</SecretKey><AnalyticsData>[{\"accountname\":"
              "\"student\",\"applicationendtime\":\"2024-02-28 10:00:30+0100\",\"applicationname\":"
              "\"A&amp;B\",\"packagename\":\"/usr/bin/A&amp;B\",\"startedat\":\"2024-02-28 "
              "10:00:00+0100\",\"totaltimeinseconds\":30}]</AnalyticsData></Request>");
    EXPECT_NE(sent[1].find("2024-02-29 10:00:00"), std::string::npos);
    EXPECT_NE(sent[2].find("2024-03-01 10:00:00"), std::string::npos);
    EXPECT_EQ(stored("UptimeLastDateDataSent"), "2024-02-29");
    const auto left = rows();  // the two accepted days' rows are gone
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0].cameInForeground, "2024-03-01 10:00:00+0100");

    // The next run starts with the failed day; empty days move on without a request.
    UserDefaults::standard().set("UptimeSecretKey", "not a cipher text");
    EXPECT_FALSE(runStream("Uptime"));
    const auto resent = bodies();
    ASSERT_EQ(resent.size(), 5u);
    EXPECT_NE(resent[3].find("2024-03-01 10:00:00"), std::string::npos);
    EXPECT_EQ(element(resent[3], "SecretKey"), "<absent>");
    EXPECT_NE(resent[4].find("2024-03-02 10:00:00"), std::string::npos);
    EXPECT_EQ(stored("UptimeLastDateDataSent"), "2024-03-04");
    EXPECT_TRUE(rows().empty());
    EXPECT_TRUE(
        log_->has(LogLevel::INFO, "sendUptimeDataMonitoringCaller All data sent successfully!"));
}

// With the display's thread inside a main-queue block that does not end (a stopped X server), a
// run still collects its day, sends it and records it as sent.
TEST_F(AnalyticsReportsTest, ARunReachesTheServerWhileTheMainQueueIsHeld) {
    switchOn("Uptime", "2024-03-03");
    insertRow("Mail", "2024-03-04 10:00:00+0100", "2024-03-04 10:00:30+0100", 30);
    setReplies({"<success>true</success>"});
    HeldMainQueue display;
    std::promise<std::optional<Error>> end;
    analytics_->sendUptimeDataMonitoringCaller(
        [&](std::optional<Error> error) { end.set_value(std::move(error)); });
    auto ended = end.get_future();
    ASSERT_EQ(ended.wait_for(30s), std::future_status::ready);
    EXPECT_FALSE(ended.get());
    const auto sent = bodies();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].find("2024-03-04 10:00:00"), std::string::npos);
    EXPECT_EQ(stored("UptimeLastDateDataSent"), "2024-03-04");
    display.release();
}

TEST_F(AnalyticsReportsTest, AFailedCollectionStopsTheRunAndTheSwitchDayFindsNothing) {
    switchOn("LoginLogout", "2024-03-02");
    // No script installed: every day fails.
    const auto error = runStream("LoginLogout");
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain, "Error in fetching LoginLogout data from device");
    EXPECT_TRUE(bodies().empty());
    EXPECT_TRUE(log_->has(LogLevel::INFO,
                          "error in data, script may be missing ,so stopping process of sending "
                          "data forLoginLogout "));
    EXPECT_EQ(stored("LoginLogoutLastDateDataSent"), "2024-03-02");

    switchOn("LoginLogout", "2024-03-04");  // switched on today: yesterday is the last day
    EXPECT_FALSE(runStream("LoginLogout"));
    EXPECT_TRUE(bodies().empty());
    EXPECT_TRUE(log_->has(LogLevel::INFO, "All data sent successfully!"));
}

TEST_F(AnalyticsReportsTest, ASecondRunWhileOneIsSendingIsSkipped) {
    switchOn("LoginLogout", "2024-03-03");
    installStub(kLoginScript, "[Time 2024-03-04 08:00:00+0000] [Sender loginwindow] [ut_user a]\n");
    std::ofstream(stubFolder() / (std::string(kLoginScript) + ".hold")) << "";
    std::optional<std::optional<Error>> first;
    std::mutex mutex;
    analytics_->sendDeviceLoginLogoutMonitoringCaller([&](std::optional<Error> error) {
        std::lock_guard lock(mutex);
        first = std::move(error);
    });
    EXPECT_FALSE(runStream("LoginLogout"));  // skipped at once
    EXPECT_TRUE(log_->contains("this run is skipped"));
    std::filesystem::remove(stubFolder() / (std::string(kLoginScript) + ".hold"));
    ASSERT_TRUE(pumpMainUntil(
        [&] {
            std::lock_guard lock(mutex);
            return first.has_value();
        },
        30s));
    EXPECT_FALSE(*first);
    EXPECT_EQ(bodies().size(), 1u);
    EXPECT_EQ(stubCalls(kLoginScript).size(), 1u);
}

}  // namespace
}  // namespace corvane::testing
