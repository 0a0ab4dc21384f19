// The hardware overview: the machine's DMI identity, its processors and its memory.
#include <algorithm>
#include <set>
#include <utility>

#include "platform/profiler/ProfilerSources.h"

namespace corvane::profiler::detail {

namespace {

struct Processors {
    std::optional<std::string> model;
    std::int64_t logical = 0;
    std::int64_t cores = 0;
    std::int64_t packages = 0;
};

// /proc/cpuinfo: one "key\t: value" block per logical processor. Physical cores are the distinct
// (package, core) pairs; where the kernel gives no topology (many virtual and ARM machines)
// every logical processor counts as a core of one package.
Processors processorsOf(std::string_view cpuinfo) {
    Processors found;
    std::set<std::pair<std::string, std::string>> cores;
    std::set<std::string> packages;
    std::string package;
    std::string core;
    bool topology = true;
    auto endBlock = [&] {
        topology = topology && !package.empty() && !core.empty();
        cores.emplace(package, core);
        packages.insert(package);
        package.clear();
        core.clear();
    };
    std::size_t start = 0;
    while (start < cpuinfo.size()) {
        std::size_t end = cpuinfo.find('\n', start);
        end = end == std::string_view::npos ? cpuinfo.size() : end;
        const std::string_view line = cpuinfo.substr(start, end - start);
        start = end + 1;
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) {
            continue;
        }
        const std::string key = trimmed(line.substr(0, colon));
        std::string value = trimmed(line.substr(colon + 1));
        if (key == "processor") {
            if (found.logical > 0) {
                endBlock();
            }
            ++found.logical;
        } else if (key == "model name" && !found.model && !value.empty()) {
            found.model = std::move(value);
        } else if (key == "physical id") {
            package = std::move(value);
        } else if (key == "core id") {
            core = std::move(value);
        }
    }
    if (found.logical > 0) {
        endBlock();
    }
    found.cores = topology ? static_cast<std::int64_t>(cores.size()) : found.logical;
    found.packages = topology ? static_cast<std::int64_t>(packages.size())
                              : std::min<std::int64_t>(found.logical, 1);
    return found;
}

// "4.7 GHz" from the top frequency in kHz.
std::string speedText(std::int64_t kilohertz) {
    const std::int64_t hundredths = (kilohertz + 5000) / 10000;
    std::string text = std::to_string(hundredths / 100);
    const std::int64_t fraction = hundredths % 100;
    if (fraction != 0) {
        text += '.' + std::to_string(fraction / 10);
        if (fraction % 10 != 0) {
            text += std::to_string(fraction % 10);
        }
    }
    return text + " GHz";
}

void putIfPresent(nlohmann::ordered_json& entry, const char* key,
                  const std::optional<std::string>& value) {
    if (value) {
        entry[key] = *value;
    }
}

}  // namespace

Result<nlohmann::ordered_json> hardwareReport() {
    const auto cpuinfo = readText("/proc/cpuinfo");
    if (!cpuinfo) {
        return failure(Failure::sourceUnreadable, "/proc/cpuinfo cannot be read");
    }
    const auto memory = totalMemoryBytes();
    if (!memory) {
        return memory.error();
    }
    const Processors processors = processorsOf(*cpuinfo);
    const auto product = readValue("/sys/class/dmi/id/product_name");
    const auto family = readValue("/sys/class/dmi/id/product_family");
    const auto firmware = readValue("/sys/class/dmi/id/bios_version");

    nlohmann::ordered_json entry = nlohmann::ordered_json::object();
    entry["_name"] = "hardware_overview";
    putIfPresent(entry, "boot_rom_version", firmware);
    putIfPresent(entry, "cpu_type", processors.model);
    if (const auto speed = readNumber("/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq");
        speed && *speed > 0) {
        entry["current_processor_speed"] = speedText(*speed);
    }
    putIfPresent(entry, "machine_model", product);
    putIfPresent(entry, "machine_name", family ? family : product);
    putIfPresent(entry, "model_number", readValue("/sys/class/dmi/id/product_sku"));
    if (processors.cores > 0) {
        entry["number_processors"] = processors.cores;
        entry["packages"] = processors.packages;
    }
    putIfPresent(entry, "os_loader_version", firmware);
    entry["physical_memory"] = memoryText(memory.value());
    if (processors.logical > processors.cores) {
        entry["platform_cpu_htt"] = "htt_enabled";
    }
    putIfPresent(entry, "platform_UUID", readValue("/sys/class/dmi/id/product_uuid"));
    putIfPresent(entry, "serial_number", readValue("/sys/class/dmi/id/product_serial"));
    return nlohmann::ordered_json::array({std::move(entry)});
}

}  // namespace corvane::profiler::detail
