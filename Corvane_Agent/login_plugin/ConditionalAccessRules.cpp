#include "Corvane_Agent/login_plugin/ConditionalAccessRules.h"

#include <arpa/inet.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>

#include "Corvane_Agent/core/Logger.h"
#include "platform/datetime/DateFormatter.h"
#include "platform/datetime/GregorianCalendar.h"

namespace corvane::login {

namespace {

constexpr double kEarthRadiusMeters = 6371008.8;

std::vector<std::string_view> nonEmptyPieces(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find(separator, start), text.size());
        if (end > start) {
            pieces.push_back(text.substr(start, end - start));
        }
        start = end + 1;
    }
    return pieces;
}

// A decimal number from 0 to 255, digits only.
std::optional<std::uint32_t> octet(std::string_view piece) {
    if (piece.empty() || piece.size() > 3) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    for (const char c : piece) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
    }
    if (value > 255) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::uint32_t> ipv4Number(const std::string& text) {
    std::vector<std::uint32_t> numbers;
    for (const auto piece : nonEmptyPieces(text, '.')) {
        if (auto value = octet(piece)) {
            numbers.push_back(*value);
        }
    }
    if (numbers.size() != 4) {
        return std::nullopt;
    }
    return (numbers[0] << 24) | (numbers[1] << 16) | (numbers[2] << 8) | numbers[3];
}

std::optional<std::array<unsigned char, 16>> ipv6Bytes(const std::string& text) {
    std::array<unsigned char, 16> bytes{};
    if (inet_pton(AF_INET6, text.c_str(), bytes.data()) != 1) {
        return std::nullopt;
    }
    return bytes;
}

// The hour and minute that an "HH:mm" text names, in the default locale and zone.
std::optional<std::pair<int, int>> hourAndMinute(const std::string& text) {
    const DateFormatter reader("HH:mm");
    const auto parsed = reader.parse(text);
    if (!parsed) {
        return std::nullopt;
    }
    const DateFormatter writer("HH:mm", "en_US_POSIX");
    int hour = 0;
    int minute = 0;
    if (std::sscanf(writer.format(*parsed).c_str(), "%d:%d", &hour, &minute) != 2) {
        return std::nullopt;
    }
    return std::pair{hour, minute};
}

std::string standardDateText(FenceTime instant) {
    return DateFormatter("yyyy-MM-dd HH:mm:ss Z", "en_US_POSIX", "UTC").format(instant);
}

FenceMessage twoLines(std::string first, std::string second) {
    return {first + "\n" + second};
}

}  // namespace

FenceMessage ipViolationMessage() {
    return twoLines(
        "Access Denied: Your current IP address is outside the approved range for "
        "login. ",
        "Please connect from an authorized network and try again.");
}

FenceMessage wifiViolationMessage() {
    return twoLines(
        "Access Denied: Your device is not connected to an approved Wi-Fi network (SSID).",
        "Please connect to an authorized Wi-Fi network and try again");
}

FenceMessage timeViolationMessage() {
    return twoLines("Access Denied: Login attempts are restricted to approved days and time. ",
                    "Please try again during the authorized login period.");
}

FenceMessage locationViolationMessage() {
    return twoLines("Access Denied: Your current location is not authorized for login. ",
                    "Please access the device from an approved location.");
}

FenceMessage multipleViolationsMessage() {
    return twoLines("Access Denied: Your login attempt violates multiple access policies.",
                    "Please ensure you meet all approved conditions and try again. \n"
                    "Contact your administrator for assistance");
}

bool ipFenceMatches(const IPFence& fence, const std::string& address) {
    if (fence.ipType == 0) {
        const auto value = ipv4Number(address);
        const auto start = ipv4Number(fence.startIP);
        const auto end = ipv4Number(fence.endIP);
        return value && start && end && *start <= *value && *value <= *end;
    }
    const auto value = ipv6Bytes(address);
    const auto start = ipv6Bytes(fence.startIP);
    const auto end = ipv6Bytes(fence.endIP);
    return value && start && end && *start <= *value && *value <= *end;
}

bool anyIPFenceMatches(const std::vector<IPFence>& fences, const std::string& address) {
    for (const auto& fence : fences) {
        if (ipFenceMatches(fence, address)) {
            return true;
        }
    }
    return false;
}

int weekdayNumber(FenceTime now) {
    static constexpr std::array<std::string_view, 7> kNames{"Mon", "Tue", "Wed", "Thu",
                                                            "Fri", "Sat", "Sun"};
    const std::string name = DateFormatter("EEE", "en_US_POSIX").format(now);
    for (std::size_t i = 0; i < kNames.size(); ++i) {
        if (name == kNames[i]) {
            return static_cast<int>(i) + 1;
        }
    }
    return 0;
}

bool isTimeFenceCompliant(const std::vector<TimeFence>& fences, int weekday, FenceTime now) {
    const GregorianCalendar calendar;
    for (const auto& fence : fences) {
        bool listed = false;
        for (const auto day : fence.days) {
            listed = listed || day == weekday;
        }
        if (!listed) {
            continue;
        }
        const auto startParts = hourAndMinute(fence.startTime);
        const auto endParts = hourAndMinute(fence.endTime);
        if (!startParts || !endParts) {
            continue;
        }
        const auto start = calendar.timeOfDay(now, startParts->first, startParts->second, 0);
        const auto end = calendar.timeOfDay(now, endParts->first, endParts->second, 0);
        if (!start || !end) {
            continue;
        }
        // An end before the start is the next morning's: the fence spans midnight.
        const bool admits =
            *end < *start ? (now >= *start || now <= *end) : (*start <= now && now <= *end);
        if (admits) {
            return true;
        }
    }
    return false;
}

bool isDateIsComplaint(const std::vector<DateFence>& fences, FenceTime now) {
    const DateFormatter reader("yyyy/MM/dd hh:mm a", "en_US_POSIX");
    for (const auto& fence : fences) {
        const auto start = reader.parse(fence.start);
        const auto end = reader.parse(fence.end);
        if (!start || !end) {
            LOG_INFO("[CA] Invalid date format in DateFence: start= " + fence.start +
                     ", end=" + fence.end);
            continue;
        }
        LOG_INFO("[CA] DateFence: start= " + standardDateText(*start) +
                 ", end=" + standardDateText(*end));
        if (*start <= now && now <= *end) {
            return true;
        }
    }
    return false;
}

double convertToMeters(double radius, std::int64_t unit) {
    switch (unit) {
        case 1:
            return radius * 1000.0;
        case 2:
            return radius * 1609.34;
        case 3:
            return radius * 0.3048;
        default:
            LOG_INFO("By default, using meters");
            return radius;
    }
}

double caDistanceMeters(double latitude1, double longitude1, double latitude2, double longitude2) {
    constexpr double kDegree = 3.14159265358979323846 / 180.0;
    const double phi1 = latitude1 * kDegree;
    const double phi2 = latitude2 * kDegree;
    const double dPhi = (latitude2 - latitude1) * kDegree;
    const double dLambda = (longitude2 - longitude1) * kDegree;
    const double a = std::sin(dPhi / 2) * std::sin(dPhi / 2) + std::cos(phi1) * std::cos(phi2) *
                                                                   std::sin(dLambda / 2) *
                                                                   std::sin(dLambda / 2);
    return 2 * kEarthRadiusMeters * std::atan2(std::sqrt(a), std::sqrt(1 - a));
}

bool anyGeoFenceContains(const std::vector<GeoFence>& fences, double latitude, double longitude) {
    for (const auto& fence : fences) {
        const double radius = convertToMeters(fence.radius, fence.geoFenceUnit);
        if (caDistanceMeters(fence.latitude, fence.longitude, latitude, longitude) <= radius) {
            return true;
        }
    }
    return false;
}

std::string restartAlertText(const std::vector<std::string>& parts, double staticTime) {
    if (parts.size() == 1) {
        return parts.front();
    }
    std::string text;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i == 1) {
            text += std::to_string(static_cast<long long>(std::trunc(staticTime)));
        }
        text += parts[i];
    }
    return text;
}

std::string describeMessages(const std::vector<FenceMessage>& messages) {
    std::string text = "[";
    for (std::size_t i = 0; i < messages.size(); ++i) {
        text += i == 0 ? "[" : ", [";
        for (std::size_t j = 0; j < messages[i].size(); ++j) {
            text += (j == 0 ? "\"" : ", \"") + messages[i][j] + "\"";
        }
        text += "]";
    }
    return text + "]";
}

}  // namespace corvane::login
