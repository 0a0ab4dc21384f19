#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "platform/dispatch/Clock.h"

// A simple NTP (SNTPv4) client over UDP. A reply counts only when it passes the checks a client
// needs against stray and forged datagrams: server mode, a stratum from 1 to 15, no alarm in the
// leap indicator, a transmit time, and an origin time that echoes the transmit time of our own
// request (which a sender that does not see the request cannot know). Anything else is treated as
// no answer.
//
// Stateless; safe from any thread. Each query blocks its thread for at most samples x timeout
// plus the name lookup.
namespace corvane::inventory {

// One exchange's result in seconds: the server clock minus ours, and the round trip.
struct SntpSample {
    double offset = 0;
    double delay = 0;
};

// Host and port of a configured server: "host", "host:port", "[address]:port", or a bare IPv6
// address; the port is kNtpDefaultPort when none is given. None for a port that is not a number
// from 1 to 65535.
std::optional<std::pair<std::string, std::uint16_t>> parseNtpServer(const std::string& entry);

// Asks `entry` for the time `samples` times, one request after another, each waiting at most
// `timeout` for a reply that passes the checks; the sample with the lowest delay, or none when no
// reply passed. `clock` gives our own times of sending and receiving.
std::optional<SntpSample> querySntpServer(const std::string& entry, const Clock& clock, int samples,
                                          std::chrono::milliseconds timeout);

}  // namespace corvane::inventory
