// The storage report: every mounted file system of the block-device listing, with its disk.
#include <algorithm>
#include <exception>
#include <utility>
#include <vector>

#include "platform/profiler/ProfilerSources.h"

namespace corvane::profiler::detail {

namespace {

const std::vector<std::string> kBlockListing = {
    "lsblk", "-J", "-b", "-o",
    "NAME,TYPE,SIZE,FSTYPE,FSAVAIL,MOUNTPOINT,UUID,LABEL,RO,RM,HOTPLUG,TRAN,MODEL,ROTA,PTTYPE"};

// lsblk writes text columns as strings or null; older versions write numbers and flags as text.
std::string textOf(const nlohmann::json& device, const char* key) {
    const auto found = device.find(key);
    return found != device.end() && found->is_string() ? trimmed(found->get<std::string>())
                                                       : std::string();
}

std::int64_t numberOf(const nlohmann::json& device, const char* key) {
    const auto found = device.find(key);
    if (found == device.end()) {
        return 0;
    }
    if (found->is_number_integer()) {
        return found->get<std::int64_t>();
    }
    if (found->is_string()) {
        try {
            return std::stoll(found->get<std::string>());
        } catch (const std::exception&) {
            return 0;
        }
    }
    return 0;
}

bool flagOf(const nlohmann::json& device, const char* key) {
    const auto found = device.find(key);
    if (found == device.end()) {
        return false;
    }
    return found->is_boolean() ? found->get<bool>()
                               : found->is_string() && found->get<std::string>() == "1";
}

nlohmann::ordered_json driveOf(const nlohmann::json& disk) {
    const std::string transport = textOf(disk, "tran");
    const bool removable = flagOf(disk, "rm") || flagOf(disk, "hotplug") || transport == "usb";
    nlohmann::ordered_json drive = nlohmann::ordered_json::object();
    drive["device_name"] = textOf(disk, "model");
    drive["is_internal_disk"] = removable ? "no" : "yes";
    drive["media_name"] = textOf(disk, "name");
    drive["medium_type"] = flagOf(disk, "rota") ? "rotational" : "ssd";
    if (std::string table = textOf(disk, "pttype"); !table.empty()) {
        drive["partition_map_type"] = std::move(table);
    }
    if (!transport.empty()) {
        drive["protocol"] = transport;
    }
    return drive;
}

// Adds the mounted file systems of `device` and of everything on it (partitions, encrypted and
// logical volumes), each with the disk `drive` they lie on.
void addVolumes(const nlohmann::json& device, const nlohmann::ordered_json& drive,
                std::vector<nlohmann::ordered_json>& volumes) {
    const std::string mountPoint = textOf(device, "mountpoint");
    const std::string fileSystem = textOf(device, "fstype");
    // Swap shows as "[SWAP]": it holds no file system. Without udev's records (containers)
    // lsblk knows the mount but not the file system type; the volume is still there.
    if (!mountPoint.empty() && mountPoint.front() == '/') {
        nlohmann::ordered_json volume = nlohmann::ordered_json::object();
        const std::string label = textOf(device, "label");
        volume["_name"] = label.empty() ? textOf(device, "name") : label;
        volume["bsd_name"] = textOf(device, "name");
        volume["file_system"] = fileSystem;
        volume["free_space_in_bytes"] = numberOf(device, "fsavail");
        volume["ignore_ownership"] = "no";
        volume["mount_point"] = mountPoint;
        volume["physical_drive"] = drive;
        volume["size_in_bytes"] = numberOf(device, "size");
        volume["volume_uuid"] = textOf(device, "uuid");
        volume["writable"] = flagOf(device, "ro") ? "no" : "yes";
        volumes.push_back(std::move(volume));
    }
    const auto children = device.find("children");
    if (children != device.end() && children->is_array()) {
        for (const nlohmann::json& child : *children) {
            if (child.is_object()) {
                addVolumes(child, drive, volumes);
            }
        }
    }
}

}  // namespace

Result<nlohmann::ordered_json> storageReport(process::ProcessRunner& runner) {
    const auto listing = listingOutput(runner, kBlockListing);
    if (!listing) {
        return listing.error();
    }
    const nlohmann::json document = nlohmann::json::parse(listing.value(), nullptr, false);
    const auto devices = document.is_object() ? document.find("blockdevices") : document.end();
    if (devices == document.end() || !devices->is_array()) {
        return failure(Failure::toolFailed, "lsblk printed no device list");
    }
    std::vector<nlohmann::ordered_json> volumes;
    for (const nlohmann::json& device : *devices) {
        // Loop devices, RAM disks and optical drives are not the machine's disks.
        if (device.is_object() && textOf(device, "type") == "disk" &&
            textOf(device, "name").rfind("zram", 0) != 0) {
            addVolumes(device, driveOf(device), volumes);
        }
    }
    // The system volume comes first, as the collector reads the first one.
    std::stable_partition(volumes.begin(), volumes.end(), [](const nlohmann::ordered_json& volume) {
        return volume.at("mount_point") == "/";
    });
    nlohmann::ordered_json report = nlohmann::ordered_json::array();
    for (auto& volume : volumes) {
        report.push_back(std::move(volume));
    }
    return report;
}

}  // namespace corvane::profiler::detail
