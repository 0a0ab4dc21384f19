#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/url/Url.h"

// The mounted volumes of the system, read from the kernel's mount table. Stands for the file
// manager's list of mounted volumes with their removable and ejectable resource values.
namespace corvane::volumes {

struct MountedVolume {
    // Decoded: the table's "\040"-style escapes undone.
    std::filesystem::path mountPoint;
    // "file://" + the percent-encoded mount point + "/".
    Url url;
    // Present only when the mount's source is a block device whose disks (those under its
    // device-mapper or btrfs layers included) have a "removable" file under the sysfs root (none
    // for "/proc", tmpfs and other mounts without a device); true when one of them is removable.
    // Linux knows no separate ejectable flag: both carry the disks' removable value.
    std::optional<bool> removable;
    std::optional<bool> ejectable;
    // The table's "MAJOR:MINOR" of the mounted device.
    std::string deviceNumber;
    // The table's source of the mount, decoded ("/dev/sdb1", "/dev/mapper/NAME", "tmpfs").
    std::string source;
};

// What a caller needs of the mount table; tests hand in a fake that can fail.
class VolumeSource {
  public:
    virtual ~VolumeSource() = default;
    // The mounted volumes in table order; none when the table cannot be read.
    virtual std::optional<std::vector<MountedVolume>> mountedVolumes() const = 0;
};

// Reads "/proc/self/mountinfo" and sysfs afresh on every call; holds no other state, so it may be
// used from any number of threads at once.
class MountTable : public VolumeSource {
  public:
    struct Locations {
        std::filesystem::path mountInfo = "/proc/self/mountinfo";
        std::filesystem::path sysfsRoot = "/sys";
        // What the system keeps mounted and swaps on; read by those that protect the system's
        // own disks.
        std::filesystem::path fstab = "/etc/fstab";
        std::filesystem::path swaps = "/proc/swaps";

        // Each of the above under the agent's root folder.
        static Locations underRoot();
    };

    MountTable() = default;
    explicit MountTable(Locations locations) : locations_(std::move(locations)) {}

    std::optional<std::vector<MountedVolume>> mountedVolumes() const override;

  private:
    Locations locations_;
};

// The sysfs folder of the block device mounted by `volume`: the one of its device number, or for a
// file system without one of its own (btrfs) the one its source names; none for a mount without a
// block device.
std::optional<std::filesystem::path> mountedDevice(const std::filesystem::path& sysfsRoot,
                                                   const MountedVolume& volume);

// Undoes the mount table's octal escapes ("\040" is a blank, "\134" a backslash); text that is no
// escape stays as it is.
std::string decodeMountTableText(const std::string& text);

}  // namespace corvane::volumes
