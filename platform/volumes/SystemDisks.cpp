#include "platform/volumes/SystemDisks.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <sstream>
#include <string_view>

#include "platform/volumes/BlockDevices.h"
#include "platform/volumes/DeviceNames.h"
#include "platform/volumes/UnderlyingDisks.h"

namespace corvane::volumes {

namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 4> kSystemMountPoints = {"/", "/boot", "/boot/efi", "/home"};
// An fstab entry with this option is not mounted at boot; one with any of the others is mounted
// by users at will. Neither is something the running system needs.
constexpr std::string_view kNotAtBoot = "noauto";
constexpr std::array<std::string_view, 4> kUserMountable = {"user", "users", "owner", "group"};

std::vector<std::string> options(const std::string& text) {
    std::vector<std::string> options;
    std::istringstream fields(text);
    for (std::string option; std::getline(fields, option, ',');) {
        options.push_back(option);
    }
    return options;
}

bool isUserMountable(const std::vector<std::string>& options) {
    return std::any_of(options.begin(), options.end(), [](const std::string& option) {
        return std::find(kUserMountable.begin(), kUserMountable.end(), option) !=
               kUserMountable.end();
    });
}

bool onDiskCarriedAway(const std::vector<fs::path>& disks) {
    return std::any_of(disks.begin(), disks.end(), [](const fs::path& disk) {
        return removableFlag(disk).value_or(false) || busProtocolOf(disk) == "USB";
    });
}

class SystemDiskFinder {
  public:
    SystemDiskFinder(const MountTable::Locations& locations,
                     const std::vector<MountedVolume>& mounts)
        : locations_(locations), mounts_(mounts), mounted_(locations, mounts) {}

    UnderlyingDisks& mounted() { return mounted_; }

    // An fstab entry mounted at boot: what is mounted where it mounts, or while nothing is, the
    // device its name leads to. One that users mount at will protects nothing on a disk that can
    // be carried away.
    void addFstabEntry(const std::string& spec, const std::optional<fs::path>& point,
                       const std::string& optionText) {
        const auto entryOptions = options(optionText);
        if (std::find(entryOptions.begin(), entryOptions.end(), kNotAtBoot) != entryOptions.end()) {
            return;
        }
        UnderlyingDisks entry(locations_, mounts_);
        const bool mountedNow =
            point && std::any_of(mounts_.begin(), mounts_.end(), [&](const MountedVolume& mount) {
                return mount.mountPoint == *point;
            });
        if (mountedNow) {
            entry.addMountsAt(*point);
        } else if (auto device = blockDeviceOfName(locations_.devRoot, locations_.sysfsRoot,
                                                   decodeMountTableText(spec))) {
            entry.addDevice(*device);
        }
        const auto disks = entry.disks();
        if (isUserMountable(entryOptions) && onDiskCarriedAway(disks)) {
            return;
        }
        if (mountedNow) {
            mounted_.addMountsAt(*point);
            return;
        }
        const std::string text = spec + (point ? " " + point->string() : "");
        for (const auto& disk : disks) {
            named_.push_back({disk, text});
        }
    }

    SystemDisks result() && { return {mounted_.disks(), std::move(named_)}; }

  private:
    const MountTable::Locations& locations_;
    const std::vector<MountedVolume>& mounts_;
    UnderlyingDisks mounted_;
    std::vector<SystemDisks::Named> named_;
};

// "SPEC MOUNTPOINT TYPE OPTIONS ...", "#" comments; swap entries name no mount point.
void readFstab(const MountTable::Locations& locations, SystemDiskFinder& finder) {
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
        finder.addFstabEntry(spec, point, options);
    }
}

// "Filename Type Size Used Priority" after a heading line.
void readSwaps(const MountTable::Locations& locations, UnderlyingDisks& disks) {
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
            disks.addFile(decoded);
        } else if (auto device =
                       blockDeviceOfName(locations.devRoot, locations.sysfsRoot, decoded)) {
            disks.addDevice(*device);
        }
    }
}

}  // namespace

SystemDisks systemDisks(const MountTable::Locations& locations,
                        const std::vector<MountedVolume>& mounts) {
    SystemDiskFinder finder(locations, mounts);
    for (const auto point : kSystemMountPoints) {
        finder.mounted().addMountsAt(point);
    }
    readFstab(locations, finder);
    readSwaps(locations, finder.mounted());
    return std::move(finder).result();
}

bool holdsSystemDisk(const std::vector<fs::path>& disks, const SystemDisks& system) {
    return shareADisk(disks, system.mounted) ||
           std::any_of(system.named.begin(), system.named.end(), [&](const SystemDisks::Named& n) {
               return std::find(disks.begin(), disks.end(), n.disk) != disks.end();
           });
}

std::optional<std::string> shieldingFstabEntry(const std::vector<fs::path>& disks,
                                               const SystemDisks& system) {
    if (shareADisk(disks, system.mounted)) {
        return std::nullopt;
    }
    for (const auto& named : system.named) {
        if (std::find(disks.begin(), disks.end(), named.disk) != disks.end()) {
            return named.entry;
        }
    }
    return std::nullopt;
}

}  // namespace corvane::volumes
