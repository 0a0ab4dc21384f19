// The memory report: the total the kernel sees and the installed modules of the firmware tables.
#include <utility>
#include <vector>

#include "platform/profiler/ProfilerSources.h"

namespace corvane::profiler::detail {

namespace {

using Module = std::vector<std::pair<std::string, std::string>>;

// What the firmware tables write for a fact they do not have.
bool isPlaceholder(std::string_view value) {
    return value.empty() || value == "Not Specified" || value == "Unknown" ||
           value == "Not Provided" || value == "None";
}

std::string valueOf(const Module& module, std::string_view key) {
    for (const auto& [name, value] : module) {
        if (name == key) {
            return value;
        }
    }
    return {};
}

// The "Memory Device" sections of `dmidecode -t memory`: one "\tKey: Value" line per fact.
std::vector<Module> memoryDevices(std::string_view listing) {
    std::vector<Module> devices;
    bool inDevice = false;
    std::size_t start = 0;
    while (start < listing.size()) {
        std::size_t end = listing.find('\n', start);
        end = end == std::string_view::npos ? listing.size() : end;
        const std::string_view line = listing.substr(start, end - start);
        start = end + 1;
        if (line.empty() || line.front() != '\t') {
            inDevice = trimmed(line) == "Memory Device";
            if (inDevice) {
                devices.emplace_back();
            }
            continue;
        }
        const std::size_t colon = line.find(':');
        if (inDevice && colon != std::string_view::npos && line.substr(1, 1) != "\t") {
            devices.back().emplace_back(trimmed(line.substr(0, colon)),
                                        trimmed(line.substr(colon + 1)));
        }
    }
    return devices;
}

// A slot with a module in it; empty slots say "No Module Installed" (or a size of 0).
bool isInstalled(const Module& device) {
    const std::string size = valueOf(device, "Size");
    return !isPlaceholder(size) && size.rfind("No Module", 0) != 0 && size.rfind("0 ", 0) != 0;
}

nlohmann::ordered_json moduleEntry(const Module& device) {
    nlohmann::ordered_json item = nlohmann::ordered_json::object();
    const auto put = [&](const char* key, std::string_view source) {
        if (std::string value = valueOf(device, source); !isPlaceholder(value)) {
            item[key] = std::move(value);
        }
    };
    put("_name", "Locator");
    put("dimm_manufacturer", "Manufacturer");
    put("dimm_part_number", "Part Number");
    put("dimm_serial_number", "Serial Number");
    put("dimm_size", "Size");
    put("dimm_speed", "Speed");
    item["dimm_status"] = "ok";
    put("dimm_type", "Type");
    return item;
}

}  // namespace

Result<nlohmann::ordered_json> memoryReport(process::ProcessRunner& runner) {
    const auto total = totalMemoryBytes();
    if (!total) {
        return total.error();
    }
    auto listing = runListing(runner, {"dmidecode", "-t", "memory"});
    if (!listing) {
        return listing.error();
    }
    // dmidecode fails where the firmware has no tables (containers, some virtual machines) and
    // is missing on minimal systems: the memory then has no module list, only its total.
    nlohmann::ordered_json modules = nlohmann::ordered_json::array();
    if (listing->status == 0) {
        for (const Module& device : memoryDevices(listing->output)) {
            if (isInstalled(device)) {
                modules.push_back(moduleEntry(device));
            }
        }
    }
    nlohmann::ordered_json entry = nlohmann::ordered_json::object();
    if (!modules.empty()) {
        entry["_items"] = std::move(modules);
    }
    entry["SPMemoryDataType"] = memoryText(total.value());
    entry["_name"] = "SPMemoryDataType";
    return nlohmann::ordered_json::array({std::move(entry)});
}

}  // namespace corvane::profiler::detail
