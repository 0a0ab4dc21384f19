#pragma once

#include <chrono>

// Intervals and bounds of the application delegate's timers, requests and termination.
namespace corvane::shell::startup_limits {

// The device-information timer of the enrolled set-up.
inline constexpr double kDeviceInfoInterval = 1800;
// The default location timer, when no managed "Location" section drives it.
inline constexpr double kDefaultLocationInterval = 3600;
// The enrollment window's look for the enrollment profile.
inline constexpr double kAutoRefreshInterval = 5;
// The push token's POST.
inline constexpr std::chrono::seconds kDeviceTokenTimeout{60};
// How long after the wiring the pages that only the start used are given back to the system: the
// status check, the first job fetch and the start's reports are over by then.
inline constexpr std::chrono::seconds kStartPagesKeptFor{60};
// How long termination waits for queued database tasks before it closes the store anyway.
inline constexpr std::chrono::seconds kDatabaseFlushWait{5};

}  // namespace corvane::shell::startup_limits
