#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "Corvane_Agent/inventory/ProfilerJson.h"
#include "platform/base/Result.h"

// The hardware overview that "system_profiler SPHardwareDataType -json" prints, as plain data:
// every field comes from its own key (ProfilerJson.h has the reading rules), nothing is computed.
// Values; safe to copy between threads.
namespace corvane::inventory {

struct SystemDataInfo {
    struct SPHardwareDataType {
        // `intValue` (a JSON integer) or `stringValue` (a JSON string).
        using NumberProcessors = profiler_json::IntegerOrText;

        std::optional<std::string> activationLockStatus;
        std::optional<std::string> chipType;
        std::optional<std::string> modelNumber;
        std::optional<std::string> name;
        std::optional<std::string> bootRomVersion;
        std::optional<std::string> cpuType;
        std::optional<std::string> currentProcessorSpeed;
        std::optional<std::string> l2CacheCore;
        std::optional<std::string> l3Cache;
        std::optional<std::string> machineModel;
        std::optional<std::string> machineName;
        std::optional<NumberProcessors> numberProcessors;
        std::optional<std::string> osLoaderVersion;
        std::optional<std::int64_t> packages;
        std::optional<std::string> physicalMemory;
        std::optional<std::string> platformCpuHtt;
        std::optional<std::string> platformUUID;
        std::optional<std::string> provisioningUDID;
        std::optional<std::string> serialNumber;
        std::optional<std::string> smcVersionSystem;

        bool operator==(const SPHardwareDataType&) const = default;
    };

    std::optional<std::vector<SPHardwareDataType>> spHardwareDataType;

    bool operator==(const SystemDataInfo&) const = default;

    // The whole report, or the error that made it fail (kErrorDomain of ProfilerJson.h).
    static Result<SystemDataInfo> decode(std::string_view json);
    // The keys in field order, absent fields left out.
    nlohmann::ordered_json encode() const;
};

}  // namespace corvane::inventory
