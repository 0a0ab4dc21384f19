#pragma once

#include <filesystem>
#include <vector>

#include "platform/volumes/MountTable.h"

// Gathers the whole disks that mounts, files and block devices are read from, following each down
// through what hides the disk: a loop device to the mount holding its file, an overlay to the
// mounts holding its layer folders, device-mapper, md and btrfs layers to their members. Disks are
// sysfs folders of whole disks, as disksBehind() gives them. Reads sysfs afresh; holds no state
// beyond what it was given.
namespace corvane::volumes {

class UnderlyingDisks {
  public:
    // `locations` and `mounts` (the mount table as read now) must outlive this object.
    UnderlyingDisks(const MountTable::Locations& locations,
                    const std::vector<MountedVolume>& mounts)
        : locations_(locations), mounts_(mounts) {}

    void addMount(const MountedVolume& mount) { addMount(mount, 0); }
    // Every mount at `point` (a stack counts whole).
    void addMountsAt(const std::filesystem::path& point);
    // The mount that holds `file`: the deepest mount point above it, the last mounted of a stack.
    void addFile(const std::filesystem::path& file) { addFile(file, 0); }
    // A sysfs block-device folder.
    void addDevice(const std::filesystem::path& device) { addDevice(device, 0); }

    // The disks found so far, without repeats, in the order found.
    std::vector<std::filesystem::path> disks() const;

  private:
    void addMount(const MountedVolume& mount, int depth);
    void addFile(const std::filesystem::path& file, int depth);
    void addDevice(const std::filesystem::path& device, int depth);

    const MountTable::Locations& locations_;
    const std::vector<MountedVolume>& mounts_;
    std::vector<std::filesystem::path> devices_;
};

// Whether `disks` and `others` have a disk in common.
bool shareADisk(const std::vector<std::filesystem::path>& disks,
                const std::vector<std::filesystem::path>& others);

}  // namespace corvane::volumes
