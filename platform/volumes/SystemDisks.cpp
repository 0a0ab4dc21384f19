#include "platform/volumes/SystemDisks.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>

#include "platform/volumes/BlockDevices.h"

namespace corvane::volumes {

namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 4> kSystemMountPoints = {"/", "/boot", "/boot/efi", "/home"};

struct Protected {
    std::set<fs::path> mountPoints{kSystemMountPoints.begin(), kSystemMountPoints.end()};
    std::vector<fs::path> devices;
    std::vector<fs::path> files;
};

// `path` lies at or below `folder`, component by component.
bool isWithin(const fs::path& path, const fs::path& folder) {
    return std::mismatch(folder.begin(), folder.end(), path.begin(), path.end()).first ==
           folder.end();
}

// The mount that holds `path`: the deepest mount point above it, the last mounted of a stack.
const MountedVolume* mountHolding(const std::vector<MountedVolume>& mounts, const fs::path& path) {
    const MountedVolume* holder = nullptr;
    std::size_t depth = 0;
    for (const auto& mount : mounts) {
        const auto components = static_cast<std::size_t>(
            std::distance(mount.mountPoint.begin(), mount.mountPoint.end()));
        if (isWithin(path, mount.mountPoint) && (holder == nullptr || components >= depth)) {
            holder = &mount;
            depth = components;
        }
    }
    return holder;
}

void addDevice(const fs::path& sysfsRoot, const std::string& source, Protected& found) {
    if (auto device = blockDeviceOfSource(sysfsRoot, source)) {
        found.devices.push_back(std::move(*device));
    }
}

// "SPEC MOUNTPOINT TYPE ...", "#" comments; swap entries name no mount point.
void readFstab(const MountTable::Locations& locations, Protected& found) {
    std::ifstream fstab(locations.fstab);
    std::string line;
    while (std::getline(fstab, line)) {
        std::istringstream fields(line);
        std::string spec, mountPoint, type;
        if (!(fields >> spec >> mountPoint >> type) || spec.starts_with('#')) {
            continue;
        }
        addDevice(locations.sysfsRoot, decodeMountTableText(spec), found);
        if (type != "swap" && mountPoint.starts_with('/')) {
            found.mountPoints.insert(fs::path(decodeMountTableText(mountPoint)));
        }
    }
}

// "Filename Type Size Used Priority" after a heading line.
void readSwaps(const MountTable::Locations& locations, Protected& found) {
    std::ifstream swaps(locations.swaps);
    std::string line;
    std::getline(swaps, line);
    while (std::getline(swaps, line)) {
        std::istringstream fields(line);
        std::string name, type;
        if (!(fields >> name >> type)) {
            continue;
        }
        const std::string decoded = decodeMountTableText(name);
        if (type == "file") {
            found.files.emplace_back(decoded);
        } else {
            addDevice(locations.sysfsRoot, decoded, found);
        }
    }
}

}  // namespace

std::vector<fs::path> systemDisks(const MountTable::Locations& locations,
                                  const std::vector<MountedVolume>& mounts) {
    Protected found;
    readFstab(locations, found);
    readSwaps(locations, found);
    for (const auto& mount : mounts) {
        if (found.mountPoints.contains(mount.mountPoint)) {
            if (auto device = mountedDevice(locations.sysfsRoot, mount)) {
                found.devices.push_back(std::move(*device));
            }
        }
    }
    for (const auto& file : found.files) {
        if (const MountedVolume* holder = mountHolding(mounts, file)) {
            if (auto device = mountedDevice(locations.sysfsRoot, *holder)) {
                found.devices.push_back(std::move(*device));
            }
        }
    }
    std::vector<fs::path> disks;
    for (const auto& device : found.devices) {
        for (auto& disk : disksBehind(locations.sysfsRoot, device)) {
            if (std::find(disks.begin(), disks.end(), disk) == disks.end()) {
                disks.push_back(std::move(disk));
            }
        }
    }
    return disks;
}

bool holdsSystemDisk(const std::vector<fs::path>& disks, const std::vector<fs::path>& system) {
    return std::any_of(disks.begin(), disks.end(), [&](const fs::path& disk) {
        return std::find(system.begin(), system.end(), disk) != system.end();
    });
}

}  // namespace corvane::volumes
