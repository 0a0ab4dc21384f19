#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace corvane::xpc {

// The folder of the services' sockets, resolved under the root folder. Only its owner (root, for
// the helper tool) may write it, so nobody else can put a socket of their own in its place.
inline constexpr const char* kSocketFolder = "/var/run/corvane";
inline constexpr const char* kSocketSuffix = ".sock";

// The socket's own mode: owner and group may connect; the caller check decides who is served.
inline constexpr unsigned kSocketMode = 0660;
inline constexpr unsigned kSocketFolderMode = 0755;

// Largest request or reply; a longer one ends the connection.
inline constexpr std::uint32_t kMaxMessageBytes = 256u * 1024 * 1024;

// Connections waiting to be accepted.
inline constexpr int kListenBacklog = 64;
// How long a caller waits for room in a full backlog (a busy service) before it gives up.
inline constexpr std::chrono::seconds kConnectTimeout{10};

// A caller that connects and then sends no request, or reads no reply, is cut off after this.
inline constexpr std::chrono::seconds kPeerIoTimeout{60};

// Digests of caller executables kept, keyed by file identity and change times.
inline constexpr std::size_t kDigestCacheEntries = 64;

}  // namespace corvane::xpc
