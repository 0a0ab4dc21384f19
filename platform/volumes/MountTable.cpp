#include "platform/volumes/MountTable.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <sstream>
#include <string_view>

#include "platform/volumes/BlockDevices.h"

namespace corvane::volumes {

namespace {

// File systems whose mounts carry an anonymous device number, the kernel naming their device in
// the source instead.
constexpr std::array<std::string_view, 1> kSourceNamedByKernel = {"btrfs"};

bool isOctalDigit(char c) {
    return c >= '0' && c <= '7';
}

// A disk's "removable" file holds "1" or "0"; none when no disk behind the volume has one.
std::optional<bool> removableValue(const std::filesystem::path& sysfsRoot,
                                   const MountedVolume& volume) {
    const auto device = mountedDevice(sysfsRoot, volume);
    if (!device) {
        return std::nullopt;
    }
    std::optional<bool> removable;
    for (const auto& disk : disksBehind(sysfsRoot, *device)) {
        if (const auto flag = removableFlag(disk)) {
            removable = removable.value_or(false) || *flag;
        }
    }
    return removable;
}

// "file://" + the mount point + "/": a folder's address.
Url volumeUrl(const std::filesystem::path& mountPoint) {
    std::string text = mountPoint.string();
    if (text.empty() || text.back() != '/') {
        text += '/';
    }
    return Url::fileURL(text);
}

}  // namespace

std::optional<std::filesystem::path> mountedDevice(const std::filesystem::path& sysfsRoot,
                                                   const MountedVolume& volume) {
    if (auto device = blockDeviceFolder(sysfsRoot, volume.deviceNumber)) {
        return device;
    }
    if (std::find(kSourceNamedByKernel.begin(), kSourceNamedByKernel.end(), volume.type) ==
        kSourceNamedByKernel.end()) {
        return std::nullopt;
    }
    return blockDeviceOfSource(sysfsRoot, volume.source);
}

bool liesWithin(const std::filesystem::path& path, const std::filesystem::path& folder) {
    return path.is_absolute() &&
           std::mismatch(folder.begin(), folder.end(), path.begin(), path.end()).first ==
               folder.end();
}

std::string decodeMountTableText(const std::string& text) {
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size() && isOctalDigit(text[i + 1]) &&
            isOctalDigit(text[i + 2]) && isOctalDigit(text[i + 3])) {
            decoded += static_cast<char>(((text[i + 1] - '0') << 6) | ((text[i + 2] - '0') << 3) |
                                         (text[i + 3] - '0'));
            i += 3;
        } else {
            decoded += text[i];
        }
    }
    return decoded;
}

MountTable::Locations MountTable::Locations::underRoot() {
    const Locations defaults;
    return Locations{
        paths::resolve(defaults.mountInfo.string()), paths::resolve(defaults.sysfsRoot.string()),
        paths::resolve(defaults.fstab.string()),     paths::resolve(defaults.swaps.string()),
        paths::resolve(defaults.devRoot.string()),   paths::resolve(defaults.procRoot.string())};
}

std::optional<std::vector<MountedVolume>> MountTable::mountedVolumes() const {
    std::ifstream table(locations_.mountInfo);
    if (!table) {
        return std::nullopt;
    }
    std::vector<MountedVolume> volumes;
    std::string line;
    while (std::getline(table, line)) {
        // "ID PARENT MAJOR:MINOR ROOT MOUNTPOINT OPTIONS [OPTIONAL...] - TYPE SOURCE SUPEROPTIONS"
        std::istringstream fields(line);
        std::string id, parent, deviceNumber, root, mountPoint;
        if (!(fields >> id >> parent >> deviceNumber >> root >> mountPoint)) {
            continue;
        }
        std::string field;
        while (fields >> field && field != "-") {
        }
        std::string type, source, superOptions;
        fields >> type >> source >> superOptions;
        const std::filesystem::path decoded = decodeMountTableText(mountPoint);
        MountedVolume volume{decoded,      volumeUrl(decoded),     std::nullopt,
                             std::nullopt, deviceNumber,           decodeMountTableText(source),
                             type,         std::move(superOptions)};
        volume.removable = volume.ejectable = removableValue(locations_.sysfsRoot, volume);
        volumes.push_back(std::move(volume));
    }
    return volumes;
}

}  // namespace corvane::volumes
