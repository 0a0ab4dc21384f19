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
// of a device, done by udisks ("udisksctl", found on PATH).
namespace corvane::volumes {

class DiskUtility {
  public:
    virtual ~DiskUtility() = default;
    // The volume mounted at the file address `address` described as an XML property list with
    // "BusProtocol" (a text, when the bus is known), "Ejectable" (a boolean) and "DeviceNode" (a
    // text); an error when no mount of the table has that address.
    virtual Result<std::string> infoPlist(const std::string& address) const = 0;
    // Force-unmounts the volume at `mountPoint`; false when it stays mounted or is not a mount of
    // the table.
    virtual bool unmountForce(const std::filesystem::path& mountPoint) const = 0;
    // Detaches the device holding `deviceNode` by powering its drive off; false when that failed.
    virtual bool eject(const std::string& deviceNode) const = 0;
};

// Reads the mount table afresh on every call and runs udisksctl through `runner`, each run
// bounded by `toolTimeout`; thread-safe as far as the runner is. Device nodes are those of the
// root folder's "/dev", so a throw-away root never names the machine's own disks.
class UdisksDiskUtility : public DiskUtility {
  public:
    UdisksDiskUtility(std::shared_ptr<process::ProcessRunner> runner, Clock::Duration toolTimeout,
                      MountTable::Locations locations = {});

    Result<std::string> infoPlist(const std::string& address) const override;
    bool unmountForce(const std::filesystem::path& mountPoint) const override;
    bool eject(const std::string& deviceNode) const override;

  private:
    bool runUdisksctl(const std::string& action, const std::string& deviceNode) const;

    std::shared_ptr<process::ProcessRunner> runner_;
    Clock::Duration toolTimeout_;
    MountTable table_;
    std::filesystem::path sysfsRoot_;
};

// The bus a block device hangs on, from its sysfs folder's path: "USB", "SATA", "PCI-Express",
// "Secure Digital" or "Virtual"; "" when none of those (a loop or mapped device).
std::string busProtocolOf(const std::filesystem::path& deviceFolder);

}  // namespace corvane::volumes
