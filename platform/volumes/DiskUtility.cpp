#include "platform/volumes/DiskUtility.h"

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/defaults/PlistFile.h"
#include "platform/paths/Paths.h"
#include "platform/volumes/BlockDevices.h"
#include "platform/volumes/MountHolders.h"
#include "platform/volumes/SystemDisks.h"
#include "platform/volumes/UnderlyingDisks.h"
#include "platform/volumes/VolumeLimits.h"

namespace corvane::volumes {

namespace {

constexpr std::string_view kErrorDomain = "DiskUtility";

std::string deviceNode(const std::filesystem::path& device) {
    return paths::resolve("/dev/" + device.filename().string()).string();
}

// A volume with any of its disks on USB is a USB volume; otherwise the first disk's bus decides.
std::string busProtocolOfDisks(const std::vector<std::filesystem::path>& disks) {
    std::string found;
    for (const auto& disk : disks) {
        const std::string bus = busProtocolOf(disk);
        if (bus == "USB") {
            return bus;
        }
        if (found.empty()) {
            found = bus;
        }
    }
    return found;
}

// What a tool said, on one line and cut to kMaxCauseBytes.
std::string oneLine(const std::string& output) {
    std::string line;
    for (const char c : output) {
        const bool blank = c == '\n' || c == '\r' || c == '\t' || c == ' ';
        if (!blank) {
            line += c;
        } else if (!line.empty() && line.back() != ' ') {
            line += ' ';
        }
    }
    if (!line.empty() && line.back() == ' ') {
        line.pop_back();
    }
    if (line.size() > kMaxCauseBytes) {
        line.resize(kMaxCauseBytes);
    }
    return line;
}

std::string heldByText(const std::vector<std::string>& holders) {
    std::string text;
    for (const auto& holder : holders) {
        text += (text.empty() ? "held by " : ", ") + holder;
    }
    return text;
}

std::string joined(const std::string& cause, const std::string& holders) {
    return holders.empty() ? cause : cause + "; " + holders;
}

}  // namespace

UdisksDiskUtility::UdisksDiskUtility(std::shared_ptr<process::ProcessRunner> runner,
                                     Clock::Duration toolTimeout, MountTable::Locations locations)
    : runner_(std::move(runner)),
      toolTimeout_(toolTimeout),
      table_(locations),
      locations_(std::move(locations)) {}

bool UdisksDiskUtility::onSystemDisk(const std::filesystem::path& device,
                                     const std::vector<MountedVolume>& mounts) const {
    return holdsSystemDisk(disksBehind(locations_.sysfsRoot, device),
                           systemDisks(locations_, mounts));
}

Result<std::string> UdisksDiskUtility::infoPlist(const MountedVolume& volume) const {
    const std::string address = volume.url.absoluteString();
    const auto mounts = table_.mountedVolumes();
    const bool mounted =
        mounts && std::any_of(mounts->begin(), mounts->end(), [&](const MountedVolume& each) {
            return each.mountPoint == volume.mountPoint &&
                   each.deviceNumber == volume.deviceNumber && each.source == volume.source;
        });
    if (!mounted) {
        return Error{std::string(kErrorDomain), 1, "Could not find disk: " + address};
    }
    PlistValue::Dictionary description;
    if (const auto device = mountedDevice(locations_.sysfsRoot, volume)) {
        const auto disks = disksBehind(locations_.sysfsRoot, *device);
        const std::string bus = busProtocolOfDisks(disks);
        if (!bus.empty()) {
            description["BusProtocol"] = PlistValue(bus);
        }
        // A drive on USB can always be powered off, removable medium or not; one that the
        // system stands on never.
        const bool carriedAway = volume.removable.value_or(false) || bus == "USB";
        const auto system = systemDisks(locations_, *mounts);
        description["Ejectable"] = PlistValue(carriedAway && !holdsSystemDisk(disks, system));
        if (const auto entry = carriedAway ? shieldingFstabEntry(disks, system) : std::nullopt) {
            description["FstabEntry"] = PlistValue(*entry);
        }
        description["DeviceNode"] = PlistValue(deviceNode(*device));
    }
    return toXmlPlist(PlistValue(std::move(description)));
}

std::optional<std::filesystem::path> UdisksDiskUtility::deviceMountedAt(
    const std::vector<MountedVolume>& mounts, const std::filesystem::path& mountPoint,
    const std::string& node) const {
    for (const auto& volume : mounts) {
        const auto device = volume.mountPoint == mountPoint
                                ? mountedDevice(locations_.sysfsRoot, volume)
                                : std::nullopt;
        if (device && deviceNode(*device) == node) {
            return device;
        }
    }
    return std::nullopt;
}

std::optional<std::string> UdisksDiskUtility::whatKeepsItsDriveOn(
    const std::filesystem::path& device, const std::filesystem::path& mountPoint,
    const std::vector<MountedVolume>& mounts) const {
    // A mapping (dm-crypt, LVM) held by a lazily unmounted file system stays open and keeps its
    // drive on; so would anything else read from the drive, and cutting the drive off under it
    // would lose what it has not written.
    if (lowestDevices(locations_.sysfsRoot, device) != std::vector{device}) {
        return "on a mapping that would stay open";
    }
    const auto disks = disksBehind(locations_.sysfsRoot, device);
    for (const auto& other : mounts) {
        if (other.mountPoint == mountPoint) {
            continue;
        }
        UnderlyingDisks underOther(locations_, mounts);
        underOther.addMount(other);
        if (shareADisk(underOther.disks(), disks)) {
            return "the mount at " + other.mountPoint.string() + " stands on its drive";
        }
    }
    for (const auto& loop : loopDevices(locations_.sysfsRoot)) {
        UnderlyingDisks underLoop(locations_, mounts);
        underLoop.addDevice(loop);
        if (shareADisk(underLoop.disks(), disks)) {
            return loop.filename().string() + " reads a file on its drive";
        }
    }
    return std::nullopt;
}

Unmounting UdisksDiskUtility::unmount(const std::filesystem::path& mountPoint,
                                      const std::string& node) const {
    const auto mounts = table_.mountedVolumes();
    const auto device = mounts ? deviceMountedAt(*mounts, mountPoint, node) : std::nullopt;
    if (!device) {
        return {Unmounting::Outcome::failed, "not mounted there"};
    }
    if (onSystemDisk(*device, *mounts)) {
        return {Unmounting::Outcome::failed, "on a disk of the system"};
    }
    const auto failure = runUdisksctl("unmount", node);
    if (!failure) {
        return {Unmounting::Outcome::unmounted, ""};
    }
    const auto holders = processesHolding(locations_.procRoot, mountPoint);
    if (holders.empty()) {
        return {Unmounting::Outcome::failed, *failure};
    }
    if (const auto keeper = whatKeepsItsDriveOn(*device, mountPoint, *mounts)) {
        return {Unmounting::Outcome::failed, joined(*keeper, heldByText(holders))};
    }
    return {Unmounting::Outcome::held, heldByText(holders)};
}

std::optional<std::string> UdisksDiskUtility::eject(
    const std::string& node, const std::optional<std::filesystem::path>& heldMountPoint) const {
    const std::string name = std::filesystem::path(node).filename().string();
    const auto device = blockDeviceOfSource(locations_.sysfsRoot, "/dev/" + name);
    if (!device) {
        return std::nullopt;
    }
    const auto mounts = table_.mountedVolumes();
    if (deviceNode(*device) != node || !mounts) {
        return "unknown device";
    }
    if (onSystemDisk(*device, *mounts)) {
        return "on a disk of the system";
    }
    // The holders may have let go meanwhile; those still there lose the stick with its power-off.
    const bool stillHeld = heldMountPoint && deviceMountedAt(*mounts, *heldMountPoint, node) &&
                           runUdisksctl("unmount", node).has_value();
    std::string holders;
    if (stillHeld) {
        holders = heldByText(processesHolding(locations_.procRoot, *heldMountPoint));
        if (const auto keeper = whatKeepsItsDriveOn(*device, *heldMountPoint, *mounts)) {
            return joined(*keeper, holders);
        }
        if (const auto failure = runUdisksctl("unmount", node, true)) {
            return joined(*failure, holders);
        }
    }
    // Found before the mappings close: their devices then leave sysfs.
    const auto drives = lowestDevices(locations_.sysfsRoot, *device);
    for (const auto& mapping : cryptMappingsUnder(locations_.sysfsRoot, *device)) {
        for (const auto& encrypted : devicesBelow(mapping)) {
            if (const auto failure = runUdisksctl("lock", deviceNode(encrypted))) {
                return joined("lock of " + deviceNode(encrypted) + ": " + *failure, holders);
            }
        }
    }
    for (const auto& drive : drives) {
        if (const auto failure = runUdisksctl("power-off", deviceNode(drive))) {
            return joined("power-off of " + deviceNode(drive) + ": " + *failure, holders);
        }
    }
    return std::nullopt;
}

std::optional<std::string> UdisksDiskUtility::runUdisksctl(const std::string& action,
                                                           const std::string& deviceNode,
                                                           bool lazily) const {
    process::RunRequest request;
    request.arguments = {"udisksctl", action, "--block-device", deviceNode,
                         "--no-user-interaction"};
    if (lazily) {
        request.arguments.push_back("--force");
    }
    request.resolution = process::Resolution::likeEnv;
    request.timeout = toolTimeout_;
    const auto result = runner_->run(request);
    if (!result) {
        return result.error().description;
    }
    if (result->timedOut) {
        return "udisksctl " + action + " timed out";
    }
    if (result->termination.bySignal || result->termination.status != 0) {
        const std::string said = oneLine(result->output);
        return said.empty() ? "udisksctl " + action + " failed" : said;
    }
    return std::nullopt;
}

}  // namespace corvane::volumes
