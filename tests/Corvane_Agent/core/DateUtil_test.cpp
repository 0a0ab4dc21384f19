#include "Corvane_Agent/core/DateUtil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/RecordingLogWriter.h"

namespace corvane {
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;
using Days = std::vector<std::string>;

// 2024-03-05T10:20:30Z
Clock::TimePoint march5() {
    return std::chrono::sys_days(std::chrono::year(2024) / 3 / 5) + hours(10) + minutes(20) +
           seconds(30);
}

TEST(DateUtil, DurationTextCountsWholeHoursAndMinutes) {
    const std::pair<std::int64_t, std::string> cases[] = {
        {0, "0 minutes"},
        {59, "0 minutes"},
        {60, "1 minute"},
        {119, "1 minute"},
        {120, "2 minutes"},
        {3599, "59 minutes"},
        {3600, "1 hour"},
        {3659, "1 hour"},
        {3660, "1 hour 1 minute"},
        {3720, "1 hour 2 minutes"},
        {7199, "1 hour 59 minutes"},
        {7200, "2 hours"},
        {7259, "2 hours"},
        {7260, "2 hours 1 minute"},
        {90061, "25 hours 1 minute"},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(DateUtil::durationText(input), expected) << input;
    }
}

TEST(DateUtil, LeftDatesAreTheDaysAfterTheLastSentUpToYesterday) {
    auto rec = testing::RecordingLogWriter::install();
    ManualClock clock(march5());
    const DateUtil dates(clock);

    EXPECT_EQ(dates.leftDatesForSendingAnalyticsData("2024-03-02"),
              (Days{"2024-03-03", "2024-03-04"}));
    EXPECT_TRUE(rec->has(LogLevel::INFO, "leftDates funnction recieved 2024-03-02"));
    EXPECT_EQ(
        dates.leftDatesForSendingAnalyticsData("2024-02-27"),
        (Days{"2024-02-28", "2024-02-29", "2024-03-01", "2024-03-02", "2024-03-03", "2024-03-04"}));
    EXPECT_EQ(dates.leftDatesForSendingAnalyticsData("2024-03-04"), Days{});
    EXPECT_EQ(dates.leftDatesForSendingAnalyticsData("2024-03-05"), Days{});
    EXPECT_EQ(dates.leftDatesForSendingAnalyticsData("2024-04-01"), Days{});
    EXPECT_EQ(dates.leftDatesForSendingAnalyticsData("x"), std::nullopt);
    EXPECT_EQ(dates.leftDatesForSendingAnalyticsData("2024-03-02 "), std::nullopt);
    rec->uninstall();
}

TEST(DateUtil, DayBoundariesFollowTheConfiguredTimeZone) {
    ManualClock clock(march5() - hours(6));  // 04:20 UTC is still 4 March in Los Angeles
    const DateUtil pacific(clock, "America/Los_Angeles");
    EXPECT_EQ(pacific.dayString(), "2024-03-03");
    EXPECT_EQ(pacific.leftDatesForSendingAnalyticsData("2024-03-01"),
              (Days{"2024-03-02", "2024-03-03"}));
    EXPECT_EQ(DateUtil(clock).dayString(), "2024-03-04");

    // Berlin moves its clocks forward on 31 March 2024: that day has 23 hours.
    clock.setNow(std::chrono::sys_days(std::chrono::year(2024) / 4 / 1) + hours(22) + minutes(30));
    const DateUtil berlin(clock, "Europe/Berlin");
    EXPECT_EQ(berlin.dayString(), "2024-04-01");
    EXPECT_EQ(berlin.leftDatesForSendingAnalyticsData("2024-03-29"),
              (Days{"2024-03-30", "2024-03-31", "2024-04-01"}));
    EXPECT_EQ(berlin.nextDayString("2024-04-01"), "2024-03-31");
    EXPECT_EQ(berlin.nextDayString("2024-03-31"), "2024-03-30");

    // ... and back on 27 October: that day has 25 hours and is listed once.
    clock.setNow(std::chrono::sys_days(std::chrono::year(2024) / 10 / 29) + hours(12));
    EXPECT_EQ(berlin.leftDatesForSendingAnalyticsData("2024-10-25"),
              (Days{"2024-10-26", "2024-10-27", "2024-10-28"}));
}

TEST(DateUtil, NextDayStringGivesTheDayBefore) {
    ManualClock clock;
    const DateUtil dates(clock);
    const std::pair<std::string, std::string> cases[] = {
        {"2024-03-01", "2024-02-29"},
        {"2023-03-01", "2023-02-28"},
        {"2024-01-01", "2023-12-31"},
        {"2024-03-05", "2024-03-04"},
        {"2024-02-30", ""},
        {"05/03/2024", ""},
        {"x", ""},
        {"", ""},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(dates.nextDayString(input), expected) << input;
    }
}

TEST(DateUtil, CurrentTimeStampCarriesTheZoneOffset) {
    ManualClock clock(march5());
    EXPECT_EQ(DateUtil(clock).currentDateTimeString(), "2024-03-05 10:20:30+0000");
    EXPECT_EQ(DateUtil(clock, "Europe/Berlin").currentDateTimeString(), "2024-03-05 11:20:30+0100");
    EXPECT_EQ(DateUtil(clock).dayString(), "2024-03-04");
}

TEST(DateUtil, TimeDifferenceComparesStampsWrittenWithDifferentOffsets) {
    auto rec = testing::RecordingLogWriter::install();
    ManualClock clock;
    const DateUtil dates(clock);
    const DateUtil berlin(clock, "Europe/Berlin");

    EXPECT_EQ(dates.timeDifferenceInSeconds("2024-03-05 10:00:00+0000", "2024-03-05 10:00:00+0000"),
              0);
    EXPECT_EQ(dates.timeDifferenceInSeconds("2024-03-05 10:00:00+0000", "2024-03-05 11:00:01+0000"),
              3601);
    EXPECT_EQ(dates.timeDifferenceInSeconds("2024-03-05 11:00:00+0100", "2024-03-05 10:00:00+0000"),
              0);
    EXPECT_EQ(
        berlin.timeDifferenceInSeconds("2024-03-05 05:00:00-0500", "2024-03-05 11:30:00+0100"),
        1800);
    EXPECT_TRUE(rec->entries().empty());

    EXPECT_EQ(dates.timeDifferenceInSeconds("2024-03-05 11:00:00+0000", "2024-03-05 10:00:00+0000"),
              std::nullopt);
    EXPECT_TRUE(rec->has(LogLevel::INFO, "returned -3600 so returning nil."));

    const auto logged = rec->entries().size();
    EXPECT_EQ(dates.timeDifferenceInSeconds("x", "2024-03-05 10:00:00+0000"), std::nullopt);
    EXPECT_EQ(dates.timeDifferenceInSeconds("2024-03-05 10:00:00+0000", "2024-03-05 10:00:00"),
              std::nullopt);
    EXPECT_EQ(rec->entries().size(), logged);

    // More than 2^31 - 1 seconds apart cannot be returned as a 32-bit count.
    EXPECT_EQ(dates.timeDifferenceInSeconds("1990-01-01 00:00:00+0000", "2060-01-01 00:00:00+0000"),
              std::nullopt);
    EXPECT_EQ(dates.timeDifferenceInSeconds("1990-01-01 00:00:00+0000", "2058-01-19 03:14:07+0000"),
              2147483647);
    rec->uninstall();
}

TEST(DateUtil, NormalizeKeepsTheLatestReadableStamp) {
    ManualClock clock;
    const DateUtil dates(clock);
    EXPECT_EQ(dates.normalizeDateTimeString({}), std::nullopt);
    EXPECT_EQ(dates.normalizeDateTimeString({"x", "2024-03-05"}), std::nullopt);
    EXPECT_EQ(
        dates.normalizeDateTimeString({"2024-03-05 10:00:00+0000", "x", "2024-03-05 12:00:00+0100",
                                       "2024-03-05 10:30:00+0000"}),
        "2024-03-05 11:00:00+0000");
    EXPECT_EQ(
        DateUtil(clock, "Europe/Berlin").normalizeDateTimeString({"2024-07-01 08:00:00-0400"}),
        "2024-07-01 14:00:00+0200");
}

TEST(DateUtil, CalendarsConvertDayTexts) {
    ManualClock clock;
    const DateUtil dates(clock);
    EXPECT_EQ(dates.convertToDayString("2567-03-05", "buddhist", "gregorian"), "2024-03-05");
    EXPECT_EQ(dates.convertToDayString("2024-03-05", "gregorian", "buddhist"), "2567-03-05");
    EXPECT_EQ(dates.convertToDayString("2567-02-30", "buddhist", "gregorian"), std::nullopt);
    EXPECT_EQ(dates.convertToDayString("x", "buddhist", "gregorian"), std::nullopt);
    EXPECT_EQ(dates.convertToDayString("2024-03-05", "gregorian", "no-such-calendar"),
              std::nullopt);

    // The locale names the current calendar.
    const DateUtil thai(clock, "Asia/Bangkok", "th_TH");
    EXPECT_EQ(thai.convertToDayString("2567-03-05", DateFormatter::kLocaleCalendar, "gregorian"),
              "2024-03-05");
    const DateUtil keyword(clock, "UTC", "en_US@calendar=buddhist");
    const auto buddhistDay = keyword.dateFromString("2567-03-05", "yyyy-MM-dd", false);
    ASSERT_TRUE(buddhistDay);
    EXPECT_EQ(*buddhistDay, std::chrono::sys_days(std::chrono::year(2024) / 3 / 5));
    EXPECT_EQ(keyword.dateFromString("2024-03-05", "yyyy-MM-dd", true), *buddhistDay);
    EXPECT_EQ(keyword.dateFromString("2024-03-05 x", "yyyy-MM-dd", true), std::nullopt);
}

TEST(DateUtil, StringFromDateUsesTheLocaleMediumStyles) {
    ManualClock clock;
    const DateUtil german(clock, "Europe/Berlin", "de_DE");
    EXPECT_EQ(german.stringFromDate(march5(), true), "05.03.2024, 11:20:30");
    const DateUtil thai(clock, "UTC", "th_TH");
    EXPECT_NE(thai.stringFromDate(march5(), false).find("2567"), std::string::npos);
    EXPECT_NE(thai.stringFromDate(march5(), true).find("2024"), std::string::npos);
}

}  // namespace
}  // namespace corvane
