#pragma once

#include <chrono>
#include <cstddef>

// Every bound of the WebSocket client in one place.
namespace corvane::websocket_limits {

// A connection whose TCP or TLS set-up is unfinished this long after creation fails as timed out.
// The opening handshake that follows has no limit of its own.
inline constexpr std::chrono::seconds kConnectTimeout{30};

// After this side wrote its close frame, how long the peer has to answer before the connection is
// cut.
inline constexpr std::chrono::seconds kCloseWait{5};

// Largest message, assembled from its fragments and inflated; a larger one ends the connection
// with `memory` and close code 1009, so one peer cannot exhaust the agent's memory.
inline constexpr std::size_t kMaxMessageBytes = 64 * 1024 * 1024;

// The deflate window sizes, in bits, that the compression library takes (its raw inflate cannot
// use a window of 8 bits). A handshake answer outside them fails as `invalidCompressionOptions`,
// and so does a socket set up with one.
inline constexpr int kMinWindowBits = 9;
inline constexpr int kMaxWindowBits = 15;

}  // namespace corvane::websocket_limits
