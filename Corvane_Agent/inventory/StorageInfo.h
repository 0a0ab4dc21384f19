#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/base/Result.h"

// The storage report that "system_profiler SPStorageDataType -json" prints, as plain data. Every
// field is required except four of the drive's, so one incomplete volume makes the whole report
// unreadable (ProfilerJson.h has the reading rules). Values; safe to copy between threads.
namespace corvane::inventory {

struct PhysicalDrive {
    std::string deviceName;
    std::string isInternalDisk;
    std::string mediaName;
    std::optional<std::string> mediumType;
    std::optional<std::string> partitionMapType;
    std::optional<std::string> physicalDriveProtocol;
    std::optional<std::string> smartStatus;

    bool operator==(const PhysicalDrive&) const = default;
};

// One volume.
struct SPStorageDataType {
    std::string name;
    std::string fileSystem;
    std::int64_t freeSpaceInBytes = 0;
    std::string ignoreOwnership;
    std::string mountPoint;
    PhysicalDrive physicalDrive;
    std::int64_t sizeInBytes = 0;
    std::string volumeUUID;
    std::string writable;
    std::string bsdName;

    bool operator==(const SPStorageDataType&) const = default;
};

struct StorageInfo {
    std::vector<SPStorageDataType> spStorageDataType;

    bool operator==(const StorageInfo&) const = default;

    // The whole report, or the error that made it fail (kErrorDomain of ProfilerJson.h).
    static Result<StorageInfo> decode(std::string_view json);
    // Every key of the report's order, the drive's absent optional fields left out.
    nlohmann::ordered_json encode() const;
};

}  // namespace corvane::inventory
