#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/base/Result.h"

// The memory report that "system_profiler SPMemoryDataType -json" prints, as plain data: every
// field is an optional text or list under its own key (ProfilerJson.h has the reading rules).
// Values; safe to copy between threads.
namespace corvane::inventory {

struct MemoryInfo {
    struct SPMemoryDataType {
        struct MemoryItem {
            std::optional<std::string> name;
            std::optional<std::string> dimmManufacturer;
            std::optional<std::string> dimmPartNumber;
            std::optional<std::string> dimmSerialNumber;
            std::optional<std::string> dimmSize;
            std::optional<std::string> dimmSpeed;
            std::optional<std::string> dimmStatus;
            std::optional<std::string> dimmType;

            bool operator==(const MemoryItem&) const = default;
        };

        std::optional<std::vector<MemoryItem>> items;
        std::optional<std::string> dimmManufacturer;
        std::optional<std::string> dimmType;
        // Inside an entry the report's own key holds a text.
        std::optional<std::string> spMemoryDataType;
        std::optional<std::string> name;
        std::optional<std::string> globalEccState;
        std::optional<std::string> isMemoryUpgradeable;

        bool operator==(const SPMemoryDataType&) const = default;
    };

    std::optional<std::vector<SPMemoryDataType>> spMemoryDataType;

    bool operator==(const MemoryInfo&) const = default;

    // The whole report, or the error that made it fail (kErrorDomain of ProfilerJson.h).
    static Result<MemoryInfo> decode(std::string_view json);
    // The keys in field order, absent fields left out.
    nlohmann::ordered_json encode() const;
};

}  // namespace corvane::inventory
