#include "platform/volumes/BlockDevices.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <string_view>
#include <system_error>

#include "platform/volumes/VolumeLimits.h"

namespace corvane::volumes {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDevPrefix = "/dev/";
constexpr std::string_view kMapperPrefix = "/dev/mapper/";
// The device-mapper UUID of a dm-crypt mapping starts so.
constexpr std::string_view kCryptUuidPrefix = "CRYPT-";
// What the kernel adds to a loop device's backing file once that file is gone.
constexpr std::string_view kDeletedSuffix = " (deleted)";

std::optional<fs::path> canonicalOf(const fs::path& path) {
    std::error_code error;
    auto resolved = fs::canonical(path, error);
    if (error) {
        return std::nullopt;
    }
    return resolved;
}

std::string firstLine(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

// The targets of the links in `folder`, resolved, in name order.
std::vector<fs::path> linkedFolders(const fs::path& folder) {
    std::vector<fs::path> names;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        names.push_back(it->path());
    }
    std::sort(names.begin(), names.end());
    std::vector<fs::path> resolved;
    for (const auto& name : names) {
        if (auto target = canonicalOf(name)) {
            resolved.push_back(std::move(*target));
        }
    }
    return resolved;
}

// The members of the btrfs file system that `device` belongs to; none when it belongs to none.
std::vector<fs::path> btrfsMembersWith(const fs::path& sysfsRoot, const fs::path& device) {
    std::error_code error;
    for (fs::directory_iterator it(sysfsRoot / "fs/btrfs", error), end; !error && it != end;
         it.increment(error)) {
        auto members = linkedFolders(it->path() / "devices");
        if (std::find(members.begin(), members.end(), device) != members.end()) {
            return members;
        }
    }
    return {};
}

// `device` itself, or the members of its btrfs file system.
std::vector<fs::path> startingDevices(const fs::path& sysfsRoot, const fs::path& device) {
    auto members = btrfsMembersWith(sysfsRoot, device);
    return members.empty() ? std::vector<fs::path>{device} : members;
}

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

fs::path diskOf(const fs::path& device) {
    std::error_code error;
    return fs::exists(device / "partition", error) ? device.parent_path() : device;
}

void collectLowest(const fs::path& device, int depth, std::vector<fs::path>& found,
                   std::vector<fs::path>& disks) {
    if (depth > kMaxDeviceLayers) {
        return;
    }
    const auto below = devicesBelow(device);
    if (below.empty()) {
        const fs::path disk = diskOf(device);
        if (std::find(disks.begin(), disks.end(), disk) == disks.end()) {
            disks.push_back(disk);
            found.push_back(device);
        }
        return;
    }
    for (const auto& next : below) {
        collectLowest(next, depth + 1, found, disks);
    }
}

}  // namespace

std::optional<fs::path> blockDeviceFolder(const fs::path& sysfsRoot,
                                          const std::string& deviceNumber) {
    return canonicalOf(sysfsRoot / "dev" / "block" / deviceNumber);
}

std::optional<fs::path> blockDeviceOfSource(const fs::path& sysfsRoot, const std::string& source) {
    if (!source.starts_with(kDevPrefix)) {
        return std::nullopt;
    }
    const bool mapped = source.starts_with(kMapperPrefix);
    const std::string name = source.substr(mapped ? kMapperPrefix.size() : kDevPrefix.size());
    if (name.empty() || name.find('/') != std::string::npos) {
        return std::nullopt;
    }
    if (!mapped) {
        return blockDeviceNamed(sysfsRoot, name);
    }
    for (const auto& device : linkedFolders(sysfsRoot / "dev" / "block")) {
        if (firstLine(device / "dm" / "name") == name) {
            return device;
        }
    }
    return std::nullopt;
}

std::optional<fs::path> blockDeviceNamed(const fs::path& sysfsRoot, const std::string& name) {
    for (const auto& device : linkedFolders(sysfsRoot / "dev" / "block")) {
        if (device.filename() == name) {
            return device;
        }
    }
    return std::nullopt;
}

std::optional<fs::path> loopBackingFile(const fs::path& disk) {
    std::string file = firstLine(disk / "loop" / "backing_file");
    if (file.ends_with(kDeletedSuffix)) {
        file.resize(file.size() - kDeletedSuffix.size());
    }
    if (!file.starts_with('/')) {
        return std::nullopt;
    }
    return fs::path(file);
}

std::vector<fs::path> loopDevices(const fs::path& sysfsRoot) {
    auto devices = linkedFolders(sysfsRoot / "dev" / "block");
    std::erase_if(devices, [](const fs::path& device) { return !loopBackingFile(device); });
    return devices;
}

std::vector<fs::path> devicesBelow(const fs::path& device) {
    return linkedFolders(device / "slaves");
}

std::vector<fs::path> lowestDevices(const fs::path& sysfsRoot, const fs::path& device) {
    std::vector<fs::path> found;
    std::vector<fs::path> disks;
    for (const auto& start : startingDevices(sysfsRoot, device)) {
        collectLowest(start, 0, found, disks);
    }
    return found;
}

std::vector<fs::path> disksBehind(const fs::path& sysfsRoot, const fs::path& device) {
    auto devices = lowestDevices(sysfsRoot, device);
    std::transform(devices.begin(), devices.end(), devices.begin(), diskOf);
    return devices;
}

std::vector<fs::path> cryptMappingsUnder(const fs::path& sysfsRoot, const fs::path& device) {
    std::vector<fs::path> mappings;
    std::vector<fs::path> layer = startingDevices(sysfsRoot, device);
    for (int depth = 0; depth <= kMaxDeviceLayers && !layer.empty(); ++depth) {
        std::vector<fs::path> next;
        for (const auto& each : layer) {
            if (firstLine(each / "dm" / "uuid").starts_with(kCryptUuidPrefix)) {
                mappings.push_back(each);
            }
            const auto below = devicesBelow(each);
            next.insert(next.end(), below.begin(), below.end());
        }
        layer = std::move(next);
    }
    return mappings;
}

std::string busProtocolOf(const fs::path& deviceFolder) {
    const std::vector<fs::path> components(deviceFolder.begin(), deviceFolder.end());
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

std::optional<bool> removableFlag(const fs::path& disk) {
    std::ifstream file(disk / "removable");
    std::string value;
    if (!file || !std::getline(file, value)) {
        return std::nullopt;
    }
    return value == "1";
}

}  // namespace corvane::volumes
