#pragma once

#include <chrono>

// How long the account operations wait for the tools they run themselves.
namespace corvane::user_manager_limits {

// The "users" tool lists the logged-in accounts; a tool that hangs must not hold its caller.
inline constexpr std::chrono::seconds kUsersToolTimeout{30};
// The account check of the password jobs holds the job thread at most this long.
inline constexpr std::chrono::seconds kIdProgramTimeout{30};

}  // namespace corvane::user_manager_limits
