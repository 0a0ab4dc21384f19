#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/base/Result.h"

// The power report that "system_profiler SPPowerDataType -json" prints, as plain data. Every field
// is optional. All records but the power settings read strictly (ProfilerJson.h): a mistyped
// value fails the whole report. The power settings read leniently: a mistyped value is dropped,
// and their whole numbers come as JSON numbers or as texts of digits. Values; safe to copy
// between threads.
namespace corvane::inventory {

struct PowerInfo {
    struct SPPowerBatteryChargeInfo {
        std::optional<std::string> sppowerBatteryAtWarnLevel;
        std::optional<std::string> sppowerBatteryFullyCharged;
        std::optional<std::string> sppowerBatteryIsCharging;
        std::optional<std::int64_t> sppowerBatteryMaxCapacity;
        std::optional<std::int64_t> sppowerBatteryStateOfCharge;

        bool operator==(const SPPowerBatteryChargeInfo&) const = default;
    };

    struct SPPowerBatteryHealthInfo {
        std::optional<std::string> sppowerBatteryHealthMaximumCapacity;
        std::optional<std::int64_t> sppowerBatteryCycleCount;
        std::optional<std::string> sppowerBatteryHealth;

        bool operator==(const SPPowerBatteryHealthInfo&) const = default;
    };

    struct SPPowerBatteryModelInfo {
        std::optional<std::string> packLotCode;
        std::optional<std::string> pcbLotCode;
        std::optional<std::string> sppowerBatteryCellRevision;
        std::optional<std::string> sppowerBatteryDeviceName;
        std::optional<std::string> sppowerBatteryFirmwareVersion;
        std::optional<std::string> sppowerBatteryHardwareRevision;
        std::optional<std::string> sppowerBatteryManufacturer;
        std::optional<std::string> sppowerBatterySerialNumber;

        bool operator==(const SPPowerBatteryModelInfo&) const = default;
    };

    // The settings of one power source.
    struct PowerSettings {
        std::optional<std::string> lowPowerMode;
        std::optional<std::string> sleepOnPowerButton;
        std::optional<std::int64_t> autoPowerOffDelay;
        std::optional<std::int64_t> autoPowerOffEnabled;
        std::optional<std::string> currentPowerSource;
        std::optional<std::int64_t> diskSleepTimer;
        std::optional<std::int64_t> displaySleepTimer;
        std::optional<std::string> displaySleepUsesDim;
        std::optional<std::int64_t> hibernateMode;
        std::optional<std::int64_t> prioritizeNetworkReachabilityOverSleep;
        std::optional<std::int64_t> systemSleepTimer;
        std::optional<std::string> wakeOnACChange;
        std::optional<std::string> wakeOnClamshellOpen;
        std::optional<std::string> wakeOnLAN;
        std::optional<std::string> reduceBrightness;

        bool operator==(const PowerSettings&) const = default;

        // The lenient reading of a settings object; it never fails.
        static PowerSettings readLenient(const nlohmann::json& object);
        // `object[key]` as a JSON integer, or as a text of an optional sign and decimal digits
        // within the signed 64-bit range; no value for anything else.
        static std::optional<std::int64_t> decodeIntOrText(const nlohmann::json& object,
                                                           std::string_view key);
    };

    struct SPPowerHwconfigInformation {
        std::optional<std::string> sppowerUpsInstalled;

        bool operator==(const SPPowerHwconfigInformation&) const = default;
    };

    struct SPPowerAcChargerInformation {
        std::optional<std::string> sppowerAcChargerFamily;
        std::optional<std::string> sppowerAcChargerID;
        std::optional<std::string> sppowerAcChargerSerialNumber;
        std::optional<std::string> sppowerAcChargerWatts;
        std::optional<std::string> sppowerBatteryChargerConnected;
        std::optional<std::string> sppowerBatteryIsCharging;

        bool operator==(const SPPowerAcChargerInformation&) const = default;
    };

    // One group of scheduled power events.
    struct SPPowerScheduledEventsInfo {
        struct SPPowerScheduledEventItem {
            std::optional<std::int64_t> appPID;
            std::optional<std::string> eventType;
            std::optional<std::string> scheduledBy;
            std::optional<std::string> time;
            std::optional<bool> userVisible;

            bool operator==(const SPPowerScheduledEventItem&) const = default;
        };

        std::optional<std::vector<SPPowerScheduledEventItem>> items;
        std::optional<std::string> name;

        bool operator==(const SPPowerScheduledEventsInfo&) const = default;
    };

    struct SPPowerDataType {
        std::optional<std::string> name;
        std::optional<SPPowerBatteryChargeInfo> sppowerBatteryChargeInfo;
        std::optional<SPPowerBatteryHealthInfo> sppowerBatteryHealthInfo;
        std::optional<SPPowerBatteryModelInfo> sppowerBatteryModelInfo;
        std::optional<PowerSettings> acPower;
        std::optional<PowerSettings> batteryPower;
        std::optional<SPPowerHwconfigInformation> sppowerHwconfigInformation;
        std::optional<SPPowerAcChargerInformation> sppowerAcChargerInformation;
        std::optional<std::vector<SPPowerScheduledEventsInfo>> sppowerScheduledEventsInfo;

        bool operator==(const SPPowerDataType&) const = default;
    };

    std::optional<std::vector<SPPowerDataType>> spPowerDataType;

    bool operator==(const PowerInfo&) const = default;

    // The whole report, or the error that made it fail (kErrorDomain of ProfilerJson.h).
    static Result<PowerInfo> decode(std::string_view json);
    // The keys in field order, absent fields left out, the settings' integers as JSON numbers.
    nlohmann::ordered_json encode() const;
};

}  // namespace corvane::inventory
