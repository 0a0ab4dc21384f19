#include "Corvane_Agent/inventory/SntpClient.h"

#include <charconv>
#include <vector>

#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/inventory/InventoryLimits.h"
#include "platform/udp/UdpPeer.h"

namespace corvane::inventory {

namespace {

constexpr std::size_t kPacketSize = 48;
constexpr std::size_t kOriginAt = 24;
constexpr std::size_t kReceiveAt = 32;
constexpr std::size_t kTransmitAt = 40;
// Leap indicator 0, version 4, mode 3 (client).
constexpr unsigned char kClientHeader = (4 << 3) | 3;
constexpr int kServerMode = 4;
constexpr int kLeapAlarm = 3;
constexpr int kMaxStratum = 15;
// Seconds from 1900 (the NTP era's start) to 1970.
constexpr std::int64_t kNtpToUnixSeconds = 2208988800;
constexpr double kFractionsPerSecond = 4294967296.0;

using Timestamp = std::uint64_t;  // NTP form: seconds since 1900 (mod 2^32), then 2^-32 s

Timestamp toTimestamp(Clock::TimePoint instant) {
    const std::int64_t nanos =
        std::chrono::duration_cast<std::chrono::nanoseconds>(instant.time_since_epoch()).count();
    std::int64_t seconds = nanos / 1'000'000'000;
    std::int64_t rest = nanos % 1'000'000'000;
    if (rest < 0) {
        rest += 1'000'000'000;
        --seconds;
    }
    const auto whole = static_cast<std::uint32_t>(seconds + kNtpToUnixSeconds);
    const auto fraction =
        static_cast<std::uint32_t>((static_cast<std::uint64_t>(rest) << 32) / 1'000'000'000);
    return (static_cast<Timestamp>(whole) << 32) | fraction;
}

// a - b in seconds; NTP's wrap-around arithmetic keeps this right across an era change as long as
// the two lie within 68 years of each other.
double secondsBetween(Timestamp a, Timestamp b) {
    return static_cast<double>(static_cast<std::int64_t>(a - b)) / kFractionsPerSecond;
}

Timestamp readTimestamp(const std::vector<unsigned char>& packet, std::size_t at) {
    Timestamp value = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        value = (value << 8) | packet[at + i];
    }
    return value;
}

void writeTimestamp(std::vector<unsigned char>& packet, std::size_t at, Timestamp value) {
    for (std::size_t i = 0; i < 8; ++i) {
        packet[at + 7 - i] = static_cast<unsigned char>(value >> (8 * i));
    }
}

bool passesChecks(const std::vector<unsigned char>& reply, Timestamp sentTransmit) {
    if (reply.size() < kPacketSize) {
        return false;
    }
    const int leap = reply[0] >> 6;
    const int mode = reply[0] & 7;
    const int stratum = reply[1];
    return leap != kLeapAlarm && mode == kServerMode && stratum >= 1 && stratum <= kMaxStratum &&
           readTimestamp(reply, kOriginAt) == sentTransmit &&
           readTimestamp(reply, kTransmitAt) != 0;
}

std::optional<SntpSample> exchange(udp::Peer& peer, const Clock& clock,
                                   std::chrono::milliseconds timeout) {
    std::vector<unsigned char> request(kPacketSize, 0);
    request[0] = kClientHeader;
    const Timestamp sent = toTimestamp(clock.now());
    writeTimestamp(request, kTransmitAt, sent);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    if (!peer.send(request)) {
        return std::nullopt;
    }
    // A reply that fails the checks is not the answer to this request; the real one may follow.
    while (auto reply = peer.receive(deadline, kNtpMaxReplySize)) {
        const Timestamp received = toTimestamp(clock.now());
        if (!passesChecks(*reply, sent)) {
            continue;
        }
        const Timestamp serverReceived = readTimestamp(*reply, kReceiveAt);
        const Timestamp serverSent = readTimestamp(*reply, kTransmitAt);
        return SntpSample{
            (secondsBetween(serverReceived, sent) + secondsBetween(serverSent, received)) / 2,
            secondsBetween(received, sent) - secondsBetween(serverSent, serverReceived)};
    }
    return std::nullopt;
}

std::optional<std::uint16_t> parsePort(std::string_view text) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value == 0 ||
        value > 65535) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

}  // namespace

std::optional<std::pair<std::string, std::uint16_t>> parseNtpServer(const std::string& entry) {
    if (entry.starts_with('[')) {
        const auto close = entry.find(']');
        if (close == std::string::npos) {
            return std::nullopt;
        }
        std::string host = entry.substr(1, close - 1);
        if (close + 1 == entry.size()) {
            return std::pair{std::move(host), kNtpDefaultPort};
        }
        if (entry[close + 1] != ':') {
            return std::nullopt;
        }
        const auto port = parsePort(std::string_view(entry).substr(close + 2));
        if (!port) {
            return std::nullopt;
        }
        return std::pair{std::move(host), *port};
    }
    const auto colon = entry.find(':');
    if (colon == std::string::npos || entry.find(':', colon + 1) != std::string::npos) {
        return std::pair{entry, kNtpDefaultPort};
    }
    const auto port = parsePort(std::string_view(entry).substr(colon + 1));
    if (!port) {
        return std::nullopt;
    }
    return std::pair{entry.substr(0, colon), *port};
}

std::optional<SntpSample> querySntpServer(const std::string& entry, const Clock& clock, int samples,
                                          std::chrono::milliseconds timeout) {
    const auto address = parseNtpServer(entry);
    if (!address) {
        LOG_WARN("NTP server \"" + entry + "\" does not name a valid port");
        return std::nullopt;
    }
    auto peer = udp::Peer::connect(address->first, address->second);
    if (!peer) {
        LOG_WARN("NTP server unreachable: " + peer.error().description);
        return std::nullopt;
    }
    std::optional<SntpSample> best;
    for (int i = 0; i < samples; ++i) {
        const auto sample = exchange(**peer, clock, timeout);
        if (sample && (!best || sample->delay < best->delay)) {
            best = sample;
        }
    }
    return best;
}

}  // namespace corvane::inventory
