#pragma once

#include <chrono>

// Time limits of the inventory subsystem.
namespace corvane::inventory {

// The longest one disk-utility run ("info", "unmount", "eject") may take before it is killed and
// counts as failed.
inline constexpr std::chrono::seconds kDiskutilTimeout{60};
// How long after a forced unmount the volume's device is ejected.
inline constexpr std::chrono::milliseconds kEjectDelay{2000};

}  // namespace corvane::inventory
