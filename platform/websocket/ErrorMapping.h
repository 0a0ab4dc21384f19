#pragma once

#include <boost/system/error_code.hpp>
#include <optional>
#include <string>

#include "platform/websocket/WebSocketTypes.h"

// The one table from the library's errors to the client's errors.
namespace corvane::websocket {

// A failure of the connection itself: `network` with the system's message.
WebSocketError networkError(const boost::system::error_code& ec);

// A failure while reading frames: `protocolError`, `payloadError`, `memory` or `network`.
WebSocketError frameError(const boost::system::error_code& ec);

// The close code the library sent for a frame failure, when it sent one.
std::optional<int> failureCloseCode(const WebSocketError& error);

// The reason a close frame of a frame failure's code carries, which the peer can show.
std::optional<std::string> failureCloseReason(int code);

// The peer ended TCP without a close frame.
bool isPeerGone(const boost::system::error_code& ec);

}  // namespace corvane::websocket
