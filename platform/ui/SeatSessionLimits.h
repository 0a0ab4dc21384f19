#pragma once

#include <chrono>

// Bounds of the desktop session's lock and quit signals.
namespace corvane::ui::session_limits {

// The same unlock told twice within this counts once.
inline constexpr std::chrono::milliseconds kUnlockWindow{1000};
// How long the reason of a SIGTERM may take to find out.
inline constexpr std::chrono::milliseconds kQuitReasonTimeout{1000};

}  // namespace corvane::ui::session_limits
