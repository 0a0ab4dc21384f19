#pragma once

#include <map>
#include <memory>
#include <string>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/url/Url.h"
#include "platform/volumes/DiskUtility.h"
#include "platform/volumes/MountTable.h"

// USB blocking: takes every mounted USB storage volume away from the user by unmounting it and, a
// little later, detaching its device, through the disk utility (on Linux the mount table, sysfs
// and udisks, run as the agent's own user). A volume that processes hold is not cut off on its
// own: it is unmounted lazily together with its drive's power-off, and a failure names its
// holders; "Successfully detached" is logged only once the stick is gone. The disk utility never
// calls a volume on a disk the system stands on ejectable, whatever its bus, so a machine that
// boots from USB keeps its disk. Callers decide when ("BlockUSBEnabled" is "true") and create one
// handler per scan; nothing survives from one scan to the next.
//
// Trust: volume addresses, mount points and device nodes come from the mount table and sysfs;
// they only ever travel as single arguments of an argument vector, never through a shell.
//
// Thread-safety: a handler is used by one thread; any number of handlers may scan at once, as
// they share only the environment's thread-safe parts. Nothing survives a crash: a volume
// unmounted whose eject had not run yet stays unmounted until the next scan.
namespace corvane::inventory {

// What every scan needs; the clock, the pool and what the pointers hold must outlive the ejects
// scheduled through it.
struct USBBlockEnvironment {
    std::shared_ptr<const volumes::VolumeSource> volumes;
    std::shared_ptr<const volumes::DiskUtility> disks;
    Clock* clock = &Clock::system();
    // Runs the delayed ejects, and the scans asked for on the main loop.
    DispatchQueue* pool = &DispatchQueue::global();

    // The mount table and sysfs under the root folder, udisks run as real children timed by
    // `clock`, and the global pool.
    static USBBlockEnvironment system(Clock& clock);
};

// "Ejectable" ("Yes" or "No"), "BusProtocol", "DeviceNode" and "FstabEntry" (the entry that alone
// keeps a USB volume as the system's, logged), each only when the disk utility's property list
// gave it with the expected type.
using DiskDescription = std::map<std::string, std::string>;

class USBBlockHandler {
  public:
    explicit USBBlockHandler(USBBlockEnvironment environment);

    // Scans all mounted volumes and force-unmounts the USB ones; their ejects follow
    // kEjectDelay later on the pool. Returns after the last volume has been handled, except on
    // the main loop, which it must not hold: there the scan runs on the pool and this returns at
    // once.
    void ejectAllUSBsAtLaunch();
    // Blocks while the unmount of `deviceNode` at the volume's path runs; when it is unmounted, or
    // held but able to go with its drive, schedules the eject of `deviceNode`.
    void ejectAndRemoveForcefully(const Url& volumeURL, const std::string& deviceNode);
    // Decides for one volume and calls ejectAndRemoveForcefully for a USB one.
    void ejectIfUSBVolume(const volumes::MountedVolume& volume);
    // The disk utility's property list for `volume` (its own entry of the table: mounts stacked on
    // one address are told apart); "" when it has none or it is not UTF-8.
    std::string diskutilInfo(const volumes::MountedVolume& volume);
    static DiskDescription parseDiskInfo(const std::string& text);

  private:
    void scanMountedVolumes();

    USBBlockEnvironment environment_;
};

}  // namespace corvane::inventory
