#pragma once

#include <chrono>

// The bounds of the machine's power requests.
namespace corvane::power::logind_limits {

// A suspend request: logind answers at once; the bus may be slow on a busy machine.
inline constexpr std::chrono::seconds kSuspendRequestTimeout{25};
// Asking whether an action can happen: logind answers from its configuration and polkit's.
inline constexpr std::chrono::seconds kCanRequestTimeout{25};
// How long taking or giving back a hold may take before it counts as failed.
inline constexpr std::chrono::seconds kHoldTimeout{10};

}  // namespace corvane::power::logind_limits
