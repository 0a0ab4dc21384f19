#pragma once

#include <chrono>
#include <cstddef>

// Limits of the system profiler.
namespace corvane::profiler {

// The longest one listing tool (the block-device, PCI and firmware-table listings) may run
// before it is killed and its report fails; a hung tool must not hold up the collector.
inline constexpr std::chrono::seconds kToolTimeout{60};
// Bytes read of one sysfs or /proc file; more is cut here. An EDID block is 128 bytes per
// extension, /proc/cpuinfo of a large machine a few hundred kilobytes.
inline constexpr std::size_t kMaxFileBytes = 4 * 1024 * 1024;
// Entries read of one sysfs folder (power supplies, DRM connectors).
inline constexpr std::size_t kMaxFolderEntries = 1024;

}  // namespace corvane::profiler
