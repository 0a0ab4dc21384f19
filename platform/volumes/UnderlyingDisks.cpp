#include "platform/volumes/UnderlyingDisks.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "platform/volumes/BlockDevices.h"
#include "platform/volumes/VolumeLimits.h"

namespace corvane::volumes {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kOverlayType = "overlay";
// The overlay options that name a layer's folder: one folder each, except "lowerdir=", which
// lists them separated by ':' ("\:" within a name).
constexpr std::string_view kLowerDirs = "lowerdir=";
constexpr std::array<std::string_view, 3> kOneLayer = {"lowerdir+=", "upperdir=", "datadir+="};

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

}  // namespace

void UnderlyingDisks::addMountsAt(const fs::path& point) {
    for (const auto& mount : mounts_) {
        if (mount.mountPoint == point) {
            addMount(mount, 0);
        }
    }
}

void UnderlyingDisks::addFile(const fs::path& file, int depth) {
    if (const MountedVolume* holder = mountHolding(mounts_, file)) {
        addMount(*holder, depth + 1);
    }
}

void UnderlyingDisks::addDevice(const fs::path& device, int depth) {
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

void UnderlyingDisks::addMount(const MountedVolume& mount, int depth) {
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

std::vector<fs::path> UnderlyingDisks::disks() const {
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

bool shareADisk(const std::vector<fs::path>& disks, const std::vector<fs::path>& others) {
    return std::any_of(disks.begin(), disks.end(), [&](const fs::path& disk) {
        return std::find(others.begin(), others.end(), disk) != others.end();
    });
}

}  // namespace corvane::volumes
