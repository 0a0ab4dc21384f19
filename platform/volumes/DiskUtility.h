#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "platform/base/Result.h"
#include "platform/dispatch/Clock.h"
#include "platform/process/ProcessRunner.h"
#include "platform/volumes/MountTable.h"

// What USB blocking asks the disk utility, answered on Linux: the description of a mounted
// volume's disk, read from the mount table and sysfs, and the forced unmount and the detaching
// of a device, done by udisks ("udisksctl", found on PATH). A volume on one of the disks the
// system stands on (systemDisks()) is never described as ejectable, unmounted or detached.
namespace corvane::volumes {

class DiskUtility {
  public:
    virtual ~DiskUtility() = default;
    // The mount `volume` (an entry of the mount table, so that each of several mounts stacked on
    // one point is described by its own device) described as an XML property list with
    // "BusProtocol" (a text, when the bus is known), "Ejectable" (a boolean) and "DeviceNode" (a
    // text); an error when the table no longer holds that mount or cannot be read.
    virtual Result<std::string> infoPlist(const MountedVolume& volume) const = 0;
    // Force-unmounts the device `deviceNode` mounted at `mountPoint`; false when the table holds
    // no such mount, the device lies on a disk of the system, or it stays mounted.
    virtual bool unmountForce(const std::filesystem::path& mountPoint,
                              const std::string& deviceNode) const = 0;
    // Detaches the disks behind `deviceNode`: closes the dm-crypt mappings on them, then powers
    // each drive off; false when the device is unknown or on a disk of the system, or a step
    // failed.
    virtual bool eject(const std::string& deviceNode) const = 0;
};

// Reads the mount table afresh on every call and runs udisksctl through `runner`, each run
// bounded by `toolTimeout`; thread-safe as far as the runner is. Device nodes are those of the
// root folder's "/dev", so a throw-away root never names the machine's own disks.
class UdisksDiskUtility : public DiskUtility {
  public:
    UdisksDiskUtility(std::shared_ptr<process::ProcessRunner> runner, Clock::Duration toolTimeout,
                      MountTable::Locations locations = {});

    Result<std::string> infoPlist(const MountedVolume& volume) const override;
    bool unmountForce(const std::filesystem::path& mountPoint,
                      const std::string& deviceNode) const override;
    bool eject(const std::string& deviceNode) const override;

  private:
    bool runUdisksctl(const std::string& action, const std::string& deviceNode) const;
    // Whether any disk behind `device` is one the system stands on, as the mount table `mounts`
    // read at the moment of the act shows it.
    bool onSystemDisk(const std::filesystem::path& device,
                      const std::vector<MountedVolume>& mounts) const;

    std::shared_ptr<process::ProcessRunner> runner_;
    Clock::Duration toolTimeout_;
    MountTable table_;
    MountTable::Locations locations_;
};

// The bus a block device hangs on, from its sysfs folder's path: "USB", "SATA", "PCI-Express",
// "Secure Digital" or "Virtual"; "" when none of those (a loop or mapped device).
std::string busProtocolOf(const std::filesystem::path& deviceFolder);

}  // namespace corvane::volumes
