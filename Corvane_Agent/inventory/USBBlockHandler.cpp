#include "Corvane_Agent/inventory/USBBlockHandler.h"

#include <filesystem>
#include <iostream>
#include <optional>
#include <utility>
#include <vector>

#include "Corvane_Agent/core/Encoding.h"
#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/inventory/InventoryLimits.h"
#include "platform/defaults/PlistFile.h"
#include "platform/paths/Paths.h"

namespace corvane::inventory {

namespace {

std::string listText(const std::vector<volumes::MountedVolume>& volumes) {
    std::string text = "[";
    for (std::size_t i = 0; i < volumes.size(); ++i) {
        text += (i == 0 ? "" : ", ") + volumes[i].url.absoluteString();
    }
    return text + "]";
}

}  // namespace

USBBlockEnvironment USBBlockEnvironment::system(Clock& clock) {
    USBBlockEnvironment environment;
    const auto locations = volumes::MountTable::Locations::underRoot();
    environment.volumes = std::make_shared<volumes::MountTable>(locations);
    environment.disks = std::make_shared<volumes::UdisksDiskUtility>(
        std::make_shared<process::SystemProcessRunner>(clock), kDiskutilTimeout, locations);
    environment.clock = &clock;
    return environment;
}

USBBlockHandler::USBBlockHandler(USBBlockEnvironment environment)
    : environment_(std::move(environment)) {}

void USBBlockHandler::ejectAllUSBsAtLaunch() {
    if (isMainThread()) {
        environment_.pool->async(
            [environment = environment_] { USBBlockHandler(environment).scanMountedVolumes(); });
        return;
    }
    scanMountedVolumes();
}

void USBBlockHandler::scanMountedVolumes() {
    const auto volumes = environment_.volumes->mountedVolumes();
    if (!volumes || volumes->empty()) {
        return;
    }
    LOG_INFO("mountedVolumes on:", listText(*volumes));
    for (const auto& volume : *volumes) {
        ejectIfUSBVolume(volume);
    }
}

void USBBlockHandler::ejectIfUSBVolume(const volumes::MountedVolume& volume) {
    const std::string address = volume.url.absoluteString();
    if (address.find("file:///System/") != std::string::npos) {
        return;
    }
    if (!volume.removable || !volume.ejectable) {
        return;
    }
    const DiskDescription description = parseDiskInfo(diskutilInfo(volume));
    const auto deviceNode = description.find("DeviceNode");
    const auto busProtocol = description.find("BusProtocol");
    const auto ejectable = description.find("Ejectable");
    if (deviceNode == description.end() || busProtocol == description.end() ||
        ejectable == description.end()) {
        return;
    }
    if (busProtocol->second.find("USB") == std::string::npos) {
        return;
    }
    if (ejectable->second == "Yes") {
        ejectAndRemoveForcefully(volume.url, deviceNode->second);
    } else if (const auto entry = description.find("FstabEntry"); entry != description.end()) {
        // A stick may carry the name of a system partition that is not mounted now: the
        // administrator sees which entry kept it.
        LOG_INFO("Left alone: " + volume.url.lastPathComponent() +
                 ": its disk is the system's by the fstab entry " + entry->second);
    }
}

std::string USBBlockHandler::diskutilInfo(const volumes::MountedVolume& volume) {
    auto info = environment_.disks->infoPlist(volume);
    if (!info) {
        std::cout << "Error running diskutil: " << info.error().description << std::endl;
        return "";
    }
    return isValidUtf8(*info) ? std::move(*info) : std::string();
}

DiskDescription USBBlockHandler::parseDiskInfo(const std::string& text) {
    auto parsed = parsePlist(text);
    if (!parsed) {
        std::cout << "Error reading plist: " << parsed.error().description << std::endl;
        return {};
    }
    const auto* dictionary = parsed->getIf<PlistDictionary>();
    if (dictionary == nullptr) {
        return {};
    }
    DiskDescription description;
    const auto copyText = [&](const char* key) {
        const auto entry = dictionary->find(key);
        if (entry != dictionary->end()) {
            if (const auto* value = entry->second.getIf<PlistValue::Text>()) {
                description[key] = *value;
            }
        }
    };
    if (const auto entry = dictionary->find("Ejectable"); entry != dictionary->end()) {
        if (const auto* flag = entry->second.getIf<PlistValue::Boolean>()) {
            description["Ejectable"] = *flag ? "Yes" : "No";
        }
    }
    copyText("BusProtocol");
    copyText("DeviceNode");
    copyText("FstabEntry");
    return description;
}

void USBBlockHandler::ejectAndRemoveForcefully(const Url& volumeURL,
                                               const std::string& deviceNode) {
    const std::string name = volumeURL.lastPathComponent();
    const auto unmounting = environment_.disks->unmount(volumeURL.filePath(), deviceNode);
    if (unmounting.outcome == volumes::Unmounting::Outcome::failed) {
        LOG_INFO("Failed to forcefully unmount: " + name + ": " + unmounting.cause);
        return;
    }
    // A held mount is unmounted only together with the power-off that takes the stick away, so it
    // counts as unmounted only once that has happened.
    std::optional<std::filesystem::path> held;
    if (unmounting.outcome == volumes::Unmounting::Outcome::held) {
        held = volumeURL.filePath();
    }
    environment_.pool->asyncAfter(*environment_.clock, kEjectDelay,
                                  [disks = environment_.disks, name, deviceNode, held] {
                                      if (!held) {
                                          LOG_INFO("Forcefully unmounted: " + name);
                                      }
                                      if (const auto failure = disks->eject(deviceNode, held)) {
                                          LOG_INFO("Failed to detach: " + name + ": " + *failure);
                                          return;
                                      }
                                      if (held) {
                                          LOG_INFO("Forcefully unmounted: " + name);
                                      }
                                      LOG_INFO("Successfully detached: " + name);
                                  });
}

}  // namespace corvane::inventory
