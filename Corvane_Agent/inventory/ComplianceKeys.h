#pragma once

// The compliance rules' preference keys and the IDs their reports carry.
namespace corvane::inventory::compliance {

inline constexpr const char* kUptimeStatusKey = "UptimeComplianceStatus";
inline constexpr const char* kHardwareStatusKey = "HardwareComplianceStatus";
inline constexpr const char* kBaselineKey = "ComplianceValues";
inline constexpr int kUptimeComplianceId = 31;
inline constexpr int kHardwareComplianceId = 28;

}  // namespace corvane::inventory::compliance
