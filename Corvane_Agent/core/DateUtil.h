#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/datetime/DateFormatter.h"
#include "platform/dispatch/Clock.h"

// The date texts the agent stores and sends: time stamps of usage periods and compliance messages,
// the day texts of the analytics streams and the days still to be reported, and durations shown
// to the user. "Now" comes from the clock given at construction.
//
// Every call builds its own formatters in the configured time zone and locale; the locale also
// names the current calendar ("th_TH", "en_US@calendar=buddhist"). No state changes after
// construction, so one object may be used from any number of threads.
namespace corvane {

class DateUtil {
  public:
    using TimePoint = Clock::TimePoint;

    // Local time with its offset, as written in the current time zone: "2024-03-05 10:20:30+0100".
    static constexpr std::string_view kTimeStampFormat = "yyyy-MM-dd HH:mm:ssZ";
    static constexpr std::string_view kDayFormat = "yyyy-MM-dd";

    // `timeZoneId` and `localeId` "" are the environment's (TZ, LANG).
    explicit DateUtil(const Clock& clock, std::string timeZoneId = "", std::string localeId = "");

    // `text` read with `format` in the Gregorian or the current calendar; none when it does not
    // match as a whole.
    std::optional<TimePoint> dateFromString(std::string_view text, std::string_view format,
                                            bool gregorian) const;
    // The locale's medium date and medium time style.
    std::string stringFromDate(TimePoint date, bool gregorian) const;
    // A day text read in `sourceCalendar` and written in `targetCalendar` (ICU calendar types such
    // as "gregorian" or "buddhist"; DateFormatter::kLocaleCalendar is the current one). None when
    // the day cannot be read or a calendar is unknown.
    std::optional<std::string> convertToDayString(std::string_view day,
                                                  std::string_view sourceCalendar,
                                                  std::string_view targetCalendar) const;

    // Whole days from `from` to `to` (negative when `to` is earlier), counted in the current
    // calendar and time zone; none when ICU cannot.
    std::optional<int> wholeDaysBetween(TimePoint from, TimePoint to) const;

    // The ICU type of the current calendar ("gregorian", "buddhist"); "" when there is none.
    std::string currentCalendar() const;
    // Now as a time stamp (Gregorian).
    std::string currentDateTimeString() const;
    // Yesterday as a day text (Gregorian).
    std::string dayString() const;
    // The day BEFORE `day` (callers rely on that), or "" when `day` cannot be read.
    std::string nextDayString(std::string_view day) const;
    // The days after `lastSentDay` up to and including yesterday, oldest first; empty when
    // `lastSentDay` is yesterday or later; none when it cannot be read.
    std::optional<std::vector<std::string>> leftDatesForSendingAnalyticsData(
        std::string_view lastSentDay) const;
    // "0 minutes", "1 minute", "1 hour 2 minutes", "2 hours": whole minutes, remainder dropped.
    static std::string durationText(std::int64_t seconds);
    // The latest readable time stamp of `stamps`, re-written in the current time zone; none when
    // no text can be read.
    std::optional<std::string> normalizeDateTimeString(
        const std::vector<std::string>& stamps) const;
    // Whole seconds from `from` to `to`; none when either cannot be read, when `to` is earlier
    // (logged) or when the difference does not fit 32 bits.
    std::optional<std::int32_t> timeDifferenceInSeconds(std::string_view from,
                                                        std::string_view to) const;

  private:
    DateFormatter formatter(std::string_view pattern, std::string_view calendarId) const;
    // `date` moved by `days` in the current calendar and time zone; none when ICU cannot.
    std::optional<TimePoint> addingDays(TimePoint date, int days) const;

    const Clock& clock_;
    std::string timeZoneId_;
    std::string localeId_;
};

}  // namespace corvane
