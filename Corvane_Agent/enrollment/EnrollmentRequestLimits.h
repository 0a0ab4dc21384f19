#pragma once

#include <chrono>

// Every interval and bound of the enrollment request, its answers and the profile watch.
namespace corvane::enrollment_request_limits {

// The hardware report that names the model; it normally answers within a second or two.
inline constexpr std::chrono::seconds kSystemProfilerTimeout{30};
// The desktop opener hands the address on and returns; a browser it starts may keep the output
// pipe open, so reading stops this long after the opener has exited.
inline constexpr std::chrono::seconds kOpenerTimeout{30};
inline constexpr std::chrono::seconds kOpenerGraceAfterExit{1};

// How often the profile watch looks for the enrollment profile while an enrollment is under way.
inline constexpr std::chrono::seconds kProfileWatchInterval{5};
// After the hand-off to the enrollment web page, how long the user has before the inactivity
// message (when the Mac is still not enrolled).
inline constexpr std::chrono::seconds kEnrollmentInactivityDelay{900};

}  // namespace corvane::enrollment_request_limits
