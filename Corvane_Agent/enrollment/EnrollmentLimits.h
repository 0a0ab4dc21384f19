#pragma once

#include <chrono>

// Every interval and time-out of enrollment in one place.
namespace corvane::enrollment_limits {

// The profile and server checks, when the preferences hold no interval of their own.
inline constexpr std::chrono::seconds kDefaultProfileCheckInterval{30};
inline constexpr std::chrono::seconds kDefaultServerCheckInterval{300};

// The status request to "/isenrolled".
inline constexpr std::chrono::seconds kStatusRequestTimeout{60};

// After the local clean-up, both job queues keep running this long, so that acknowledgements
// already handed to them can still go out.
inline constexpr std::chrono::seconds kDelayedStopsAfterUnenrollment{2};

}  // namespace corvane::enrollment_limits
