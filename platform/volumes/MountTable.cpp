#include "platform/volumes/MountTable.h"

#include <fstream>
#include <sstream>

#include "platform/volumes/BlockDevices.h"

namespace corvane::volumes {

namespace {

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
        std::ifstream file(disk / "removable");
        std::string value;
        if (file && std::getline(file, value)) {
            removable = removable.value_or(false) || value == "1";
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
    return blockDeviceOfSource(sysfsRoot, volume.source);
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
        paths::resolve(defaults.fstab.string()), paths::resolve(defaults.swaps.string())};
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
        std::string type, source;
        fields >> type >> source;
        const std::filesystem::path decoded = decodeMountTableText(mountPoint);
        MountedVolume volume{decoded,      volumeUrl(decoded), std::nullopt,
                             std::nullopt, deviceNumber,       decodeMountTableText(source)};
        volume.removable = volume.ejectable = removableValue(locations_.sysfsRoot, volume);
        volumes.push_back(std::move(volume));
    }
    return volumes;
}

}  // namespace corvane::volumes
