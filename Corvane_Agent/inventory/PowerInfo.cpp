#include "Corvane_Agent/inventory/PowerInfo.h"

#include <charconv>
#include <concepts>
#include <type_traits>

#include "Corvane_Agent/inventory/ProfilerJson.h"

namespace corvane::inventory {

// The field lists that decoding and encoding walk, for a record and for a const one.
template <typename Self, typename Visitor>
requires std::same_as<std::remove_const_t<Self>, PowerInfo>
void visitFields(Self& self, Visitor& visit) {
    visit.field("SPPowerDataType", self.spPowerDataType);
}

template <typename Self, typename Visitor>
requires std::same_as<std::remove_const_t<Self>, PowerInfo::SPPowerDataType>
void visitFields(Self& self, Visitor& visit) {
    visit.field("_name", self.name);
    visit.field("sppower_battery_charge_info", self.sppowerBatteryChargeInfo);
    visit.field("sppower_battery_health_info", self.sppowerBatteryHealthInfo);
    visit.field("sppower_battery_model_info", self.sppowerBatteryModelInfo);
    visit.field("AC Power", self.acPower);
    visit.field("Battery Power", self.batteryPower);
    visit.field("sppower_hwconfig_information", self.sppowerHwconfigInformation);
    visit.field("sppower_ac_charger_information", self.sppowerAcChargerInformation);
    visit.field("_items", self.sppowerScheduledEventsInfo);
}

template <typename Self, typename Visitor>
requires std::same_as<std::remove_const_t<Self>, PowerInfo::SPPowerBatteryChargeInfo>
void visitFields(Self& self, Visitor& visit) {
    visit.field("sppower_battery_at_warn_level", self.sppowerBatteryAtWarnLevel);
    visit.field("sppower_battery_fully_charged", self.sppowerBatteryFullyCharged);
    visit.field("sppower_battery_is_charging", self.sppowerBatteryIsCharging);
    visit.field("sppower_battery_max_capacity", self.sppowerBatteryMaxCapacity);
    visit.field("sppower_battery_state_of_charge", self.sppowerBatteryStateOfCharge);
}

template <typename Self, typename Visitor>
requires std::same_as<std::remove_const_t<Self>, PowerInfo::SPPowerBatteryHealthInfo>
void visitFields(Self& self, Visitor& visit) {
    visit.field("sppower_battery_health_maximum_capacity",
                self.sppowerBatteryHealthMaximumCapacity);
    visit.field("sppower_battery_cycle_count", self.sppowerBatteryCycleCount);
    visit.field("sppower_battery_health", self.sppowerBatteryHealth);
}

template <typename Self, typename Visitor>
requires std::same_as<std::remove_const_t<Self>, PowerInfo::SPPowerBatteryModelInfo>
void visitFields(Self& self, Visitor& visit) {
    visit.field("Pack Lot Code", self.packLotCode);
    visit.field("PCB Lot Code", self.pcbLotCode);
    visit.field("sppower_battery_cell_revision", self.sppowerBatteryCellRevision);
    visit.field("sppower_battery_device_name", self.sppowerBatteryDeviceName);
    visit.field("sppower_battery_firmware_version", self.sppowerBatteryFirmwareVersion);
    visit.field("sppower_battery_hardware_revision", self.sppowerBatteryHardwareRevision);
    visit.field("sppower_battery_manufacturer", self.sppowerBatteryManufacturer);
    visit.field("sppower_battery_serial_number", self.sppowerBatterySerialNumber);
}

// Encoding only: the settings are read by readLenient.
template <typename Visitor>
void visitFields(const PowerInfo::PowerSettings& self, Visitor& visit) {
    visit.field("LowPowerMode", self.lowPowerMode);
    visit.field("Sleep On Power Button", self.sleepOnPowerButton);
    visit.field("AutoPowerOff Delay", self.autoPowerOffDelay);
    visit.field("AutoPowerOff Enabled", self.autoPowerOffEnabled);
    visit.field("Current Power Source", self.currentPowerSource);
    visit.field("Disk Sleep Timer", self.diskSleepTimer);
    visit.field("Display Sleep Timer", self.displaySleepTimer);
    visit.field("Display Sleep Uses Dim", self.displaySleepUsesDim);
    visit.field("Hibernate Mode", self.hibernateMode);
    visit.field("PrioritizeNetworkReachabilityOverSleep",
                self.prioritizeNetworkReachabilityOverSleep);
    visit.field("System Sleep Timer", self.systemSleepTimer);
    visit.field("Wake On AC Change", self.wakeOnACChange);
    visit.field("Wake On Clamshell Open", self.wakeOnClamshellOpen);
    visit.field("Wake On LAN", self.wakeOnLAN);
    visit.field("ReduceBrightness", self.reduceBrightness);
}

template <typename Self, typename Visitor>
requires std::same_as<std::remove_const_t<Self>, PowerInfo::SPPowerHwconfigInformation>
void visitFields(Self& self, Visitor& visit) {
    visit.field("sppower_ups_installed", self.sppowerUpsInstalled);
}

template <typename Self, typename Visitor>
requires std::same_as<std::remove_const_t<Self>, PowerInfo::SPPowerAcChargerInformation>
void visitFields(Self& self, Visitor& visit) {
    visit.field("sppower_ac_charger_family", self.sppowerAcChargerFamily);
    visit.field("sppower_ac_charger_ID", self.sppowerAcChargerID);
    visit.field("sppower_ac_charger_serial_number", self.sppowerAcChargerSerialNumber);
    visit.field("sppower_ac_charger_watts", self.sppowerAcChargerWatts);
    visit.field("sppower_battery_charger_connected", self.sppowerBatteryChargerConnected);
    visit.field("sppower_battery_is_charging", self.sppowerBatteryIsCharging);
}

template <typename Self, typename Visitor>
requires std::same_as<std::remove_const_t<Self>, PowerInfo::SPPowerScheduledEventsInfo>
void visitFields(Self& self, Visitor& visit) {
    visit.field("_items", self.items);
    visit.field("_name", self.name);
}

template <typename Self, typename Visitor>
requires std::same_as<std::remove_const_t<Self>,
                      PowerInfo::SPPowerScheduledEventsInfo::SPPowerScheduledEventItem>
void visitFields(Self& self, Visitor& visit) {
    visit.field("appPID", self.appPID);
    visit.field("eventtype", self.eventType);
    visit.field("scheduledby", self.scheduledBy);
    visit.field("time", self.time);
    visit.field("UserVisible", self.userVisible);
}

namespace {

std::optional<std::string> lenientText(const nlohmann::json& object, std::string_view key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) {
        return std::nullopt;
    }
    return found->get<std::string>();
}

// An optional sign, then decimal digits and nothing else, within the signed 64-bit range.
std::optional<std::int64_t> integerFromText(std::string_view text) {
    std::string_view digits = text;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        digits.remove_prefix(1);
    }
    if (digits.empty()) {
        return std::nullopt;
    }
    for (const char c : digits) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
    }
    // from_chars takes a "-" but no "+"; the digits were checked above.
    std::string_view parsed = text.front() == '+' ? digits : text;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(parsed.data(), parsed.data() + parsed.size(), value);
    if (error != std::errc() || end != parsed.data() + parsed.size()) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

std::optional<std::int64_t> PowerInfo::PowerSettings::decodeIntOrText(const nlohmann::json& object,
                                                                      std::string_view key) {
    const auto found = object.find(key);
    if (found == object.end()) {
        return std::nullopt;
    }
    if (found->is_number()) {
        return profiler_json::integerValue(*found);
    }
    if (found->is_string()) {
        return integerFromText(found->get_ref<const std::string&>());
    }
    return std::nullopt;
}

PowerInfo::PowerSettings PowerInfo::PowerSettings::readLenient(const nlohmann::json& object) {
    PowerSettings settings;
    settings.lowPowerMode = lenientText(object, "LowPowerMode");
    settings.sleepOnPowerButton = lenientText(object, "Sleep On Power Button");
    settings.autoPowerOffDelay = decodeIntOrText(object, "AutoPowerOff Delay");
    settings.autoPowerOffEnabled = decodeIntOrText(object, "AutoPowerOff Enabled");
    settings.currentPowerSource = lenientText(object, "Current Power Source");
    settings.diskSleepTimer = decodeIntOrText(object, "Disk Sleep Timer");
    settings.displaySleepTimer = decodeIntOrText(object, "Display Sleep Timer");
    settings.displaySleepUsesDim = lenientText(object, "Display Sleep Uses Dim");
    settings.hibernateMode = decodeIntOrText(object, "Hibernate Mode");
    settings.prioritizeNetworkReachabilityOverSleep =
        decodeIntOrText(object, "PrioritizeNetworkReachabilityOverSleep");
    settings.systemSleepTimer = decodeIntOrText(object, "System Sleep Timer");
    settings.wakeOnACChange = lenientText(object, "Wake On AC Change");
    settings.wakeOnClamshellOpen = lenientText(object, "Wake On Clamshell Open");
    settings.wakeOnLAN = lenientText(object, "Wake On LAN");
    settings.reduceBrightness = lenientText(object, "ReduceBrightness");
    return settings;
}

Result<PowerInfo> PowerInfo::decode(std::string_view json) {
    return profiler_json::decodeDocument<PowerInfo>(json);
}

nlohmann::ordered_json PowerInfo::encode() const {
    return profiler_json::Encoder::record(*this);
}

}  // namespace corvane::inventory
