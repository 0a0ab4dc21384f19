#include "platform/volumes/MountTable.h"

#include <fstream>
#include <sstream>
#include <system_error>

namespace corvane::volumes {

namespace {

bool isOctalDigit(char c) {
    return c >= '0' && c <= '7';
}

// A disk's "removable" file holds "1" or "0"; a partition has none and takes its disk's.
std::optional<bool> removableValue(const std::filesystem::path& sysfsRoot,
                                   const std::string& deviceNumber) {
    const auto device = blockDeviceFolder(sysfsRoot, deviceNumber);
    if (!device) {
        return std::nullopt;
    }
    for (const auto& folder : {*device, device->parent_path()}) {
        std::ifstream file(folder / "removable");
        std::string value;
        if (file && std::getline(file, value)) {
            return value == "1";
        }
    }
    return std::nullopt;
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

std::optional<std::filesystem::path> blockDeviceFolder(const std::filesystem::path& sysfsRoot,
                                                       const std::string& deviceNumber) {
    std::error_code error;
    auto device = std::filesystem::canonical(sysfsRoot / "dev" / "block" / deviceNumber, error);
    if (error) {
        return std::nullopt;
    }
    return device;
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
        const std::filesystem::path decoded = decodeMountTableText(mountPoint);
        const std::optional<bool> removable = removableValue(locations_.sysfsRoot, deviceNumber);
        volumes.push_back(
            MountedVolume{decoded, volumeUrl(decoded), removable, removable, deviceNumber});
    }
    return volumes;
}

}  // namespace corvane::volumes
