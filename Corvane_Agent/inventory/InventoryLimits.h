#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

// Limits of the inventory subsystem.
namespace corvane::inventory {

// The longest one run of the disk utility's udisks steps (the forced unmount, the power-off) may
// take before it is killed and counts as failed.
inline constexpr std::chrono::seconds kDiskutilTimeout{60};
// How long after a forced unmount the volume's device is ejected.
inline constexpr std::chrono::milliseconds kEjectDelay{2000};
// Between two synchronisations of the clock with the configured time servers.
inline constexpr std::chrono::seconds kNetworkTimeSyncInterval{300};

// The longest one hardware collector waits for the helper tool's reply (the profiler's run); a
// stuck profiler then fails its collector instead of holding up the whole compliance check.
inline constexpr std::chrono::seconds kHardwareCollectorTimeout{300};

// The longest the login-record script may take for one day before the day counts as failed; a
// stuck script then ends its stream's run instead of holding it for good.
inline constexpr std::chrono::seconds kLoginLogoutScriptTimeout{300};

// Network time: requests per server and pass, how long each waits for its reply, and the port
// of a configured server that names none.
inline constexpr int kNetworkTimeSamples = 4;
inline constexpr std::chrono::milliseconds kNetworkTimeSampleTimeout{5000};
inline constexpr std::uint16_t kNtpDefaultPort = 123;
// Bytes read of one reply; longer ones (extension fields, authenticators) are cut here.
inline constexpr std::size_t kNtpMaxReplySize = 1024;

// Geofences: the location manager's desired accuracy and distance filter, and the Earth's mean
// radius of the great-circle distance that decides whether a position lies inside a fence.
inline constexpr double kGeofenceDesiredAccuracyMetres = 10;
inline constexpr double kGeofenceDistanceFilterMetres = 200;
inline constexpr double kEarthRadiusMetres = 6371008.8;
// Positions pass through degrees and radians, which rounds: a point this close beyond the border
// still counts as on it.
inline constexpr double kGeofenceBorderToleranceMetres = 0.001;

// Location tracking: without a managed location job, a position is reported when this long has
// passed since the last report.
inline constexpr double kDefaultLocationPeriodSeconds = 3600;

// Device information: how long after the network interfaces were read the permissions are read
// and the report is posted, and the buffer for one password-database entry.
inline constexpr std::chrono::milliseconds kDeviceInfoPermissionsDelay{1000};
inline constexpr std::size_t kPasswordEntryBufferSize = 16384;

// Compliance: the seconds of one unit of each period word of the uptime rule.
inline constexpr std::int64_t kSecondsPerMinute = 60;
inline constexpr std::int64_t kSecondsPerHour = 3600;
inline constexpr std::int64_t kSecondsPerDay = 86400;
inline constexpr std::int64_t kSecondsPerComplianceMonth = 2592000;  // 30 days

}  // namespace corvane::inventory
