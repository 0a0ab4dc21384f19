#include "Corvane_Agent/jit_admin/JITRequestDisplay.h"

#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <limits>

#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/core/StringUtil.h"
#include "Corvane_Agent/jit_admin/JITStatus.h"
#include "platform/datetime/DateFormatter.h"

namespace corvane::jit {

namespace {

constexpr const char* kNotAvailable = "Not Available";

std::string reasonText(const std::optional<std::string>& reason) {
    const auto trimmed = reason ? StringUtil::trimmed(*reason) : std::string_view();
    return trimmed.empty() ? std::string(kNotAvailable) : std::string(trimmed);
}

}  // namespace

std::string formatJITDate(const std::optional<Clock::TimePoint>& date,
                          std::string_view timeZoneId) {
    if (!date) {
        return kNotApplicable;
    }
    const DateFormatter formatter("dd MMM yyyy hh:mm:ss a", "en_US_POSIX", timeZoneId);
    return formatter.format(
        std::chrono::time_point_cast<DateFormatter::TimePoint::duration>(*date));
}

std::string formatRemainingTime(double seconds) {
    // An end beyond a 64-bit count of seconds shows as the largest count.
    const double bounded = std::min(std::trunc(seconds),
                                    static_cast<double>(std::numeric_limits<std::int64_t>::max()));
    const auto whole = bounded > 0 ? static_cast<std::int64_t>(bounded) : std::int64_t{0};
    char text[48];
    std::snprintf(text, sizeof text, "%02" PRId64 ":%02" PRId64 ":%02" PRId64, whole / 3600,
                  whole % 3600 / 60, whole % 60);
    return text;
}

bool isActive(const JJITRequestModel& request) {
    return request.status && *request.status == rawValue(JITStatus::ACTIVE);
}

std::string calculateRemainingTime(const JJITRequestModel& request, const NetworkClock& now) {
    if (!isActive(request)) {
        return kNotApplicable;
    }
    if (!request.endTime) {
        LOG_INFO("calculateRemainingTime: No endTime available for active request " +
                 request.jitId.value_or("unknown"));
        return kNotApplicable;
    }
    const double left =
        std::chrono::duration<double>(*request.endTime - now.getCurrentDate()).count();
    return left > 0 ? formatRemainingTime(left) : "00:00:00";
}

std::string detailsToolTip(const JJITRequestModel& request) {
    return "Username: " + request.userName.value_or(kNotAvailable) +
           "\nReason by User: " + reasonText(request.reasonFromDevice) +
           "\nReason by Admin: " + reasonText(request.reason);
}

std::string cellText(const JJITRequestModel& request, std::string_view columnIdentifier,
                     const NetworkClock& now, std::string_view timeZoneId) {
    if (columnIdentifier == kRequestedDateTimeColumn) {
        return formatJITDate(request.requestedDateTime, timeZoneId);
    }
    if (columnIdentifier == kDurationColumn) {
        return request.durationInMinutes ? std::to_string(*request.durationInMinutes) + " Minutes"
                                         : std::string(kNotApplicable);
    }
    if (columnIdentifier == kStatusColumn) {
        return request.status.value_or("");
    }
    if (columnIdentifier == kApprovedDateTimeColumn) {
        return formatJITDate(request.approvedDateTime, timeZoneId);
    }
    if (columnIdentifier == kRemainingTimeColumn) {
        return calculateRemainingTime(request, now);
    }
    return "";
}

bool matchesSearch(const JJITRequestModel& request, std::string_view lowerCasedSearch,
                   const NetworkClock& now, std::string_view timeZoneId) {
    for (const char* column : {kRequestedDateTimeColumn, kDurationColumn, kStatusColumn,
                               kApprovedDateTimeColumn, kRemainingTimeColumn}) {
        if (StringUtil::contains(StringUtil::lowercased(cellText(request, column, now, timeZoneId)),
                                 lowerCasedSearch)) {
            return true;
        }
    }
    return false;
}

}  // namespace corvane::jit
