#pragma once

#include <chrono>
#include <cstddef>

// Every bound of the HTTP layer in one place.
namespace corvane::http_limits {

// A transfer that makes no progress for this long (no byte sent or received, the connection
// phase included) fails as timed out. It bounds silence, not the length of a transfer, so a slow
// but moving download is never cut.
inline constexpr std::chrono::seconds kIdleTimeout{60};

// Redirects followed for one request, so that a redirect loop cannot hold a request for ever.
inline constexpr long kMaxRedirects = 16;

// Transfers of one session in flight to one host (scheme, name and port) at a time; the others
// wait in the session, in the order they were made, and their idle time starts when they do.
// Thousands of posts made at once (a drained queue of acknowledgements) would otherwise open as
// many connections at once: a server's listen queue overflows, refused handshakes are retried
// only after seconds, a connection accepted late can be closed without a reply, and every one
// holds a descriptor of the agent's.
inline constexpr std::size_t kMaxConnectionsPerHost = 6;

// Longest wait of a session's worker between two looks at its transfers. Nothing should need
// it: traffic, new tasks and due idle time-outs wake the worker at once, and libcurl shortens the
// wait to its own next time-out. A held long poll must not wake the agent every second for it.
inline constexpr int kWorkerPollMilliseconds = 60 * 1000;

// The same wait while the session has no transfer at all: nothing then needs a look, since a new
// task or the session's end wakes the worker, so an idle agent's sessions do not wake it each
// second.
inline constexpr int kIdleWorkerPollMilliseconds = 10 * 60 * 1000;

}  // namespace corvane::http_limits
