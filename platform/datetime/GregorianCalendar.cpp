#include "platform/datetime/GregorianCalendar.h"

#include <unicode/gregocal.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <cmath>
#include <memory>

namespace corvane {
namespace {

std::unique_ptr<icu::TimeZone> makeZone(const std::string& id) {
    if (id.empty()) {
        return std::unique_ptr<icu::TimeZone>(icu::TimeZone::createDefault());
    }
    return std::unique_ptr<icu::TimeZone>(
        icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(id)));
}

}  // namespace

GregorianCalendar::GregorianCalendar(std::string timeZoneId) : timeZoneId_(std::move(timeZoneId)) {}

std::optional<GregorianCalendar::TimePoint> GregorianCalendar::timeOfDay(TimePoint day, int hour,
                                                                         int minute,
                                                                         int second) const {
    UErrorCode status = U_ZERO_ERROR;
    auto zone = makeZone(timeZoneId_);
    if (!zone) {
        return std::nullopt;
    }
    icu::GregorianCalendar calendar(zone.release(), status);
    if (U_FAILURE(status)) {
        return std::nullopt;
    }
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(day.time_since_epoch()).count();
    calendar.setTime(static_cast<UDate>(millis), status);
    calendar.set(UCAL_HOUR_OF_DAY, hour);
    calendar.set(UCAL_MINUTE, minute);
    calendar.set(UCAL_SECOND, second);
    calendar.set(UCAL_MILLISECOND, 0);
    const UDate built = calendar.getTime(status);
    // The time point counts nanoseconds in 64 bits: about 292 years either side of 1970.
    constexpr double kLimitMillis = 9.2e15;
    if (U_FAILURE(status) || !std::isfinite(built) || std::fabs(built) > kLimitMillis) {
        return std::nullopt;
    }
    return TimePoint(std::chrono::duration_cast<TimePoint::duration>(
        std::chrono::milliseconds(static_cast<std::int64_t>(built))));
}

}  // namespace corvane
