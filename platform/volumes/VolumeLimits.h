#pragma once

namespace corvane::volumes {

// The deepest stack of block-device layers followed down to a disk (dm-crypt on LVM on md, ...);
// sysfs never loops, but a damaged or planted tree must not hold a scan.
inline constexpr int kMaxDeviceLayers = 16;

}  // namespace corvane::volumes
