#pragma once

#include <filesystem>
#include <vector>

#include "platform/volumes/MountTable.h"

// The disks the running system stands on, which nothing may take away: the disks behind the
// mounts of "/", "/boot", "/boot/efi" and "/home", of every active swap area (a swap file counts
// for the disk of the mount that holds it), and of the fstab entries mounted at boot, mounted or
// not (the device the entry names, in any form, and the mount at its mount point). An entry marked
// "noauto" is not mounted at boot; one that users mount ("user", "users", "owner", "group")
// protects no disk that can be carried away (removable or on USB).
// What these stand on counts too: the disk holding a loop device's file (a live system's image),
// and the disks under an overlay's layers (a live system's "/").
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
