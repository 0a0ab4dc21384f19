#include "Corvane_Agent/core/DateUtil.h"

#include <unicode/calendar.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <chrono>
#include <limits>
#include <memory>

#include "Corvane_Agent/core/Logger.h"

namespace corvane {

namespace {

constexpr std::int64_t kSecondsPerMinute = 60;
constexpr std::int64_t kSecondsPerHour = 3600;

std::string countText(std::int64_t count, std::string_view one, std::string_view many) {
    if (count == 1) {
        return std::string("1 ") + std::string(one);
    }
    return std::to_string(count) + " " + std::string(many);
}

UDate toUDate(Clock::TimePoint date) {
    return static_cast<UDate>(
        std::chrono::floor<std::chrono::milliseconds>(date.time_since_epoch()).count());
}

// A calendar of the locale's kind in the time zone ("" the environment's), set to `date`; none
// when ICU cannot make one.
std::unique_ptr<icu::Calendar> calendarAt(Clock::TimePoint date, const std::string& timeZoneId,
                                          const std::string& localeId) {
    std::unique_ptr<icu::TimeZone> zone(
        timeZoneId.empty()
            ? icu::TimeZone::createDefault()
            : icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(timeZoneId)));
    const icu::Locale locale =
        localeId.empty() ? icu::Locale::getDefault() : icu::Locale(localeId.c_str());
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Calendar> calendar(
        icu::Calendar::createInstance(zone.release(), locale, status));
    if (U_FAILURE(status) || calendar == nullptr) {
        return nullptr;
    }
    calendar->setTime(toUDate(date), status);
    if (U_FAILURE(status)) {
        return nullptr;
    }
    return calendar;
}

}  // namespace

DateUtil::DateUtil(const Clock& clock, std::string timeZoneId, std::string localeId)
    : clock_(clock), timeZoneId_(std::move(timeZoneId)), localeId_(std::move(localeId)) {}

DateFormatter DateUtil::formatter(std::string_view pattern, std::string_view calendarId) const {
    return DateFormatter(pattern, localeId_, timeZoneId_, calendarId);
}

std::optional<DateUtil::TimePoint> DateUtil::addingDays(TimePoint date, int days) const {
    const auto calendar = calendarAt(date, timeZoneId_, localeId_);
    if (calendar == nullptr) {
        return std::nullopt;
    }
    UErrorCode status = U_ZERO_ERROR;
    calendar->add(UCAL_DATE, days, status);
    const UDate moved = calendar->getTime(status);
    if (U_FAILURE(status)) {
        return std::nullopt;
    }
    return TimePoint(std::chrono::duration_cast<TimePoint::duration>(
        std::chrono::milliseconds(static_cast<std::int64_t>(moved))));
}

std::optional<int> DateUtil::wholeDaysBetween(TimePoint from, TimePoint to) const {
    const auto calendar = calendarAt(from, timeZoneId_, localeId_);
    if (calendar == nullptr) {
        return std::nullopt;
    }
    UErrorCode status = U_ZERO_ERROR;
    const auto days = calendar->fieldDifference(toUDate(to), UCAL_DATE, status);
    if (U_FAILURE(status)) {
        return std::nullopt;
    }
    return days;
}

std::optional<DateUtil::TimePoint> DateUtil::dateFromString(std::string_view text,
                                                            std::string_view format,
                                                            bool gregorian) const {
    return formatter(format, gregorian ? DateFormatter::kGregorian : DateFormatter::kLocaleCalendar)
        .parse(text);
}

std::string DateUtil::stringFromDate(TimePoint date, bool gregorian) const {
    DateFormatter styled =
        formatter("", gregorian ? DateFormatter::kGregorian : DateFormatter::kLocaleCalendar);
    styled.setStyles(DateFormatter::Style::medium, DateFormatter::Style::medium);
    return styled.format(date);
}

std::optional<std::string> DateUtil::convertToDayString(std::string_view day,
                                                        std::string_view sourceCalendar,
                                                        std::string_view targetCalendar) const {
    const DateFormatter source = formatter(kDayFormat, sourceCalendar);
    const DateFormatter target = formatter(kDayFormat, targetCalendar);
    if (!target.isValid()) {
        return std::nullopt;
    }
    const std::optional<TimePoint> date = source.parse(day);
    if (!date) {
        return std::nullopt;
    }
    return target.format(*date);
}

std::string DateUtil::currentCalendar() const {
    return formatter(kDayFormat, DateFormatter::kLocaleCalendar).calendarType();
}

std::string DateUtil::currentDateTimeString() const {
    return formatter(kTimeStampFormat, DateFormatter::kGregorian).format(clock_.now());
}

std::string DateUtil::dayString() const {
    const TimePoint now = clock_.now();
    const TimePoint yesterday = addingDays(now, -1).value_or(now);
    return formatter(kDayFormat, DateFormatter::kGregorian).format(yesterday);
}

std::string DateUtil::nextDayString(std::string_view day) const {
    const DateFormatter days = formatter(kDayFormat, DateFormatter::kGregorian);
    const std::optional<TimePoint> date = days.parse(day);
    if (!date) {
        return "";
    }
    const std::optional<TimePoint> before = addingDays(*date, -1);
    if (!before) {
        return "";
    }
    return days.format(*before);
}

std::optional<std::vector<std::string>> DateUtil::leftDatesForSendingAnalyticsData(
    std::string_view lastSentDay) const {
    LOG_INFO("leftDates funnction recieved " + std::string(lastSentDay));
    const DateFormatter days = formatter(kDayFormat, DateFormatter::kGregorian);
    std::optional<TimePoint> day = days.parse(lastSentDay);
    if (!day) {
        return std::nullopt;
    }
    const TimePoint now = clock_.now();
    const std::string today = days.format(now);
    std::vector<std::string> left;
    while (day && *day < now) {
        std::string text = days.format(*day);
        if (text != today && text != lastSentDay) {
            left.push_back(std::move(text));
        }
        day = addingDays(*day, 1);
    }
    return left;
}

std::string DateUtil::durationText(std::int64_t seconds) {
    if (seconds < kSecondsPerHour) {
        return countText(seconds / kSecondsPerMinute, "minute", "minutes");
    }
    std::string text = countText(seconds / kSecondsPerHour, "hour", "hours");
    const std::int64_t rest = seconds % kSecondsPerHour;
    if (rest >= kSecondsPerMinute) {
        text += " " + countText(rest / kSecondsPerMinute, "minute", "minutes");
    }
    return text;
}

std::optional<std::string> DateUtil::normalizeDateTimeString(
    const std::vector<std::string>& stamps) const {
    const DateFormatter stampFormatter = formatter(kTimeStampFormat, DateFormatter::kGregorian);
    std::optional<TimePoint> latest;
    for (const std::string& stamp : stamps) {
        const std::optional<TimePoint> date = stampFormatter.parse(stamp);
        if (date && (!latest || *date > *latest)) {
            latest = date;
        }
    }
    if (!latest) {
        return std::nullopt;
    }
    return stampFormatter.format(*latest);
}

std::optional<std::int32_t> DateUtil::timeDifferenceInSeconds(std::string_view from,
                                                              std::string_view to) const {
    const DateFormatter stampFormatter = formatter(kTimeStampFormat, DateFormatter::kGregorian);
    const std::optional<TimePoint> start = stampFormatter.parse(from);
    const std::optional<TimePoint> end = stampFormatter.parse(to);
    if (!start || !end) {
        return std::nullopt;
    }
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(*end - *start).count();
    if (*end < *start) {
        LOG_INFO("returned " + std::to_string(seconds) + " so returning nil.");
        return std::nullopt;
    }
    if (seconds > std::numeric_limits<std::int32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(seconds);
}

}  // namespace corvane
