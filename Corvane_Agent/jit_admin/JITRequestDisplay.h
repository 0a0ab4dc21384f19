#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Corvane_Agent/jit_admin/NetworkClock.h"
#include "Corvane_Agent/jobs/JobModels.h"

// How the just-in-time tab shows one request: its cell texts, the countdown of an active
// session, the tooltip and the search match. Pure functions of the record, "now" and the zone;
// callable from any thread.
namespace corvane::jit {

inline constexpr const char* kNotApplicable = "N/A";

// The tab's column identifiers.
inline constexpr const char* kRequestedDateTimeColumn = "requestedDateTimeColumn";
inline constexpr const char* kDurationColumn = "durationColumn";
inline constexpr const char* kStatusColumn = "statusColumn";
inline constexpr const char* kApprovedDateTimeColumn = "approvedDateTimeColumn";
inline constexpr const char* kRemainingTimeColumn = "remainingTimeColumn";

// "dd MMM yyyy hh:mm:ss a" in "en_US_POSIX" and `timeZoneId` ("" the machine's zone); "N/A" for
// none.
std::string formatJITDate(const std::optional<Clock::TimePoint>& date,
                          std::string_view timeZoneId = "");
// "%02d:%02d:%02d" of whole seconds, the hours not cut to two digits; below one second
// "00:00:00".
std::string formatRemainingTime(double seconds);

// Exactly "ACTIVE".
bool isActive(const JJITRequestModel& request);

// The time left of an active request, "00:00:00" after its end; "N/A" for any other status and
// for an active request without end (logged).
std::string calculateRemainingTime(const JJITRequestModel& request, const NetworkClock& now);
// "Username: ", "Reason by User: " and "Reason by Admin: " lines; "Not Available" for what is
// missing or blank.
std::string detailsToolTip(const JJITRequestModel& request);
// The text of the column's cell; "" for an unknown column.
std::string cellText(const JJITRequestModel& request, std::string_view columnIdentifier,
                     const NetworkClock& now, std::string_view timeZoneId = "");
// Whether a lower-cased cell text of the request contains `lowerCasedSearch`.
bool matchesSearch(const JJITRequestModel& request, std::string_view lowerCasedSearch,
                   const NetworkClock& now, std::string_view timeZoneId = "");

}  // namespace corvane::jit
