#pragma once

#include <chrono>
#include <cstdint>

// Every bound of password rotation and its scheduler in one place.
namespace corvane::password_rotation_limits {

// A trigger's period in minutes must lie within these bounds, else registration refuses it: a
// period of no time would fire without pause, and the clock's instants count nanoseconds in 64
// bits, so a longer period (about 292 years) could not be added to one.
inline constexpr std::int64_t kMinTriggerEveryMinutes = 1;
inline constexpr std::int64_t kMaxTriggerEveryMinutes =
    std::chrono::duration_cast<std::chrono::minutes>(std::chrono::nanoseconds::max()).count();

// Generated passwords are this long, inclusive.
inline constexpr std::int64_t kMinPasswordLength = 8;
inline constexpr std::int64_t kMaxPasswordLength = 64;

}  // namespace corvane::password_rotation_limits
