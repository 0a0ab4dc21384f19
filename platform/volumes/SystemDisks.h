#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/volumes/MountTable.h"

// The disks the running system stands on, which nothing may take away. What is mounted decides:
// the disks behind the mounts of "/", "/boot", "/boot/efi" and "/home", of every active swap area
// (a swap file counts for the disk of the mount that holds it) and of whatever is mounted at the
// mount point of an fstab entry mounted at boot. An fstab entry's device name ("LABEL=",
// "UUID=", a kernel name) counts only while nothing is mounted at its mount point: a name is not
// proof of a device (a stick may carry a system partition's label or UUID, and kernel names move),
// so it never outweighs the table. An entry marked "noauto" is not mounted at boot; one that users
// mount ("user", "users", "owner", "group") protects no disk that can be carried away (removable
// or on USB).
// What these stand on counts too: the disk holding a loop device's file (a live system's image),
// and the disks under an overlay's layers (a live system's "/").
// Disks are sysfs folders of whole disks, as disksBehind() gives them.
namespace corvane::volumes {

struct SystemDisks {
    // What the table shows the system standing on.
    std::vector<std::filesystem::path> mounted;
    // A disk that only the device name of an fstab entry not mounted now makes the system's, with
    // that entry ("LABEL=DATA /srv/data").
    struct Named {
        std::filesystem::path disk;
        std::string entry;
    };
    std::vector<Named> named;
};

// From `mounts` (the mount table as read now) and the fstab and swap list of `locations`; a
// missing fstab or swap list adds nothing.
SystemDisks systemDisks(const MountTable::Locations& locations,
                        const std::vector<MountedVolume>& mounts);

// Whether any of `disks` is one of `system`.
bool holdsSystemDisk(const std::vector<std::filesystem::path>& disks, const SystemDisks& system);

// The fstab entry that alone makes one of `disks` the system's; none when the table does, or when
// none of them is the system's.
std::optional<std::string> shieldingFstabEntry(const std::vector<std::filesystem::path>& disks,
                                               const SystemDisks& system);

}  // namespace corvane::volumes
