#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Corvane_Agent/inventory/BootTime.h"
#include "Corvane_Agent/inventory/ComplienceJobNHelper.h"
#include "tests/Corvane_Agent/core/SettingsTestSupport.h"
#include "tests/support/TempRoot.h"

namespace corvane::inventory::testing {
namespace {

using namespace std::chrono_literals;

// 2026-01-02 03:04:05 UTC.
const Clock::TimePoint kUptimeNow = Clock::TimePoint(std::chrono::seconds(1767323045));

class FixedBootTime : public BootTimeSource {
  public:
    Result<Clock::TimePoint> bootTime() const override {
        if (!booted) {
            return Error{"BootTime", 1, "no boot time"};
        }
        return *booted;
    }
    std::optional<Clock::TimePoint> booted;
};

// The compliance helper over a fixed boot time, the manual clock in UTC and a post that records
// each report and answers with `reply`.
class UptimeComplianceTest : public corvane::testing::SettingsTest {
  protected:
    ComplienceJobNHelper helper() {
        ComplienceJobNHelper::Reporting neighbours;
        neighbours.clock = &clock_;
        neighbours.timeZone = "UTC";
        neighbours.preferences = &UserDefaults::standard();
        neighbours.bootTime = bootTime_;
        neighbours.deviceId = [this] { return deviceId_; };
        neighbours.post = [this](const std::string& endpoint, const std::string& body,
                                 const std::string& function, auto completion) {
            EXPECT_EQ(endpoint, "/deviceservices.ashx");
            EXPECT_EQ(function, "sendComplianceStatusMessageToServer");
            bodies_.push_back(body);
            completion(reply_);
        };
        return ComplienceJobNHelper({}, std::move(neighbours));
    }
    void bootedAgo(std::chrono::seconds uptime) { bootTime_->booted = kUptimeNow - uptime; }
    std::optional<std::int64_t> status() const {
        const auto value = UserDefaults::standard().object("UptimeComplianceStatus");
        const auto* integer = value ? value->getIf<PlistValue::Integer>() : nullptr;
        return integer ? std::optional<std::int64_t>(*integer) : std::nullopt;
    }
    // The status the last report carried; "" when none was sent.
    std::string reportedStatus() const {
        if (bodies_.empty()) {
            return "";
        }
        const auto& body = bodies_.back();
        const auto from = body.find("<CompliancePolicyStatus>");
        const auto to = body.find("</CompliancePolicyStatus>");
        return body.substr(from + 24, to - from - 24);
    }

    ManualClock clock_{kUptimeNow};
    std::shared_ptr<FixedBootTime> bootTime_ = std::make_shared<FixedBootTime>();
    std::string deviceId_ = "D1";
    Result<std::string> reply_ = std::string();
    std::vector<std::string> bodies_;
};

TEST_F(UptimeComplianceTest, InitialiserKeepsStoredIntegersAndMarksTheRestUnreported) {
    auto& preferences = UserDefaults::standard();
    preferences.set("UptimeComplianceStatus", PlistValue(0));
    preferences.set("HardwareComplianceStatus", PlistValue("1"));
    helper();
    EXPECT_EQ(preferences.object("UptimeComplianceStatus"), PlistValue(0));
    EXPECT_EQ(preferences.object("HardwareComplianceStatus"), PlistValue(-1));
    preferences.remove("UptimeComplianceStatus");
    helper();
    EXPECT_EQ(preferences.object("UptimeComplianceStatus"), PlistValue(-1));
}

TEST_F(UptimeComplianceTest, UptimeIsComparedWithTheRulesLimit) {
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    const struct {
        std::int64_t time;
        std::string period;
        std::chrono::seconds uptime;
        std::string status;
        bool unmatched;
    } cases[] = {
        {5, "Hours", 18000s, "1", false},
        {5, "Hours", 18001s, "0", false},
        {0, "Immediately", 1s, "0", false},
        {3, "Minutes", 180s, "1", false},
        {2, "Days", 172801s, "0", false},
        {1, "Months", 2592000s, "1", false},
        {1, "Months", 2592001s, "0", false},
        {5, "hours", 1s, "0", true},
        {5, "Weeks", 1s, "0", true},
        {5, "", 1s, "0", true},
        // Beyond the 64-bit range the limit is held at its end, never wrapped to a small one.
        {kMax / 1000, "Hours", 1000000000s, "1", false},
        {-(kMax / 1000), "Hours", 1s, "0", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.time) + " " + c.period);
        UserDefaults::standard().set("UptimeComplianceStatus", PlistValue(-1));
        bootedAgo(c.uptime);
        const auto logged = log_->entries().size();
        helper().checkUptimeCompliant(c.time, c.period);
        EXPECT_EQ(reportedStatus(), c.status);
        const auto entries = log_->entries();
        bool unmatched = false;
        for (auto i = logged; i < entries.size(); ++i) {
            unmatched = unmatched || entries[i].message == "periodvaluenot matched";
        }
        EXPECT_EQ(unmatched, c.unmatched);
    }
}

TEST_F(UptimeComplianceTest, UnreadableBootTimeIsCompliant) {
    ::testing::internal::CaptureStderr();
    helper().checkUptimeCompliant(0, "Immediately");
    EXPECT_TRUE(::testing::internal::GetCapturedStderr().starts_with("Error in sysctl"));
    EXPECT_EQ(reportedStatus(), "1");
}

TEST_F(UptimeComplianceTest, ReportIsTheComplianceResponseAndAnEmptyReplyStoresItsStatus) {
    bootedAgo(2h);
    helper().checkUptimeCompliant(1, "Hours");
    ASSERT_EQ(bodies_.size(), 1u);
    EXPECT_EQ(bodies_[0],
              "<?xml version='1.0' standalone='yes' ?><Request><MsgType>Job</MsgType>"
              "<SubMsgType>ComplianceJobResponse</SubMsgType><DeviceID>D1</DeviceID>"
              "<CompliancePolicy>31</CompliancePolicy>"
              "<OutOfComplianceReason>Device Uptime</OutOfComplianceReason>"
              "<CompliancePolicyStatus>0</CompliancePolicyStatus>"
              "<CompliancePolicyTimeStamp>2026-01-02 03:04:05+0000</CompliancePolicyTimeStamp>"
              "<CompliancePolicyCurrentValue>0</CompliancePolicyCurrentValue>"
              "<XMLVersion>1</XMLVersion></Request>");
    EXPECT_EQ(status(), 0);
    // The server has this status: the same outcome sends nothing.
    helper().checkUptimeCompliant(1, "Hours");
    EXPECT_EQ(bodies_.size(), 1u);
}

TEST_F(UptimeComplianceTest, OnlyAnEmptyReplyStoresTheStatus) {
    const struct {
        Result<std::string> reply;
        std::optional<std::string> errorLine;
    } cases[] = {
        {std::string("<Response>busy</Response>"), std::nullopt},
        {Error{"MDMService", 1, "Response From Quarn Is Empty"},
         "Error= Response From Quarn Is Empty"},
        {Error{"HTTP", 500, "HTTP status 500"}, "Error= HTTP status 500"},
    };
    bootedAgo(1s);
    for (const auto& c : cases) {
        reply_ = c.reply;
        const auto sent = bodies_.size();
        helper().checkUptimeCompliant(0, "Immediately");
        helper().checkUptimeCompliant(0, "Immediately");
        EXPECT_EQ(bodies_.size(), sent + 2);  // nothing stored: each check reports again
        EXPECT_EQ(status(), -1);
        if (c.errorLine) {
            EXPECT_TRUE(log_->has(LogLevel::ERROR, *c.errorLine));
        }
    }
}

TEST_F(UptimeComplianceTest, WithoutADeviceIdNothingIsSentOrStored) {
    deviceId_ = "";
    bootedAgo(1s);
    helper().checkUptimeCompliant(0, "Immediately");
    EXPECT_TRUE(bodies_.empty());
    EXPECT_TRUE(log_->has(LogLevel::ERROR, "Failed to retrieve serverPath or deviceId"));
    EXPECT_EQ(status(), -1);
}

TEST_F(UptimeComplianceTest, DeviceIdIsEscapedInTheReport) {
    deviceId_ = "A&B<C";
    bootedAgo(1s);
    helper().checkUptimeCompliant(0, "Immediately");
    ASSERT_EQ(bodies_.size(), 1u);
    EXPECT_NE(bodies_[0].find("<DeviceID>A&amp;B&lt;C</DeviceID>"), std::string::npos);
}

TEST(ProcStatBootTimeTest, BootTimeIsTheKernelsBtimeLine) {
    corvane::testing::TempRoot root;
    root.writeFile("proc/stat", "cpu  1 2 3\nbtime 1700000000\nprocesses 5\n");
    const auto booted = ProcStatBootTime(root.path() / "proc").bootTime();
    ASSERT_TRUE(booted.ok());
    EXPECT_EQ(booted.value(), Clock::TimePoint(std::chrono::seconds(1700000000)));
    EXPECT_FALSE(ProcStatBootTime(root.path() / "none").bootTime().ok());
    root.writeFile("proc/stat", "cpu  1 2 3\nbtime soon\n");
    EXPECT_FALSE(ProcStatBootTime(root.path() / "proc").bootTime().ok());
}

}  // namespace
}  // namespace corvane::inventory::testing
