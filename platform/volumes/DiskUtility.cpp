#include "platform/volumes/DiskUtility.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/defaults/PlistFile.h"
#include "platform/paths/Paths.h"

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

std::optional<MountedVolume> findVolume(const MountTable& table, auto matches) {
    const auto volumes = table.mountedVolumes();
    if (!volumes) {
        return std::nullopt;
    }
    const auto found = std::find_if(volumes->begin(), volumes->end(), matches);
    if (found == volumes->end()) {
        return std::nullopt;
    }
    return *found;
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
      sysfsRoot_(locations.sysfsRoot) {}

Result<std::string> UdisksDiskUtility::infoPlist(const std::string& address) const {
    const auto volume = findVolume(
        table_, [&](const MountedVolume& each) { return each.url.absoluteString() == address; });
    if (!volume) {
        return Error{std::string(kErrorDomain), 1, "Could not find disk: " + address};
    }
    PlistValue::Dictionary description;
    if (const auto device = blockDeviceFolder(sysfsRoot_, volume->deviceNumber)) {
        const std::string bus = busProtocolOf(*device);
        if (!bus.empty()) {
            description["BusProtocol"] = PlistValue(bus);
        }
        // A drive on USB can always be powered off, removable medium or not.
        description["Ejectable"] = PlistValue(volume->removable.value_or(false) || bus == "USB");
        description["DeviceNode"] =
            PlistValue(paths::resolve("/dev/" + device->filename().string()).string());
    }
    return toXmlPlist(PlistValue(std::move(description)));
}

bool UdisksDiskUtility::unmountForce(const std::filesystem::path& mountPoint) const {
    const auto volume = findVolume(
        table_, [&](const MountedVolume& each) { return each.mountPoint == mountPoint; });
    if (!volume) {
        return false;
    }
    const auto device = blockDeviceFolder(sysfsRoot_, volume->deviceNumber);
    if (!device) {
        return false;
    }
    return runUdisksctl("unmount", paths::resolve("/dev/" + device->filename().string()).string());
}

bool UdisksDiskUtility::eject(const std::string& deviceNode) const {
    return runUdisksctl("power-off", deviceNode);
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
