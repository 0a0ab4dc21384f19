#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

// Local days in a time zone, reckoned by ICU's Gregorian calendar: which instant a time of day
// on the day of a given instant is. An unknown zone id counts as universal time.
//
// Immutable after construction; every call builds its own calendar, so one object may be used
// from any number of threads.
class GregorianCalendar {
  public:
    using TimePoint = std::chrono::system_clock::time_point;

    // `timeZoneId` "" is the environment's zone (TZ, which ICU reads once per process).
    explicit GregorianCalendar(std::string timeZoneId = "");

    // The instant at `hour`:`minute`:`second` (millisecond 0) of the local day that holds `day`.
    // A time that the zone skips (a clock moved forward) is moved on by the skipped length. None
    // when the calendar cannot build the date or it lies outside what TimePoint holds.
    std::optional<TimePoint> timeOfDay(TimePoint day, int hour, int minute, int second) const;

    std::optional<TimePoint> startOfDay(TimePoint day) const { return timeOfDay(day, 0, 0, 0); }

  private:
    std::string timeZoneId_;
};

}  // namespace corvane
