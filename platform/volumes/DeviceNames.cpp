#include "platform/volumes/DeviceNames.h"

#include <array>
#include <cstdio>
#include <string_view>
#include <system_error>

#include "platform/volumes/BlockDevices.h"

namespace corvane::volumes {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDevNamePrefix = "/dev/";

struct TagFolder {
    std::string_view tag;
    std::string_view folder;
};
constexpr std::array kTagFolders = {
    TagFolder{"UUID=", "disk/by-uuid"},
    TagFolder{"LABEL=", "disk/by-label"},
    TagFolder{"PARTUUID=", "disk/by-partuuid"},
    TagFolder{"PARTLABEL=", "disk/by-partlabel"},
};

// udev writes a label's bytes outside these (and below 0x80) as "\xHH" in its link names.
bool keptByUdev(unsigned char c) {
    constexpr std::string_view kKept = "#+-.:=@_";
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           c >= 0x80 || kKept.find(static_cast<char>(c)) != std::string_view::npos;
}

std::string udevLinkName(std::string_view value) {
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
    }
    std::string name;
    for (const char each : value) {
        const auto c = static_cast<unsigned char>(each);
        if (keptByUdev(c)) {
            name += each;
        } else {
            std::array<char, 5> escaped{};
            std::snprintf(escaped.data(), escaped.size(), "\\x%02x", c);
            name += escaped.data();
        }
    }
    return name;
}

// Where under `devRoot` the name leads; none for a name of no device form.
std::optional<fs::path> linkOfName(const fs::path& devRoot, const std::string& name) {
    for (const auto& [tag, folder] : kTagFolders) {
        if (name.starts_with(tag)) {
            const std::string link = udevLinkName(std::string_view(name).substr(tag.size()));
            if (link.empty() || link == "." || link == "..") {
                return std::nullopt;
            }
            return devRoot / folder / link;
        }
    }
    if (name.starts_with(kDevNamePrefix)) {
        return devRoot / fs::path(name.substr(kDevNamePrefix.size())).relative_path();
    }
    return std::nullopt;
}

}  // namespace

std::optional<fs::path> blockDeviceOfName(const fs::path& devRoot, const fs::path& sysfsRoot,
                                          const std::string& name) {
    const auto link = linkOfName(devRoot, name);
    if (!link) {
        return std::nullopt;
    }
    std::error_code error;
    const fs::path node = fs::canonical(*link, error);
    if (!error) {
        if (auto device = blockDeviceNamed(sysfsRoot, node.filename().string())) {
            return device;
        }
    }
    // Without udev's nodes (early boot, a container) a plain "/dev/NAME" or "/dev/mapper/NAME"
    // is still known by its kernel or mapping name.
    return blockDeviceOfSource(sysfsRoot, name);
}

}  // namespace corvane::volumes
