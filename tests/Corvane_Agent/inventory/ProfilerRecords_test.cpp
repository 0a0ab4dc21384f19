#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Corvane_Agent/inventory/MemoryInfo.h"
#include "Corvane_Agent/inventory/PowerInfo.h"
#include "Corvane_Agent/inventory/StorageInfo.h"

namespace corvane::inventory {
namespace {

// A volume with every required key; `edit` changes it before it is written.
std::string storageReport(const std::function<void(nlohmann::json&)>& edit = {}) {
    nlohmann::json volume = {
        {"_name", "Macintosh HD"},
        {"bsd_name", "disk3s1s1"},
        {"file_system", "APFS"},
        {"free_space_in_bytes", 100},
        {"ignore_ownership", "no"},
        {"mount_point", "/"},
        {"physical_drive",
         {{"device_name", "SSD"}, {"is_internal_disk", "yes"}, {"media_name", "Media"}}},
        {"size_in_bytes", 500},
        {"volume_uuid", "UUID"},
        {"writable", "no"},
        {"unknown_volume_key", 1}};
    nlohmann::json complete = volume;
    if (edit) {
        edit(volume);
    }
    return nlohmann::json{{"SPStorageDataType", {complete, volume}}, {"unknown", true}}.dump();
}

struct ReportCase {
    std::string name;
    std::string json;
    bool decodes;
};

TEST(ProfilerRecordsTest, MemoryReportsDecodeOrFailWhole) {
    const std::vector<ReportCase> cases = {
        {"empty report", "{}", true},
        {"empty list", R"({"SPMemoryDataType": []})", true},
        {"items null", R"({"SPMemoryDataType": [{"_items": null}]})", true},
        {"unknown keys", R"({"x": 1, "SPMemoryDataType": [{"y": [], "_items": [{"z": 2}]}]})",
         true},
        {"size as number", R"({"SPMemoryDataType": [{"_items": [{"dimm_size": 8}]}]})", false},
        {"element not an object", R"({"SPMemoryDataType": [{}, "entry"]})", false},
        {"not JSON", "Error: no memory", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MemoryInfo::decode(c.json).ok(), c.decodes) << c.name;
    }
    EXPECT_FALSE(MemoryInfo::decode("{}").value().spMemoryDataType.has_value());
    EXPECT_TRUE(
        MemoryInfo::decode(R"({"SPMemoryDataType": []})").value().spMemoryDataType.value().empty());
    EXPECT_FALSE(MemoryInfo::decode(R"({"SPMemoryDataType": [{"_items": null}]})")
                     .value()
                     .spMemoryDataType->front()
                     .items.has_value());
}

TEST(ProfilerRecordsTest, MemoryEntryWithoutItemsKeepsItsOwnTexts) {
    const auto info = MemoryInfo::decode(
        R"({"SPMemoryDataType": [{"dimm_type": "LPDDR5", "dimm_manufacturer": "Hynix",
            "SPMemoryDataType": "16 GB"}]})");
    ASSERT_TRUE(info.ok()) << info.error().description;
    const auto& entry = info.value().spMemoryDataType->front();
    EXPECT_FALSE(entry.items.has_value());
    EXPECT_EQ(entry.dimmType, "LPDDR5");
    EXPECT_EQ(entry.dimmManufacturer, "Hynix");
    EXPECT_EQ(entry.spMemoryDataType, "16 GB");
}

TEST(ProfilerRecordsTest, OneIncompleteVolumeFailsTheStorageReport) {
    const std::vector<ReportCase> cases = {
        {"complete", storageReport(), true},
        {"empty list", R"({"SPStorageDataType": []})", true},
        {"no list", "{}", false},
        {"no mount point", storageReport([](auto& v) { v.erase("mount_point"); }), false},
        {"mount point null", storageReport([](auto& v) { v["mount_point"] = nullptr; }), false},
        {"size as text", storageReport([](auto& v) { v["size_in_bytes"] = "500"; }), false},
        {"fractional free space", storageReport([](auto& v) { v["free_space_in_bytes"] = 1.5; }),
         false},
        {"size above the signed range",
         storageReport([](auto& v) { v["size_in_bytes"] = 18446744073709551615ULL; }), false},
        {"bsd name in other case", storageReport([](auto& v) {
             v["BSD_name"] = v["bsd_name"];
             v.erase("bsd_name");
         }),
         false},
        {"drive without media name",
         storageReport([](auto& v) { v["physical_drive"].erase("media_name"); }), false},
        {"drive not an object", storageReport([](auto& v) { v["physical_drive"] = "SSD"; }), false},
    };
    for (const auto& c : cases) {
        const auto info = StorageInfo::decode(c.json);
        EXPECT_EQ(info.ok(), c.decodes) << c.name;
        if (!info.ok()) {
            EXPECT_FALSE(info.error().description.empty()) << c.name;
        }
    }
}

TEST(ProfilerRecordsTest, StorageDriveKeepsItsOptionalKeysAbsentAndEncodesBack) {
    const auto info = StorageInfo::decode(storageReport());
    ASSERT_TRUE(info.ok()) << info.error().description;
    const SPStorageDataType& volume = info.value().spStorageDataType.front();
    EXPECT_EQ(volume.sizeInBytes, 500);
    EXPECT_EQ(volume.physicalDrive.mediaName, "Media");
    EXPECT_FALSE(volume.physicalDrive.mediumType.has_value());
    EXPECT_FALSE(volume.physicalDrive.physicalDriveProtocol.has_value());
    const nlohmann::ordered_json encoded = info.value().encode();
    EXPECT_EQ(encoded["SPStorageDataType"][0]["size_in_bytes"], 500);
    EXPECT_FALSE(encoded["SPStorageDataType"][0]["physical_drive"].contains("protocol"));
    EXPECT_EQ(StorageInfo::decode(encoded.dump()).value(), info.value());
}

TEST(ProfilerRecordsTest, PowerIntegerOrTextReading) {
    struct Case {
        nlohmann::json value;
        std::optional<std::int64_t> expected;
    };
    const std::vector<Case> cases = {
        {"+3", 3},
        {"-5", -5},
        {7, 7},
        {"3 ", std::nullopt},
        {"", std::nullopt},
        {"-", std::nullopt},
        {"1.5", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"9223372036854775807", INT64_MAX},
        {"+-3", std::nullopt},
        {3.5, std::nullopt},
        {true, std::nullopt},
        {nullptr, std::nullopt},
        {nlohmann::json::array({1}), std::nullopt},
    };
    for (const auto& c : cases) {
        const nlohmann::json settings = {{"Hibernate Mode", c.value}};
        EXPECT_EQ(PowerInfo::PowerSettings::decodeIntOrText(settings, "Hibernate Mode"), c.expected)
            << c.value.dump();
    }
    EXPECT_EQ(PowerInfo::PowerSettings::decodeIntOrText(nlohmann::json::object(), "Hibernate Mode"),
              std::nullopt);
}

TEST(ProfilerRecordsTest, PowerReportsDecodeOrFailWhole) {
    const std::vector<ReportCase> cases = {
        {"empty report", "{}", true},
        {"name only", R"({"SPPowerDataType": [{"_name": "x"}]})", true},
        {"AC Power null", R"({"SPPowerDataType": [{"AC Power": null}]})", true},
        {"settings mistyped", R"({"SPPowerDataType": [{"AC Power": {"Wake On LAN": 1,
            "LowPowerMode": [], "Disk Sleep Timer": {}}}]})",
         true},
        {"user visible bool", R"({"SPPowerDataType": [{"_items": [{"_items": [
            {"UserVisible": false}]}]}]})",
         true},
        {"AC Power as text", R"({"SPPowerDataType": [{"AC Power": "on"}]})", false},
        {"cycle count as text", R"({"SPPowerDataType": [{"sppower_battery_health_info":
            {"sppower_battery_cycle_count": "42"}}]})",
         false},
        {"max capacity as text", R"({"SPPowerDataType": [{"sppower_battery_charge_info":
            {"sppower_battery_max_capacity": "100"}}]})",
         false},
        {"user visible as number", R"({"SPPowerDataType": [{"_items": [{"_items": [
            {"UserVisible": 1}]}]}]})",
         false},
        {"app PID as text", R"({"SPPowerDataType": [{"_items": [{"_items": [
            {"appPID": "12"}]}]}]})",
         false},
        {"key in other case", R"({"SPPowerDataType": [{"_items": [{"_items": [
            {"apppid": "12"}]}]}]})",
         true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PowerInfo::decode(c.json).ok(), c.decodes) << c.name;
    }
    const auto absent = PowerInfo::decode(R"({"SPPowerDataType": [{"AC Power": null}]})");
    EXPECT_FALSE(absent.value().spPowerDataType->front().acPower.has_value());
}

TEST(ProfilerRecordsTest, PowerReportReadsSettingsLenientlyAndTwoLevelsOfEvents) {
    const auto info = PowerInfo::decode(R"({"SPPowerDataType": [{
        "AC Power": {"Disk Sleep Timer": "10", "System Sleep Timer": 1, "Wake On LAN": 1},
        "_items": [{"_name": "group", "_items": [
            {"appPID": 12, "eventtype": "wake", "UserVisible": true}]}]}]})");
    ASSERT_TRUE(info.ok()) << info.error().description;
    const auto& entry = info.value().spPowerDataType->front();
    EXPECT_EQ(entry.acPower->diskSleepTimer, 10);
    EXPECT_EQ(entry.acPower->systemSleepTimer, 1);
    EXPECT_FALSE(entry.acPower->wakeOnLAN.has_value());
    const auto& event = entry.sppowerScheduledEventsInfo->front().items->front();
    EXPECT_EQ(event.appPID, 12);
    EXPECT_EQ(event.userVisible, true);

    // Integers read from texts are written as numbers; absent fields are left out.
    const nlohmann::ordered_json encoded = info.value().encode();
    const auto& settings = encoded["SPPowerDataType"][0]["AC Power"];
    EXPECT_EQ(settings.dump(), R"({"Disk Sleep Timer":10,"System Sleep Timer":1})");
    EXPECT_EQ(encoded["SPPowerDataType"][0]["_items"][0]["_items"][0].dump(),
              R"({"appPID":12,"eventtype":"wake","UserVisible":true})");
}

}  // namespace
}  // namespace corvane::inventory
