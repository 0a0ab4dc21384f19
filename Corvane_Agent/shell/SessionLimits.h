#pragma once

#include <chrono>
#include <string_view>

// Paths and bounds of the session-event handlers and the screen-unlock monitor.
namespace corvane::shell::session_limits {

// The system's login-record reader, run from its own path.
inline constexpr std::string_view kLastProgram = "/usr/bin/last";
// How long the login-record reader may run before it is killed and no date is given.
inline constexpr std::chrono::seconds kLastTimeout{10};

}  // namespace corvane::shell::session_limits
