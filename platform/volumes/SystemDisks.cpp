#include "platform/volumes/SystemDisks.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "platform/volumes/BlockDevices.h"
#include "platform/volumes/DeviceNames.h"
#include "platform/volumes/VolumeLimits.h"

namespace corvane::volumes {

namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 4> kSystemMountPoints = {"/", "/boot", "/boot/efi", "/home"};
// An fstab entry with this option is not mounted at boot; one with any of the others is mounted
// by users at will. Neither is something the running system needs.
constexpr std::string_view kNotAtBoot = "noauto";
constexpr std::array<std::string_view, 4> kUserMountable = {"user", "users", "owner", "group"};
constexpr std::string_view kOverlayType = "overlay";
// The overlay options that name a layer's folder: one folder each, except "lowerdir=", which
// lists them separated by ':' ("\:" within a name).
constexpr std::string_view kLowerDirs = "lowerdir=";
constexpr std::array<std::string_view, 3> kOneLayer = {"lowerdir+=", "upperdir=", "datadir+="};

// The mount that holds `path`: the deepest mount point above it, the last mounted of a stack.
const MountedVolume* mountHolding(const std::vector<MountedVolume>& mounts, const fs::path& path) {
    const MountedVolume* holder = nullptr;
    std::size_t depth = 0;
    for (const auto& mount : mounts) {
        const auto components = static_cast<std::size_t>(
            std::distance(mount.mountPoint.begin(), mount.mountPoint.end()));
        if (liesWithin(path, mount.mountPoint) && (holder == nullptr || components >= depth)) {
            holder = &mount;
            depth = components;
        }
    }
    return holder;
}

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (separator == ':' && text[i] == '\\' && i + 1 < text.size()) {
            part += text[++i];
        } else if (text[i] == separator) {
            parts.push_back(std::move(part));
            part.clear();
        } else {
            part += text[i];
        }
    }
    parts.push_back(std::move(part));
    return parts;
}

// The folders an overlay is made of, from its super block's options.
std::vector<fs::path> overlayLayers(const std::string& superOptions) {
    std::vector<fs::path> layers;
    for (const auto& option : split(superOptions, ',')) {
        const std::string decoded = decodeMountTableText(option);
        if (decoded.starts_with(kLowerDirs)) {
            for (auto& folder : split(decoded.substr(kLowerDirs.size()), ':')) {
                layers.emplace_back(std::move(folder));
            }
        }
        for (const auto prefix : kOneLayer) {
            if (decoded.starts_with(prefix)) {
                layers.emplace_back(decoded.substr(prefix.size()));
            }
        }
    }
    std::erase_if(layers, [](const fs::path& folder) { return !folder.is_absolute(); });
    return layers;
}

bool isUserMountable(const std::vector<std::string>& options) {
    return std::any_of(options.begin(), options.end(), [](const std::string& option) {
        return std::find(kUserMountable.begin(), kUserMountable.end(), option) !=
               kUserMountable.end();
    });
}

// Gathers the block devices the system stands on, following each down to what it is read from:
// a loop device to the mount holding its file, an overlay to the mounts holding its layers.
class SystemDeviceFinder {
  public:
    SystemDeviceFinder(const MountTable::Locations& locations,
                       const std::vector<MountedVolume>& mounts)
        : locations_(locations), mounts_(mounts) {}

    void addMountsAt(const fs::path& point) {
        for (const auto& mount : mounts_) {
            if (mount.mountPoint == point) {
                addMount(mount, 0);
            }
        }
    }

    void addFile(const fs::path& file, int depth) {
        if (const MountedVolume* holder = mountHolding(mounts_, file)) {
            addMount(*holder, depth + 1);
        }
    }

    void addDevice(const fs::path& device, int depth) {
        if (depth > kMaxDeviceLayers ||
            std::find(devices_.begin(), devices_.end(), device) != devices_.end()) {
            return;
        }
        devices_.push_back(device);
        for (const auto& disk : disksBehind(locations_.sysfsRoot, device)) {
            if (const auto file = loopBackingFile(disk)) {
                addFile(*file, depth);
            }
        }
    }

    // An fstab entry mounted at boot: the device it names and whatever is mounted where it
    // mounts. One that users mount at will protects nothing on a disk that can be carried away.
    void addFstabEntry(const std::string& name, const std::optional<fs::path>& point,
                       const std::vector<std::string>& options) {
        if (std::find(options.begin(), options.end(), kNotAtBoot) != options.end()) {
            return;
        }
        std::vector<const MountedVolume*> mounted;
        std::vector<fs::path> devices;
        if (auto device = blockDeviceOfName(locations_.devRoot, locations_.sysfsRoot, name)) {
            devices.push_back(std::move(*device));
        }
        for (const auto& mount : mounts_) {
            if (point && mount.mountPoint == *point) {
                mounted.push_back(&mount);
                if (auto device = mountedDevice(locations_.sysfsRoot, mount)) {
                    devices.push_back(std::move(*device));
                }
            }
        }
        if (isUserMountable(options) &&
            std::any_of(devices.begin(), devices.end(),
                        [&](const fs::path& device) { return onDiskCarriedAway(device); })) {
            return;
        }
        for (const auto& device : devices) {
            addDevice(device, 0);
        }
        for (const auto* mount : mounted) {
            addMount(*mount, 0);
        }
    }

    std::vector<fs::path> disks() const {
        std::vector<fs::path> disks;
        for (const auto& device : devices_) {
            for (auto& disk : disksBehind(locations_.sysfsRoot, device)) {
                if (std::find(disks.begin(), disks.end(), disk) == disks.end()) {
                    disks.push_back(std::move(disk));
                }
            }
        }
        return disks;
    }

  private:
    void addMount(const MountedVolume& mount, int depth) {
        if (depth > kMaxDeviceLayers) {
            return;
        }
        if (const auto device = mountedDevice(locations_.sysfsRoot, mount)) {
            addDevice(*device, depth);
            return;
        }
        if (mount.type != kOverlayType) {
            return;
        }
        for (const auto& layer : overlayLayers(mount.superOptions)) {
            const MountedVolume* holder = mountHolding(mounts_, layer);
            if (holder != nullptr && holder != &mount) {
                addMount(*holder, depth + 1);
            }
        }
    }

    bool onDiskCarriedAway(const fs::path& device) const {
        const auto disks = disksBehind(locations_.sysfsRoot, device);
        return std::any_of(disks.begin(), disks.end(), [](const fs::path& disk) {
            return removableFlag(disk).value_or(false) || busProtocolOf(disk) == "USB";
        });
    }

    const MountTable::Locations& locations_;
    const std::vector<MountedVolume>& mounts_;
    std::vector<fs::path> devices_;
};

// "SPEC MOUNTPOINT TYPE OPTIONS ...", "#" comments; swap entries name no mount point.
void readFstab(const MountTable::Locations& locations, SystemDeviceFinder& finder) {
    std::ifstream fstab(locations.fstab);
    std::string line;
    while (std::getline(fstab, line)) {
        std::istringstream fields(line);
        std::string spec, mountPoint, type, options;
        if (!(fields >> spec >> mountPoint >> type) || spec.starts_with('#')) {
            continue;
        }
        fields >> options;
        std::optional<fs::path> point;
        if (type != "swap" && mountPoint.starts_with('/')) {
            point = fs::path(decodeMountTableText(mountPoint));
        }
        finder.addFstabEntry(decodeMountTableText(spec), point, split(options, ','));
    }
}

// "Filename Type Size Used Priority" after a heading line.
void readSwaps(const MountTable::Locations& locations, SystemDeviceFinder& finder) {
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
            finder.addFile(decoded, 0);
        } else if (auto device =
                       blockDeviceOfName(locations.devRoot, locations.sysfsRoot, decoded)) {
            finder.addDevice(*device, 0);
        }
    }
}

}  // namespace

std::vector<fs::path> systemDisks(const MountTable::Locations& locations,
                                  const std::vector<MountedVolume>& mounts) {
    SystemDeviceFinder finder(locations, mounts);
    for (const auto point : kSystemMountPoints) {
        finder.addMountsAt(point);
    }
    readFstab(locations, finder);
    readSwaps(locations, finder);
    return finder.disks();
}

bool holdsSystemDisk(const std::vector<fs::path>& disks, const std::vector<fs::path>& system) {
    return std::any_of(disks.begin(), disks.end(), [&](const fs::path& disk) {
        return std::find(system.begin(), system.end(), disk) != system.end();
    });
}

}  // namespace corvane::volumes
