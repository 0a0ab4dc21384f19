#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// What sysfs tells of the block devices under a mount: the device itself, and the disks it is
// made of, through the layers that hide them (device-mapper for dm-crypt and LVM, md, and the
// member devices of a btrfs file system). Every function reads sysfs afresh and holds no state.
namespace corvane::volumes {

// The sysfs folder of the block device numbered `deviceNumber` ("8:17"), links resolved; none when
// sysfs has no such device.
std::optional<std::filesystem::path> blockDeviceFolder(const std::filesystem::path& sysfsRoot,
                                                       const std::string& deviceNumber);

// The sysfs folder of the block device that a mount's source names: "/dev/NAME" or
// "/dev/mapper/NAME" (a device-mapper name); none for any other source or an unknown device.
std::optional<std::filesystem::path> blockDeviceOfSource(const std::filesystem::path& sysfsRoot,
                                                         const std::string& source);

// The sysfs folder of the block device whose kernel name is `name` ("sdb1", "dm-0"); none when
// sysfs has none.
std::optional<std::filesystem::path> blockDeviceNamed(const std::filesystem::path& sysfsRoot,
                                                      const std::string& name);

// The file a loop device reads from, for the sysfs folder of a loop disk; none for any other disk
// or a loop device without a file.
std::optional<std::filesystem::path> loopBackingFile(const std::filesystem::path& disk);

// The lowest block devices under `device`: down its "slaves" (and theirs), and across the other
// devices of the btrfs file system it belongs to; a device with none below it is its own. At most
// one per disk, in the order found.
std::vector<std::filesystem::path> lowestDevices(const std::filesystem::path& sysfsRoot,
                                                 const std::filesystem::path& device);

// The whole disks of lowestDevices(): a partition stands for the disk that holds it.
std::vector<std::filesystem::path> disksBehind(const std::filesystem::path& sysfsRoot,
                                               const std::filesystem::path& device);

// The device-mapper devices of dm-crypt at or under `device`, nearest first: each must be closed
// before the disk below it can be powered off.
std::vector<std::filesystem::path> cryptMappingsUnder(const std::filesystem::path& sysfsRoot,
                                                      const std::filesystem::path& device);

// The sysfs folders of the loop devices that read from a file.
std::vector<std::filesystem::path> loopDevices(const std::filesystem::path& sysfsRoot);

// The devices directly below `device` ("slaves"); none for a partition or a disk.
std::vector<std::filesystem::path> devicesBelow(const std::filesystem::path& device);

// The bus a block device hangs on, from its sysfs folder's path: "USB", "SATA", "PCI-Express",
// "Secure Digital" or "Virtual"; "" when none of those (a loop or mapped device).
std::string busProtocolOf(const std::filesystem::path& deviceFolder);

// A disk's "removable" flag; none when sysfs has none for it (a partition, a mapped device).
std::optional<bool> removableFlag(const std::filesystem::path& disk);

}  // namespace corvane::volumes
