#pragma once

#include <cstddef>

namespace corvane::volumes {

// The deepest stack of block-device layers followed down to a disk (dm-crypt on LVM on md, ...);
// sysfs never loops, but a damaged or planted tree must not hold a scan.
inline constexpr int kMaxDeviceLayers = 16;

// How many processes that keep a mount busy an answer names.
inline constexpr std::size_t kMaxNamedHolders = 10;

// How much of udisks' output an answer quotes as the cause of a failure.
inline constexpr std::size_t kMaxCauseBytes = 400;

}  // namespace corvane::volumes
