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
    // The table's source of the mount, decoded ("/dev/sdb1", "/dev/mapper/NAME", "tmpfs"). Only
    // the kernel's own for the file systems it names a device for (btrfs); any other mount's
    // source is whatever its mounter wrote (a FUSE daemon chooses its own).
    std::string source;
    // The file system type ("ext4", "overlay", "fuse.sshfs") and the super block's options as the
    // table writes them (escapes kept), where an overlay names its layers.
    std::string type;
    std::string superOptions;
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
        // The device nodes with udev's links ("disk/by-uuid/...") through which fstab names
        // devices, and the processes' folders that tell who holds a busy mount.
        std::filesystem::path devRoot = "/dev";
        std::filesystem::path procRoot = "/proc";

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
// file system whose device number is not its device's (btrfs) the one the kernel names as its
// source; none for a mount without a block device (FUSE, tmpfs, NFS, overlay), whatever its source
// reads.
std::optional<std::filesystem::path> mountedDevice(const std::filesystem::path& sysfsRoot,
                                                   const MountedVolume& volume);

// Whether the absolute `path` lies at or below `folder`, component by component.
bool liesWithin(const std::filesystem::path& path, const std::filesystem::path& folder);

// Undoes the mount table's octal escapes ("\040" is a blank, "\134" a backslash); text that is no
// escape stays as it is.
std::string decodeMountTableText(const std::string& text);

}  // namespace corvane::volumes
