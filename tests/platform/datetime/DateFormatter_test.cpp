#include "platform/datetime/DateFormatter.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace corvane {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

constexpr const char* kLogPattern = "yyyy-MM-dd HH:mm:ss.SSS";

DateFormatter::TimePoint utc(year_month_day day, milliseconds timeOfDay = 0ms) {
    return DateFormatter::TimePoint(sys_days(day).time_since_epoch() + timeOfDay);
}

const DateFormatter::TimePoint kInstant = utc(2024y / March / 5, 9h + 20min + 30s + 123ms);

TEST(DateFormatter, FormatsInstantInPinnedTimeZones) {
    struct Case {
        const char* zone;
        DateFormatter::TimePoint instant;
        const char* expected;
    };
    const Case cases[] = {
        {"UTC", kInstant, "2024-03-05 09:20:30.123"},
        {"GMT", kInstant, "2024-03-05 09:20:30.123"},
        {"Europe/Berlin", kInstant, "2024-03-05 10:20:30.123"},
        {"Europe/Berlin", utc(2024y / July / 1, 12h), "2024-07-01 14:00:00.000"},
        {"America/New_York", kInstant, "2024-03-05 04:20:30.123"},
        {"GMT+05:30", kInstant, "2024-03-05 14:50:30.123"},
        {"UTC", DateFormatter::TimePoint(-1ms), "1969-12-31 23:59:59.999"},
        {"UTC", kInstant + 999us, "2024-03-05 09:20:30.123"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zone);
        const DateFormatter formatter(kLogPattern, "en_US_POSIX", c.zone);
        ASSERT_TRUE(formatter.isValid());
        EXPECT_EQ(formatter.format(c.instant), c.expected);
    }
}

TEST(DateFormatter, DefaultsComeFromTheEnvironment) {
    // The test environment pins TZ=UTC and LANG=C.UTF-8 ("C" reads as en_US_POSIX).
    const DateFormatter formatter("yyyy-MM-dd HH:mm:ss.SSS EEE MMM a");
    EXPECT_EQ(formatter.format(kInstant), "2024-03-05 09:20:30.123 Tue Mar AM");
}

TEST(DateFormatter, ParsesInTheFormattersZone) {
    const DateFormatter berlin(kLogPattern, "en_US_POSIX", "Europe/Berlin");
    EXPECT_EQ(berlin.parse("2024-03-05 10:20:30.123"), kInstant);

    const DateFormatter rfc("EEE, dd MMM yyyy HH:mm:ss Z", "en_US_POSIX", "GMT");
    EXPECT_EQ(rfc.parse("Tue, 05 Mar 2024 11:20:30 +0200"), kInstant - 123ms);

    const DateFormatter timeOnly("HH:mm", "en_US_POSIX", "UTC");
    EXPECT_EQ(timeOnly.parse("09:20"), utc(1970y / January / 1, 9h + 20min));
}

TEST(DateFormatter, ParsingIsStrictAndConsumesTheWholeText) {
    const DateFormatter formatter(kLogPattern, "en_US_POSIX", "UTC");
    ASSERT_EQ(formatter.parse("2024-03-05 09:20:30.123"), kInstant);
    for (const char* text :
         {"2024-03-05 09:20:30.123x", "2024-03-05 09:20:30.123 ", "2024-13-05 09:20:30.123",
          "2024-02-30 09:20:30.123", "2024-03-05 24:20:30.123", "2024-03-05 09:60:30.123",
          "2024-03-05", "2024/03/05 09:20:30.123", "", "garbage"}) {
        EXPECT_FALSE(formatter.parse(text)) << text;
    }
}

TEST(DateFormatter, FractionsLongerThanNineDigitsDoNotReachICU) {
    const DateFormatter formatter("yyyy-MM-dd'T'H:mm:ss.SSS", "en_US_POSIX", "UTC");
    const std::string prefix = "2024-03-05T9:20:30.";
    EXPECT_EQ(formatter.parse(prefix + "123"), kInstant);
    EXPECT_EQ(formatter.parse(prefix + "123456789"), kInstant);
    // Thirty-five digits made ICU divide by zero; ten already overflow its scaling.
    EXPECT_FALSE(formatter.parse(prefix + "1234567890"));
    EXPECT_FALSE(formatter.parse(prefix + std::string(35, '7')));
    EXPECT_FALSE(formatter.parse(prefix + "1" + std::string(34, '0')));

    // A fraction that abuts other numeric fields is read at its width, so long digit runs stay.
    const DateFormatter compact("yyyyMMddHHmmssSSS", "en_US_POSIX", "UTC");
    EXPECT_EQ(compact.parse("20240305092030123"), kInstant);
}

TEST(DateFormatter, YearsOutsideTheClockRangeDoNotParse) {
    const DateFormatter formatter("yyyy-MM-dd", "en_US_POSIX", "UTC");
    EXPECT_TRUE(formatter.parse("2200-01-01"));
    EXPECT_FALSE(formatter.parse("9999-01-01"));
    EXPECT_FALSE(formatter.parse("1500-01-01"));
}

TEST(DateFormatter, BuddhistCalendarReadsTheSameDayAsGregorian) {
    const DateFormatter gregorian("yyyy-MM-dd", "en_US_POSIX", "UTC");
    const std::optional<DateFormatter::TimePoint> day = gregorian.parse("2024-03-05");
    ASSERT_TRUE(day);

    const DateFormatter fromLocale("yyyy-MM-dd", "th_TH@calendar=buddhist", "UTC",
                                   DateFormatter::kLocaleCalendar);
    EXPECT_EQ(fromLocale.parse("2567-03-05"), day);
    EXPECT_EQ(fromLocale.format(*day), "2567-03-05");

    const DateFormatter byName("yyyy-MM-dd", "en_US_POSIX", "UTC", "buddhist");
    EXPECT_EQ(byName.parse("2567-03-05"), day);

    // An explicit calendar wins over the locale's.
    const DateFormatter overridden("yyyy-MM-dd", "th_TH@calendar=buddhist", "UTC");
    EXPECT_EQ(overridden.parse("2024-03-05"), day);
}

TEST(DateFormatter, SettersReconfigureAndRefuseUnknownValues) {
    DateFormatter formatter(kLogPattern, "en_US_POSIX", "UTC");

    EXPECT_TRUE(formatter.setTimeZone("Europe/Berlin"));
    EXPECT_EQ(formatter.format(kInstant), "2024-03-05 10:20:30.123");
    EXPECT_FALSE(formatter.setTimeZone("Mars/Olympus_Mons"));
    EXPECT_EQ(formatter.format(kInstant), "2024-03-05 10:20:30.123");

    formatter.setPattern("yyyy-MM-dd");
    EXPECT_EQ(formatter.pattern(), "yyyy-MM-dd");
    EXPECT_EQ(formatter.format(kInstant), "2024-03-05");

    EXPECT_TRUE(formatter.setCalendar("buddhist"));
    EXPECT_EQ(formatter.format(kInstant), "2567-03-05");
    EXPECT_FALSE(formatter.setCalendar("no-such-calendar"));
    EXPECT_EQ(formatter.format(kInstant), "2567-03-05");
    EXPECT_TRUE(formatter.setCalendar(DateFormatter::kGregorian));
    EXPECT_EQ(formatter.format(kInstant), "2024-03-05");
}

TEST(DateFormatter, StylesUseTheLocalesPatterns) {
    DateFormatter formatter("", "de_DE", "Europe/Berlin");
    ASSERT_TRUE(formatter.setStyles(DateFormatter::Style::medium, DateFormatter::Style::medium));
    EXPECT_EQ(formatter.format(kInstant), "05.03.2024, 10:20:30");
    ASSERT_TRUE(formatter.setStyles(DateFormatter::Style::shortStyle, DateFormatter::Style::none));
    EXPECT_EQ(formatter.format(kInstant), "05.03.24");
}

TEST(DateFormatter, InvalidSettingsGiveAnInvalidFormatterUntilRepaired) {
    DateFormatter formatter(kLogPattern, "en_US_POSIX", "No/Such_Zone");
    EXPECT_FALSE(formatter.isValid());
    EXPECT_EQ(formatter.format(kInstant), "");
    EXPECT_FALSE(formatter.parse("2024-03-05 09:20:30.123"));

    formatter.setPattern("yyyy-MM-dd");
    EXPECT_FALSE(formatter.isValid());
    EXPECT_TRUE(formatter.setTimeZone("UTC"));
    EXPECT_TRUE(formatter.isValid());
    EXPECT_EQ(formatter.format(kInstant), "2024-03-05");

    EXPECT_FALSE(DateFormatter("yyyy", "en_US_POSIX", "UTC", "no-such-calendar").isValid());
}

TEST(DateFormatter, SharedFormatterServesSeveralThreads) {
    DateFormatter formatter(kLogPattern, "en_US_POSIX", "UTC");
    std::vector<std::thread> threads;
    std::vector<int> mismatches(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                const auto instant = kInstant + milliseconds(i);
                if (t == 0 && i % 50 == 0) {
                    formatter.setTimeZone("UTC");
                }
                if (formatter.parse(formatter.format(instant)) != instant) {
                    ++mismatches[t];
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace corvane
