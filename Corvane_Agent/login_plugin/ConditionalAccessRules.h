#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "Corvane_Agent/login_plugin/ProfileRecords.h"

// The fence rules of the conditional access: which address, moment and position a fence admits,
// the texts of the violations and the text of the restart alert. Pure apart from the log lines the
// date fences and the unit conversion write; dates are read in the process's time zone (TZ).
namespace corvane::login {

using FenceTime = std::chrono::system_clock::time_point;

// One violation, as the alert shows it.
using FenceMessage = std::vector<std::string>;

FenceMessage ipViolationMessage();
FenceMessage wifiViolationMessage();
FenceMessage timeViolationMessage();
FenceMessage locationViolationMessage();
FenceMessage multipleViolationsMessage();

// IPv4 (`ipType` 0): dotted texts with unreadable pieces skipped, exactly four numbers left.
// Otherwise IPv6: all 128 bits, any textual form. Both ends inclusive; an invalid text never
// matches.
bool ipFenceMatches(const IPFence& fence, const std::string& address);
// The first fence of the list that holds the address.
bool anyIPFenceMatches(const std::vector<IPFence>& fences, const std::string& address);

// Monday 1 to Sunday 7, of the local day that holds `now`.
int weekdayNumber(FenceTime now);
// Some fence listing `weekday` admits `now` ("HH:mm" ends, both inclusive, on today's date). A
// fence that ends before it starts spans midnight: from its start to midnight and from midnight
// to its end.
bool isTimeFenceCompliant(const std::vector<TimeFence>& fences, int weekday, FenceTime now);
// Some fence ("yyyy/MM/dd hh:mm a") admits `now`, both ends inclusive; unreadable ones are logged
// and skipped.
bool isDateIsComplaint(const std::vector<DateFence>& fences, FenceTime now);

// Radius in metres by unit: 1 km, 2 miles, 3 feet, any other metres (logged).
double convertToMeters(double radius, std::int64_t unit);
// Great-circle distance on the mean Earth sphere.
double caDistanceMeters(double latitude1, double longitude1, double latitude2, double longitude2);
bool anyGeoFenceContains(const std::vector<GeoFence>& fences, double latitude, double longitude);

// One entry: itself. Two or more: the whole seconds of `staticTime` go in as the second entry and
// all are joined.
std::string restartAlertText(const std::vector<std::string>& parts, double staticTime);

// "[a, b]" with each message quoted, for log lines.
std::string describeMessages(const std::vector<FenceMessage>& messages);

}  // namespace corvane::login
