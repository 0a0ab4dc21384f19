#pragma once

#include <filesystem>
#include <optional>
#include <string>

// The block device that an fstab or swap entry names, in any of the forms mount accepts:
// "UUID=", "LABEL=", "PARTUUID=" and "PARTLABEL=" (through udev's links under "disk/by-*"), and any
// path under "/dev" (a node, a "/dev/disk/by-*" link, an LVM "/dev/VG/LV" or "/dev/mapper/NAME"
// link). Reads the device folder and sysfs afresh; holds no state.
namespace corvane::volumes {

// The sysfs folder of the device `name` stands for, its links followed in `devRoot`; none for a
// name that is no device (a network share, "none", "proc") or that names none that sysfs knows.
std::optional<std::filesystem::path> blockDeviceOfName(const std::filesystem::path& devRoot,
                                                       const std::filesystem::path& sysfsRoot,
                                                       const std::string& name);

}  // namespace corvane::volumes
