#pragma once

#include <filesystem>
#include <vector>

#include "platform/volumes/MountTable.h"

// The disks the running system stands on, which nothing may take away: the disks behind the
// mounts of "/", "/boot", "/boot/efi" and "/home", of every mount point and device the fstab
// lists, and of every swap area (a swap file counts for the disk of the mount that holds it).
// Disks are sysfs folders of whole disks, as disksBehind() gives them.
namespace corvane::volumes {

// From `mounts` (the mount table as read now) and the fstab and swap list of `locations`; a
// missing fstab or swap list adds nothing.
std::vector<std::filesystem::path> systemDisks(const MountTable::Locations& locations,
                                               const std::vector<MountedVolume>& mounts);

// Whether any of `disks` is one of `system`.
bool holdsSystemDisk(const std::vector<std::filesystem::path>& disks,
                     const std::vector<std::filesystem::path>& system);

}  // namespace corvane::volumes
