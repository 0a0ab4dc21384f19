#include "Corvane_Agent/inventory/PowerSources.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

namespace corvane::inventory {
namespace {

// The first line of a sysfs attribute; none when the file cannot be read.
std::optional<std::string> attribute(const std::filesystem::path& supply, const char* name) {
    std::ifstream in(supply / name);
    std::string line;
    if (!in || !std::getline(in, line)) {
        return std::nullopt;
    }
    return line;
}

std::optional<int> integerAttribute(const std::filesystem::path& supply, const char* name) {
    const auto text = attribute(supply, name);
    int value = 0;
    if (!text || text->empty() ||
        std::from_chars(text->data(), text->data() + text->size(), value).ptr !=
            text->data() + text->size()) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

std::optional<InternalBattery> readInternalBattery(const std::filesystem::path& sysfsRoot) {
    std::error_code error;
    std::vector<std::filesystem::path> supplies;
    for (std::filesystem::directory_iterator it(sysfsRoot / "class/power_supply", error), end;
         !error && it != end; it.increment(error)) {
        supplies.push_back(it->path());
    }
    std::sort(supplies.begin(), supplies.end());

    std::optional<int> percent;
    bool acPowered = false;
    for (const auto& supply : supplies) {
        const auto type = attribute(supply, "type");
        if (type == "Mains" || type == "USB") {
            acPowered = acPowered || integerAttribute(supply, "online") == 1;
            continue;
        }
        const auto scope = attribute(supply, "scope");
        if (!percent && type == "Battery" && (!scope || scope == "System")) {
            percent = integerAttribute(supply, "capacity");
        }
    }
    if (!percent) {
        return std::nullopt;
    }
    return InternalBattery{*percent, acPowered};
}

}  // namespace corvane::inventory
