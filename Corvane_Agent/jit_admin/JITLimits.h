#pragma once

#include <chrono>

// The just-in-time sizes, places and times, in points and seconds.
namespace corvane::jit::limits {

// The floating alert's window, centred in the main screen's visible area.
inline constexpr double kAlertWidth = 400;
inline constexpr double kAlertHeight = 200;
// The gap between alerts shown at the same time, which stand one below the other.
inline constexpr double kAlertSpacing = 20;
// The alert's fade-out before its window closes.
inline constexpr std::chrono::milliseconds kAlertFadeOut{300};

// The session countdown window, this far in from the right and up from the bottom of the main
// screen's visible area.
inline constexpr double kCountdownWidth = 380;
inline constexpr double kCountdownHeight = 150;
inline constexpr double kCountdownInset = 30;
// One countdown step.
inline constexpr std::chrono::seconds kCountdownTick{1};

// How often the request table's remaining times are brought up to date while a session runs.
inline constexpr std::chrono::seconds kRequestTableUpdateInterval{1};
// A load's first refresh of the request table waits this long for the table to be drawn.
inline constexpr std::chrono::milliseconds kRefreshAfterLoad{100};

// How long a finished or unanswered request stays in the store, from its start or else its
// request time.
inline constexpr std::chrono::seconds kFinishedRequestKeptFor{86400};

// How long sessions that require the internet keep their rights after the network is lost.
inline constexpr std::chrono::seconds kInternetLossGrace{300};
// How long the warning of a lost network stays on screen.
inline constexpr double kInternetLossAlertSeconds = 10;

}  // namespace corvane::jit::limits
