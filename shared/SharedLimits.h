#pragma once

#include <chrono>

// Bounds of a call from the agent to the helper tool, shared by both sides' proxies.
namespace corvane::helper_protocol {

// How long a call waits for its reply unless its caller bounds it otherwise.
inline constexpr std::chrono::seconds kDefaultCallTimeout{1800};

}  // namespace corvane::helper_protocol
