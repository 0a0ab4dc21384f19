#include "platform/volumes/DiskUtility.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/defaults/PlistFile.h"
#include "platform/paths/Paths.h"
#include "platform/volumes/BlockDevices.h"
#include "platform/volumes/SystemDisks.h"

namespace corvane::volumes {

namespace {

constexpr std::string_view kErrorDomain = "DiskUtility";

// Bus names by the sysfs folder that starts a device's path on that bus; a component is taken
// when it starts with the prefix followed by a digit (the bus or host number).
struct BusFolder {
    std::string_view prefix;
    std::string_view bus;
};
constexpr std::array kBusFolders = {
    BusFolder{"usb", "USB"},          BusFolder{"ata", "SATA"},
    BusFolder{"nvme", "PCI-Express"}, BusFolder{"mmc", "Secure Digital"},
    BusFolder{"virtio", "Virtual"},
};

bool startsWithBusFolder(const std::string& component, std::string_view prefix) {
    return component.size() > prefix.size() && component.starts_with(prefix) &&
           component[prefix.size()] >= '0' && component[prefix.size()] <= '9';
}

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

}  // namespace

std::string busProtocolOf(const std::filesystem::path& deviceFolder) {
    const std::vector<std::filesystem::path> components(deviceFolder.begin(), deviceFolder.end());
    // The bus nearest the device decides: a USB bridge behind a PCI controller is USB.
    for (auto component = components.rbegin(); component != components.rend(); ++component) {
        for (const auto& folder : kBusFolders) {
            if (startsWithBusFolder(component->string(), folder.prefix)) {
                return std::string(folder.bus);
            }
        }
    }
    return "";
}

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
        description["Ejectable"] =
            PlistValue((volume.removable.value_or(false) || bus == "USB") &&
                       !holdsSystemDisk(disks, systemDisks(locations_, *mounts)));
        description["DeviceNode"] = PlistValue(deviceNode(*device));
    }
    return toXmlPlist(PlistValue(std::move(description)));
}

bool UdisksDiskUtility::unmountForce(const std::filesystem::path& mountPoint,
                                     const std::string& node) const {
    const auto mounts = table_.mountedVolumes();
    if (!mounts) {
        return false;
    }
    for (const auto& volume : *mounts) {
        const auto device = volume.mountPoint == mountPoint
                                ? mountedDevice(locations_.sysfsRoot, volume)
                                : std::nullopt;
        if (device && deviceNode(*device) == node) {
            return !onSystemDisk(*device, *mounts) && runUdisksctl("unmount", node);
        }
    }
    return false;
}

bool UdisksDiskUtility::eject(const std::string& node) const {
    const std::string name = std::filesystem::path(node).filename().string();
    const auto device = blockDeviceOfSource(locations_.sysfsRoot, "/dev/" + name);
    const auto mounts = table_.mountedVolumes();
    if (!device || deviceNode(*device) != node || !mounts || onSystemDisk(*device, *mounts)) {
        return false;
    }
    // Found before the mappings close: their devices then leave sysfs.
    const auto drives = lowestDevices(locations_.sysfsRoot, *device);
    for (const auto& mapping : cryptMappingsUnder(locations_.sysfsRoot, *device)) {
        for (const auto& encrypted : devicesBelow(mapping)) {
            if (!runUdisksctl("lock", deviceNode(encrypted))) {
                return false;
            }
        }
    }
    bool detached = !drives.empty();
    for (const auto& drive : drives) {
        detached = runUdisksctl("power-off", deviceNode(drive)) && detached;
    }
    return detached;
}

bool UdisksDiskUtility::runUdisksctl(const std::string& action,
                                     const std::string& deviceNode) const {
    process::RunRequest request;
    request.arguments = {"udisksctl", action, "--block-device", deviceNode,
                         "--no-user-interaction"};
    if (action == "unmount") {
        request.arguments.push_back("--force");
    }
    request.resolution = process::Resolution::likeEnv;
    request.timeout = toolTimeout_;
    const auto result = runner_->run(request);
    return result && !result->timedOut && !result->termination.bySignal &&
           result->termination.status == 0;
}

}  // namespace corvane::volumes
