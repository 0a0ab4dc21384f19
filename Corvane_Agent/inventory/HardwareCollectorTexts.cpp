#include "Corvane_Agent/inventory/HardwareCollectorTexts.h"

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/inventory/DisplayAndGPUInfo.h"
#include "Corvane_Agent/inventory/MemoryInfo.h"
#include "Corvane_Agent/inventory/PowerInfo.h"
#include "Corvane_Agent/inventory/StorageInfo.h"
#include "Corvane_Agent/inventory/SystemDataInfo.h"
#include "shared/Utf8.h"

namespace corvane::inventory::collector_text {

namespace {

using Members = std::vector<std::pair<std::string, std::string>>;

void logAs(std::string_view function, const std::string& message) {
    Logger::shared().log(LogLevel::INFO, __FILE__, function, __LINE__, message);
}

nlohmann::ordered_json object(const Members& members) {
    nlohmann::ordered_json text = nlohmann::ordered_json::object();
    for (const auto& [key, value] : members) {
        text[key] = value;
    }
    return text;
}

// Compact, escaping what JSON demands and keeping other characters as UTF-8.
std::string written(const nlohmann::ordered_json& text) {
    return text.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string orEmpty(const std::optional<std::string>& value) {
    return value.value_or(std::string());
}

template <typename Entry>
const Entry* firstOf(const std::optional<std::vector<Entry>>& list) {
    return list && !list->empty() ? &list->front() : nullptr;
}

Error invalidJson() {
    return Error{kInvalidJsonDomain, 0, ""};
}

// The report decoded as `Record`, or the failure logged under `function`.
template <typename Record>
Result<Record> decodeReport(std::string_view text, const std::string& output,
                            std::string_view function, std::string_view prefix) {
    if (!utf8::isValid(output)) {
        logAs(function, "Invalid JSON string.");
        return invalidJson();
    }
    Result<Record> record = Record::decode(text);
    if (!record) {
        logAs(function, std::string(prefix) + record.error().description + " output :- " + output);
    }
    return record;
}

// The displays report without the profiler's own line in front of it.
std::string_view displaysReport(const std::string& output) {
    const std::size_t at = output.find(kDisplayPreamble);
    if (at == std::string::npos) {
        return output;
    }
    return std::string_view(output).substr(at + kDisplayPreamble.size());
}

}  // namespace

std::string systemName(std::string_view output) {
    constexpr std::string_view kWhiteSpace = " \t\n\r\v\f";
    const std::size_t begin = output.find_first_not_of(kWhiteSpace);
    const std::string name =
        begin == std::string_view::npos
            ? std::string()
            : std::string(output.substr(begin, output.find_last_not_of(kWhiteSpace) - begin + 1));
    return written(object({{"SystemName", name}}));
}

Result<std::string> ram(const std::string& output) {
    auto report = decodeReport<MemoryInfo>(output, output, "parseRamOutput",
                                           "Error parsing JSON parseRamOutput: ");
    if (!report) {
        return report.error();
    }
    const MemoryInfo::SPMemoryDataType* entry = firstOf(report.value().spMemoryDataType);
    if (entry == nullptr) {
        return std::string();
    }
    if (entry->items) {
        nlohmann::ordered_json modules = nlohmann::ordered_json::array();
        for (const auto& item : *entry->items) {
            if (item.dimmType && item.dimmManufacturer && item.dimmSize) {
                modules.push_back(object({{"dimmType", *item.dimmType},
                                          {"dimmManufacturer", *item.dimmManufacturer},
                                          {"dimmSize", *item.dimmSize}}));
            }
        }
        return written(modules);
    }
    if (entry->dimmType && entry->dimmManufacturer && entry->spMemoryDataType) {
        return written(object({{"dimmType", *entry->dimmType},
                               {"dimmManufacturer", *entry->dimmManufacturer},
                               {"spMemoryDataType", *entry->spMemoryDataType}}));
    }
    return std::string();
}

Result<std::string> uefi(const std::string& output) {
    auto report =
        decodeReport<SystemDataInfo>(output, output, "uefiInfo", "Error parsing JSON uefiInfo: ");
    if (!report) {
        return report.error();
    }
    const auto* entry = firstOf(report.value().spHardwareDataType);
    return written(object({{"osLoaderVersion", entry ? orEmpty(entry->osLoaderVersion) : ""}}));
}

Result<std::string> storage(const std::string& output) {
    auto report = decodeReport<StorageInfo>(output, output, "storageInfo",
                                            "Error parsing JSON storageInfo storageInfo: ");
    if (!report) {
        return report.error();
    }
    const auto& volumes = report.value().spStorageDataType;
    if (volumes.empty()) {
        return written(object({{"storageSizeInBytes", ""},
                               {"deviceName", ""},
                               {"mediaName", ""},
                               {"isInternalDisk", ""}}));
    }
    const SPStorageDataType& volume = volumes.front();
    return written(object({{"storageSizeInBytes", std::to_string(volume.sizeInBytes)},
                           {"deviceName", volume.physicalDrive.deviceName},
                           {"mediaName", volume.physicalDrive.mediaName},
                           {"isInternalDisk", volume.physicalDrive.isInternalDisk}}));
}

Result<std::string> display(const std::string& output) {
    auto report =
        decodeReport<DisplayAndGPUInfo>(displaysReport(output), output, "handleDisplaySuccess",
                                        "Error parsing JSON handleDisplaySuccess: ");
    if (!report) {
        return report.error();
    }
    const auto* gpu = firstOf(report.value().spDisplaysDataType);
    const auto* screen = gpu != nullptr ? firstOf(gpu->spdisplaysNdrvs) : nullptr;
    if (screen == nullptr) {
        return invalidJson();
    }
    const std::optional<std::string>& serial = screen->spdisplaysDisplaySerialNumber
                                                   ? screen->spdisplaysDisplaySerialNumber
                                                   : screen->spdisplaysDisplayProductID;
    if (!serial) {
        return invalidJson();
    }
    return written(object({{"serialNumber", *serial}}));
}

Result<std::string> gpu(const std::string& output) {
    auto report =
        decodeReport<DisplayAndGPUInfo>(displaysReport(output), output, "processgpuOutput",
                                        "Error parsing JSON processgpuOutput: ");
    if (!report) {
        return report.error();
    }
    const auto* entry = firstOf(report.value().spDisplaysDataType);
    if (entry == nullptr) {
        return written(object(
            {{"spdisplaysMtlgpufamilysupport", ""}, {"spdisplaysVendor", ""}, {"sppciModel", ""}}));
    }
    const std::optional<std::string>& family = entry->spdisplaysMtlgpufamilysupport
                                                   ? entry->spdisplaysMtlgpufamilysupport
                                                   : entry->spdisplaysMetalfamily;
    return written(object({{"spdisplaysMtlgpufamilysupport", orEmpty(family)},
                           {"spdisplaysVendor", orEmpty(entry->spdisplaysVendor)},
                           {"sppciModel", orEmpty(entry->sppciModel)}}));
}

Result<std::string> battery(const std::string& output) {
    auto report = decodeReport<PowerInfo>(output, output, "batteryInfo",
                                          "Error parsing JSON in batteryInfo: ");
    if (!report) {
        return report.error();
    }
    const auto* entry = firstOf(report.value().spPowerDataType);
    std::string serial;
    if (entry != nullptr && entry->sppowerBatteryModelInfo) {
        serial = orEmpty(entry->sppowerBatteryModelInfo->sppowerBatterySerialNumber);
    }
    return written(object({{"sppowerBatterySerialNumber", serial}}));
}

Result<std::string> processor(const std::string& output) {
    auto report = decodeReport<SystemDataInfo>(output, output, "parseProcessorJSON",
                                               "Error parsing JSON parseProcessorJSON: ");
    if (!report) {
        return report.error();
    }
    const auto* entry = firstOf(report.value().spHardwareDataType);
    if (entry == nullptr) {
        return written(object({{"chipType", ""}, {"numberProcessors", ""}}));
    }
    std::string count;
    if (entry->numberProcessors) {
        const auto* number = std::get_if<std::int64_t>(&*entry->numberProcessors);
        count = number != nullptr ? std::to_string(*number)
                                  : std::get<std::string>(*entry->numberProcessors);
    }
    return written(
        object({{"chipType", orEmpty(entry->chipType ? entry->chipType : entry->cpuType)},
                {"numberProcessors", count}}));
}

Result<std::string> motherboard(const std::string& output) {
    auto report = decodeReport<SystemDataInfo>(output, output, "motherboardInfo",
                                               "Error parsing JSON motherboardInfo: ");
    if (!report) {
        return report.error();
    }
    const auto* entry = firstOf(report.value().spHardwareDataType);
    return written(object({{"machineModel", entry ? orEmpty(entry->machineModel) : ""},
                           {"serialNumber", entry ? orEmpty(entry->serialNumber) : ""}}));
}

}  // namespace corvane::inventory::collector_text
