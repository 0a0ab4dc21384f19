// The power report: the machine's batteries and mains supplies.
#include <utility>

#include "platform/profiler/ProfilerSources.h"

namespace corvane::profiler::detail {

namespace {

const char* truth(bool value) {
    return value ? "TRUE" : "FALSE";
}

nlohmann::ordered_json batteryOf(const std::string& supply) {
    const auto value = [&](const char* name) { return readValue(supply + "/" + name); };
    const auto number = [&](const char* name) { return readNumber(supply + "/" + name); };
    const auto status = value("status");
    const auto level = value("capacity_level");

    nlohmann::ordered_json charge = nlohmann::ordered_json::object();
    charge["sppower_battery_at_warn_level"] = truth(level == "Low" || level == "Critical");
    charge["sppower_battery_fully_charged"] = truth(status == "Full");
    charge["sppower_battery_is_charging"] = truth(status == "Charging");
    // The kernel counts charge in µAh; the report in mAh.
    if (const auto full = number("charge_full")) {
        charge["sppower_battery_max_capacity"] = *full / 1000;
    }
    if (const auto percent = number("capacity")) {
        charge["sppower_battery_state_of_charge"] = *percent;
    }

    nlohmann::ordered_json health = nlohmann::ordered_json::object();
    auto full = number("energy_full");
    auto design = number("energy_full_design");
    if (!full || !design) {
        full = number("charge_full");
        design = number("charge_full_design");
    }
    if (full && design && *design > 0) {
        health["sppower_battery_health_maximum_capacity"] =
            std::to_string((*full * 100 + *design / 2) / *design) + "%";
    }
    if (const auto cycles = number("cycle_count")) {
        health["sppower_battery_cycle_count"] = *cycles;
    }

    nlohmann::ordered_json model = nlohmann::ordered_json::object();
    const auto put = [&](const char* key, const char* name) {
        if (auto text = value(name)) {
            model[key] = std::move(*text);
        }
    };
    put("sppower_battery_device_name", "model_name");
    put("sppower_battery_manufacturer", "manufacturer");
    put("sppower_battery_serial_number", "serial_number");

    nlohmann::ordered_json entry = nlohmann::ordered_json::object();
    entry["_name"] = "spbattery_information";
    entry["sppower_battery_charge_info"] = std::move(charge);
    entry["sppower_battery_health_info"] = std::move(health);
    entry["sppower_battery_model_info"] = std::move(model);
    return entry;
}

nlohmann::ordered_json chargerOf(const std::string& supply) {
    nlohmann::ordered_json charger = nlohmann::ordered_json::object();
    charger["sppower_battery_charger_connected"] = truth(readValue(supply + "/online") == "1");
    nlohmann::ordered_json entry = nlohmann::ordered_json::object();
    entry["_name"] = "sppower_ac_charger_information";
    entry["sppower_ac_charger_information"] = std::move(charger);
    return entry;
}

}  // namespace

Result<nlohmann::ordered_json> powerReport() {
    nlohmann::ordered_json batteries = nlohmann::ordered_json::array();
    nlohmann::ordered_json chargers = nlohmann::ordered_json::array();
    for (const std::string& name : folderEntries("/sys/class/power_supply")) {
        const std::string supply = "/sys/class/power_supply/" + name;
        const auto type = readValue(supply + "/type");
        // A battery of a mouse or a keyboard says "Device"; it is not the machine's.
        if (type == "Battery" && readValue(supply + "/scope") != "Device") {
            batteries.push_back(batteryOf(supply));
        } else if (type == "Mains") {
            chargers.push_back(chargerOf(supply));
        }
    }
    for (auto& charger : chargers) {
        batteries.push_back(std::move(charger));
    }
    return batteries;
}

}  // namespace corvane::profiler::detail
