#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

// Writes and reads dates with ICU's pattern letters ("yyyy-MM-dd HH:mm:ss.SSS",
// "EEE, dd MMM yyyy HH:mm:ss Z") in a given locale, time zone and calendar.
//
// Reading is strict: fields must be in range ("2024-13-05" fails) and the whole text must be
// consumed ("2024-03-05x" fails with "yyyy-MM-dd"). ICU still skips blanks in front of a numeric
// field, so " 2024-03-05" is read. Fields the pattern lacks take their values from the start of
// 1970 in the formatter's zone and calendar.
//
// A formatter whose zone or calendar could not be applied at construction is invalid: it formats
// "" and reads nothing until a setter supplies a usable one. A setter that fails returns false and
// leaves the formatter as it was, so a failed setter never invalidates a valid formatter.
//
// Thread-safety: every member takes an internal mutex, so one formatter may be shared between
// threads (the ICU object underneath is not safe for concurrent use, not even for formatting).
class DateFormatter {
  public:
    using TimePoint = std::chrono::system_clock::time_point;

    enum class Style { none, shortStyle, medium, longStyle, full };

    static constexpr std::string_view kGregorian = "gregorian";
    // The calendar the locale names or its region prefers ("th_TH" or
    // "th_TH@calendar=buddhist" -> Buddhist).
    static constexpr std::string_view kLocaleCalendar = "";

    // `localeId` "" is the environment's locale (LANG; "C" reads as "en_US_POSIX"); use
    // "en_US_POSIX" for fixed formats. `timeZoneId` "" is the environment's zone (TZ, which ICU
    // reads once per process); any Olson id, "GMT", "UTC" or "GMT+02:00". `calendarId` is an ICU
    // calendar type ("gregorian", "buddhist", "japanese", ...) or kLocaleCalendar.
    explicit DateFormatter(std::string_view pattern, std::string_view localeId = "",
                           std::string_view timeZoneId = "",
                           std::string_view calendarId = kGregorian);
    ~DateFormatter();
    DateFormatter(DateFormatter&&) noexcept;
    DateFormatter& operator=(DateFormatter&&) noexcept;
    DateFormatter(const DateFormatter&) = delete;
    DateFormatter& operator=(const DateFormatter&) = delete;

    bool isValid() const;

    // Millisecond precision: an instant is rounded down to its millisecond.
    std::string format(TimePoint instant) const;
    // None when the text does not match the pattern, holds a field out of range, has text left
    // over, or names an instant outside what TimePoint can hold (about 1678 to 2262). With a
    // pattern whose fraction-of-seconds field stands apart from other numeric fields ("ss.SSS"),
    // also none for a text holding more digits in a row than kMaxFractionDigits
    // (DateTimeLimits.h): ICU reads such a field to its last digit and cannot scale a longer one.
    std::optional<TimePoint> parse(std::string_view text) const;

    // Any text is taken: letters that are not pattern letters write nothing and match nothing.
    void setPattern(std::string_view pattern);
    // Sets the pattern to the locale's pattern for these styles (in the current calendar); the
    // pattern then stays as it is when the zone or calendar changes later. False when the locale
    // yields no pattern for them.
    bool setStyles(Style dateStyle, Style timeStyle);
    // False for an unknown zone id.
    bool setTimeZone(std::string_view timeZoneId);
    // False for a calendar type ICU does not know.
    bool setCalendar(std::string_view calendarId);

    std::string pattern() const;
    // The ICU type of the calendar in use ("gregorian", "buddhist"); "" when invalid.
    std::string calendarType() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;  // null only after a move
};

}  // namespace corvane
