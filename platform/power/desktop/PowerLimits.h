#pragma once

#include <chrono>

// Every bound of the display-sleep layer in one place.
namespace corvane::power_limits {

// Longest wait for the desktop's screen-saver service to answer one call (an inhibit, a release
// or the look for its name); callers hold the sleep manager's lock meanwhile.
inline constexpr std::chrono::milliseconds kScreenSaverCallTimeout{5000};

}  // namespace corvane::power_limits
