#pragma once

#include <chrono>

// Bounds of the login plug-in's installation and set-up checks.
namespace corvane::login::limits {

// How long one run of the install script, its check or the bundle's removal is waited for; a
// call that misses it fails like any other failed call of the chain.
inline constexpr std::chrono::seconds kOSLoginScriptTimeout{600};

// The highest retry count with which the install script still runs: counts 0, 1 and 2 run it,
// a higher one resets the rights and removes the plug-in instead.
inline constexpr int kOSLoginMaxRetryCount = 2;

// How long a write of a profile file through the helper waits for its reply.
inline constexpr std::chrono::seconds kProfileWriteTimeout{60};
// Conditional access: how often and how far apart the machine's IP address is looked for again.
inline constexpr int kIPRetryCount = 2;
inline constexpr std::chrono::seconds kIPRetryDelay{5};
// The compliance countdown and the time left to the applications it closes, in seconds.
inline constexpr double kComplianceCountdownSeconds = 5.0;
inline constexpr double kKilledAppSeconds = 60.0;
// How long the window is given to come forward before the countdown starts, and its step.
inline constexpr std::chrono::seconds kWindowForwardPause{2};
inline constexpr std::chrono::seconds kCountdownTick{1};

}  // namespace corvane::login::limits
