#pragma once

#include <chrono>

// Every bound of the reachability layer in one place.
namespace corvane::reachability_limits {

// How often a watched target re-reads the routing tables besides the route and link events, so
// that a change whose event was lost (netlink buffer overrun) is still noticed.
inline constexpr std::chrono::seconds kPollInterval{10};

}  // namespace corvane::reachability_limits
