#include "Corvane_Agent/login_plugin/ConditionalAccessRules.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/datetime/DateFormatter.h"
#include "tests/support/RecordingLogWriter.h"

namespace corvane::login {
namespace {

// Fence times are read in the process's zone; these tests pin it before ICU first reads it.
FenceTime utc(const std::string& text) {
    return *DateFormatter("yyyy-MM-dd HH:mm:ss", "en_US_POSIX", "UTC").parse(text);
}

class FenceRules : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { ::setenv("TZ", "UTC", 1); }
    std::shared_ptr<corvane::testing::RecordingLogWriter> log_ =
        corvane::testing::RecordingLogWriter::install();
};

TEST_F(FenceRules, IPFencesMatchOnTheWholeAddress) {
    struct Row {
        std::int64_t type;
        const char *start, *end, *address;
        bool matches;
    };
    const Row rows[] = {
        {0, "203.0.113.0", "203.0.113.255", "203.0.113.7", true},
        {0, "203.0.113.10", "203.0.113.20", "203.0.113.7", false},
        {0, "203.0.113.0", "203.0.113.255", "203.0.113.x.7", true},
        {0, "203.0.113.7", "203.0.113.7", "203.0.113.7", true},
        {0, "203.0.113.0", "203.0.113.255", "203.0.113", false},
        {0, "203.0.113.0", "203.0.113.255", "203.0.113.256", false},
        {0, "203.0.113.0", "bad", "203.0.113.7", false},
        {0, "203.0.113.0", "203.0.113.255", "", false},
        {1, "fd00::", "fdff::", "fd12:3:4:5:6:7:8:9", true},
        {1, "fd00:0:0:0:0:0:0:0", "fdff:0:0:0:0:0:0:0", "fd12::1", true},
        {1, "fd00::", "fdff::", "2001:db8::1", false},
        // All 128 bits count: past the end's first group.
        {1, "fd00::", "fdff::", "fdff::1", false},
        {1, "fd00::", "fdff::", "not-an-address", false},
        {1, "fd00::", "fdff::", "203.0.113.7", false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(ipFenceMatches(IPFence{row.type, row.start, row.end}, row.address), row.matches)
            << row.start << "-" << row.end << " " << row.address;
    }
}

TEST_F(FenceRules, TimeFencesAdmitTheirDaysAndHoursBothEndsIncluded) {
    const std::vector<TimeFence> office{{"09:00", "17:00", {1, 2, 3, 4, 5}}};
    const std::vector<TimeFence> night{{"22:00", "06:00", {1}}};
    struct Row {
        const std::vector<TimeFence>* fences;
        const char* at;
        bool admits;
    };
    const Row rows[] = {
        {&office, "2024-01-06 12:00:00", false},  // a Saturday
        {&office, "2024-01-01 17:00:00", true},   // Monday
        {&office, "2024-01-01 17:00:30", false}, {&office, "2024-01-01 09:00:00", true},
        {&office, "2024-01-01 08:59:59", false}, {&night, "2024-01-01 23:00:00", true},
        {&night, "2024-01-01 05:00:00", true},   {&night, "2024-01-01 12:00:00", false},
        {&night, "2024-01-02 23:00:00", false},  // Tuesday is not listed
    };
    for (const auto& row : rows) {
        const auto now = utc(row.at);
        EXPECT_EQ(isTimeFenceCompliant(*row.fences, weekdayNumber(now), now), row.admits) << row.at;
    }
    EXPECT_EQ(weekdayNumber(utc("2024-01-07 10:00:00")), 7);
    EXPECT_FALSE(
        isTimeFenceCompliant({{"9 o'clock", "17:00", {1}}}, 1, utc("2024-01-01 12:00:00")));
    EXPECT_FALSE(isTimeFenceCompliant({{"09:00", "17:00", {}}}, 1, utc("2024-01-01 12:00:00")));
}

TEST_F(FenceRules, DateFencesAdmitTheirSpanAndLogUnreadableOnes) {
    const std::vector<DateFence> year{{"2024/01/01 09:00 AM", "2024/12/31 06:00 PM"}};
    EXPECT_TRUE(isDateIsComplaint(year, utc("2024-06-15 03:00:00")));
    EXPECT_TRUE(log_->has(LogLevel::INFO,
                          "[CA] DateFence: start= 2024-01-01 09:00:00 +0000, "
                          "end=2024-12-31 18:00:00 +0000"));
    EXPECT_FALSE(isDateIsComplaint(year, utc("2024-12-31 18:00:01")));
    EXPECT_FALSE(isDateIsComplaint({}, utc("2024-06-15 03:00:00")));

    const std::vector<DateFence> dashed{{"2024-01-01 09:00", "2024/12/31 06:00 PM"}};
    EXPECT_FALSE(isDateIsComplaint(dashed, utc("2024-06-15 03:00:00")));
    EXPECT_TRUE(log_->has(LogLevel::INFO,
                          "[CA] Invalid date format in DateFence: start= "
                          "2024-01-01 09:00, end=2024/12/31 06:00 PM"));
}

TEST_F(FenceRules, GeoFencesCountTheirRadiusByUnit) {
    EXPECT_DOUBLE_EQ(convertToMeters(2, 1), 2000);
    EXPECT_DOUBLE_EQ(convertToMeters(2, 2), 3218.68);
    EXPECT_DOUBLE_EQ(convertToMeters(2, 3), 0.6096);
    EXPECT_FALSE(log_->contains("By default, using meters"));
    EXPECT_DOUBLE_EQ(convertToMeters(2, 7), 2);
    EXPECT_TRUE(log_->has(LogLevel::INFO, "By default, using meters"));

    // About 111 m north of the centre.
    EXPECT_TRUE(anyGeoFenceContains({{"office", 1, 48.0, 11.0, 2, ""}}, 48.001, 11.0));
    EXPECT_FALSE(anyGeoFenceContains({{"office", 7, 48.0, 11.0, 2, ""}}, 48.001, 11.0));
    EXPECT_NEAR(caDistanceMeters(48.0, 11.0, 48.001, 11.0), 111.2, 0.5);
}

TEST_F(FenceRules, AlertTextPutsTheSecondsAfterTheFirstEntry) {
    const std::string disabled = "Your account has been disabled. The system will restart in ";
    const std::string common = " seconds. Please save your work to avoid losing any data.";
    EXPECT_EQ(restartAlertText({disabled, common}, 60),
              disabled + "60 seconds. Please save your work to avoid losing any data.");
    EXPECT_EQ(restartAlertText({disabled, common}, 5.9), disabled + "5" + common);
    EXPECT_EQ(restartAlertText(ipViolationMessage(), 5), ipViolationMessage().front());
}

TEST_F(FenceRules, ViolationTextsKeepTheirLineFeedsAndBlanks) {
    EXPECT_EQ(ipViolationMessage(),
              FenceMessage{"Access Denied: Your current IP address is outside the approved range "
                           "for login. \nPlease connect from an authorized network and try "
                           "again."});
    EXPECT_EQ(multipleViolationsMessage(),
              FenceMessage{"Access Denied: Your login attempt violates multiple access "
                           "policies.\nPlease ensure you meet all approved conditions and try "
                           "again. \nContact your administrator for assistance"});
    EXPECT_EQ(wifiViolationMessage().front().back(), 'n');
}

}  // namespace
}  // namespace corvane::login
