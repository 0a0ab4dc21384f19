#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/base/Result.h"
#include "platform/dispatch/Clock.h"
#include "platform/process/ProcessRunner.h"
#include "platform/volumes/MountTable.h"

// What USB blocking asks the disk utility, answered on Linux: the description of a mounted
// volume's disk, read from the mount table and sysfs, and the unmount and the detaching of a
// device, done by udisks ("udisksctl", found on PATH). A volume on one of the disks the system
// stands on (systemDisks()) is never described as ejectable, unmounted or detached. Only block
// devices the kernel reports for a mount are acted on, never a device that a mount's source text
// names.
namespace corvane::volumes {

// What an unmount came to.
struct Unmounting {
    enum class Outcome {
        unmounted,
        // Still mounted and held by processes, on a drive that can go as a whole: the mount may
        // be detached lazily together with the drive's power-off (DiskUtility::eject).
        held,
        failed,
    };
    Outcome outcome = Outcome::failed;
    // Why it failed, the processes holding the mount named ("held by NAME (PID), ...") where
    // any were found, after what keeps a held mount's drive on ("loop0 reads a file on its
    // drive"); empty otherwise.
    std::string cause;
};

class DiskUtility {
  public:
    virtual ~DiskUtility() = default;
    // The mount `volume` (an entry of the mount table, so that each of several mounts stacked on
    // one point is described by its own device) described as an XML property list with
    // "BusProtocol" (a text, when the bus is known), "Ejectable" (a boolean), "DeviceNode" (a
    // text) and, for a removable or USB one that only an unmounted fstab entry's device name
    // makes a system disk, "FstabEntry" (that entry's device name and mount point); an error when
    // the table no longer holds that mount or cannot be read.
    virtual Result<std::string> infoPlist(const MountedVolume& volume) const = 0;
    // Unmounts the device `deviceNode` mounted at `mountPoint`, without force: nothing that a
    // process holds is cut off. Fails when the table holds no such mount, the device lies on a
    // disk of the system, or it stays mounted; "held" when processes keep it, it lies on the drive
    // without a mapping (which it would keep open) and nothing else stands on the drive: no other
    // mount, no loop device reading a file on it, no overlay with a layer on it.
    virtual Unmounting unmount(const std::filesystem::path& mountPoint,
                               const std::string& deviceNode) const = 0;
    // Detaches the disks behind `deviceNode`: closes the dm-crypt mappings on them, then powers
    // each drive off. With `heldMountPoint` (an unmount answered "held") the mount there is
    // unmounted once more, and when still held, lazily just before the lock and power-off: its
    // holders lose the stick with the power-off; when something else has come to stand on the
    // drive meanwhile, nothing is done. None when the drive is gone (a device no longer in sysfs
    // is gone already); else the cause, the holders named: the device is unknown or on a disk of
    // the system, something stands on the drive, or a step failed.
    virtual std::optional<std::string> eject(
        const std::string& deviceNode,
        const std::optional<std::filesystem::path>& heldMountPoint) const = 0;
};

// Reads the mount table afresh on every call and runs udisksctl through `runner`, each run
// bounded by `toolTimeout`; thread-safe as far as the runner is. Device nodes are those of the
// root folder's "/dev", so a throw-away root never names the machine's own disks.
class UdisksDiskUtility : public DiskUtility {
  public:
    UdisksDiskUtility(std::shared_ptr<process::ProcessRunner> runner, Clock::Duration toolTimeout,
                      MountTable::Locations locations = {});

    Result<std::string> infoPlist(const MountedVolume& volume) const override;
    Unmounting unmount(const std::filesystem::path& mountPoint,
                       const std::string& deviceNode) const override;
    std::optional<std::string> eject(
        const std::string& deviceNode,
        const std::optional<std::filesystem::path>& heldMountPoint) const override;

  private:
    // None when udisksctl did `action` ("unmount", "lock", "power-off"); else what it said.
    std::optional<std::string> runUdisksctl(const std::string& action,
                                            const std::string& deviceNode,
                                            bool lazily = false) const;
    // The device mounted at `mountPoint` whose node is `deviceNode`, in `mounts`.
    std::optional<std::filesystem::path> deviceMountedAt(const std::vector<MountedVolume>& mounts,
                                                         const std::filesystem::path& mountPoint,
                                                         const std::string& deviceNode) const;
    // Why the mount at `mountPoint` of `device` may not be detached lazily with its drive: a
    // mapping under it, another mount, a loop device or an overlay layer on its drive; none when
    // it may.
    std::optional<std::string> whatKeepsItsDriveOn(const std::filesystem::path& device,
                                                   const std::filesystem::path& mountPoint,
                                                   const std::vector<MountedVolume>& mounts) const;
    // Whether any disk behind `device` is one the system stands on, as the mount table `mounts`
    // read at the moment of the act shows it.
    bool onSystemDisk(const std::filesystem::path& device,
                      const std::vector<MountedVolume>& mounts) const;

    std::shared_ptr<process::ProcessRunner> runner_;
    Clock::Duration toolTimeout_;
    MountTable table_;
    MountTable::Locations locations_;
};

}  // namespace corvane::volumes
