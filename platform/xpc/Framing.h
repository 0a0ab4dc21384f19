#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "platform/base/Result.h"

// Messages on a non-blocking stream socket: a 4-byte big-endian length, then that many bytes.
namespace corvane::xpc::detail {

// While waiting for the socket, both give up with ECANCELED once `wake` (an eventfd; -1 for none)
// is readable, and with ETIMEDOUT after `idleLimit` without progress (negative: no limit).
Result<bool> sendMessage(int socket, std::string_view payload, int wake,
                         std::chrono::milliseconds idleLimit);
// ECONNRESET: the peer closed the connection before a whole message came.
Result<std::string> receiveMessage(int socket, int wake, std::chrono::milliseconds idleLimit);

Error posixError(int code, std::string_view what);

}  // namespace corvane::xpc::detail
