#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "Corvane_Agent/inventory/DisplayAndGPUInfo.h"
#include "Corvane_Agent/inventory/SystemDataInfo.h"

namespace corvane::inventory {
namespace {

using Hardware = SystemDataInfo::SPHardwareDataType;
using Gpu = DisplayAndGPUInfo::SPDisplayDataType;
using Display = DisplayAndGPUInfo::SPDisplaysNdrv;
using DisplayPort = Display::SPDisplaysDisplayportDevice;

std::string fixture(const std::string& name) {
    std::ifstream in(std::filesystem::path(CORVANE_PROFILER_FIXTURES) / name);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The keys of the hardware table, in its order.
const std::vector<std::string> kHardwareKeys = {"activation_lock_status",
                                                "chip_type",
                                                "model_number",
                                                "_name",
                                                "boot_rom_version",
                                                "cpu_type",
                                                "current_processor_speed",
                                                "l2_cache_core",
                                                "l3_cache",
                                                "machine_model",
                                                "machine_name",
                                                "number_processors",
                                                "os_loader_version",
                                                "packages",
                                                "physical_memory",
                                                "platform_cpu_htt",
                                                "platform_UUID",
                                                "provisioning_UDID",
                                                "serial_number",
                                                "SMC_version_system"};
const std::vector<std::string> kGpuKeys = {"spdisplays_mtlgpufamilysupport",
                                           "_name",
                                           "_spdisplays_vram",
                                           "spdisplays_device-id",
                                           "spdisplays_metalfamily",
                                           "spdisplays_ndrvs",
                                           "sppci_cores",
                                           "spdisplays_revision-id",
                                           "spdisplays_vendor",
                                           "spdisplays_vram_shared",
                                           "sppci_bus",
                                           "sppci_device_type",
                                           "sppci_model"};
const std::vector<std::string> kDisplayKeys = {"_spdisplays_display-serial-number",
                                               "_IODisplayEDID",
                                               "_name",
                                               "_spdisplays_display-product-id",
                                               "_spdisplays_display-serial-number2",
                                               "_spdisplays_display-vendor-id",
                                               "_spdisplays_display-week",
                                               "_spdisplays_display-year",
                                               "_spdisplays_displayID",
                                               "_spdisplays_displayPath",
                                               "_spdisplays_displayport_device",
                                               "_spdisplays_displayRegID",
                                               "_spdisplays_edid",
                                               "_spdisplays_pixels",
                                               "_spdisplays_resolution",
                                               "spdisplays_ambient_brightness",
                                               "spdisplays_connection_type",
                                               "spdisplays_depth",
                                               "spdisplays_display_type",
                                               "spdisplays_main",
                                               "spdisplays_mirror",
                                               "spdisplays_online",
                                               "spdisplays_pixelresolution"};
const std::vector<std::string> kDisplayPortKeys = {"_name",
                                                   "spdisplays_displayport_current_bandwidth",
                                                   "spdisplays_displayport_current_lanes",
                                                   "spdisplays_displayport_current_spread",
                                                   "spdisplays_displayport_DPCD_version",
                                                   "spdisplays_displayport_errors_lane0",
                                                   "spdisplays_displayport_errors_lane1",
                                                   "spdisplays_displayport_errors_lane2",
                                                   "spdisplays_displayport_errors_lane3",
                                                   "spdisplays_displayport_hdcp_capability",
                                                   "spdisplays_displayport_max_bandwidth",
                                                   "spdisplays_displayport_max_lanes",
                                                   "spdisplays_displayport_max_spread",
                                                   "spdisplays_displayport_sink_ascii_name",
                                                   "spdisplays_displayport_sink_chip_version",
                                                   "spdisplays_displayport_sink_count",
                                                   "spdisplays_displayport_sink_sw_version",
                                                   "spdisplays_displayport_sink_vendor",
                                                   "spdisplays_displayport_valid_error_lane0",
                                                   "spdisplays_displayport_valid_error_lane1",
                                                   "spdisplays_displayport_valid_error_lane2",
                                                   "spdisplays_displayport_valid_error_lane3"};

// An object's keys as written.
std::vector<std::string> keysOf(const nlohmann::ordered_json& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items()) {
        keys.push_back(key);
    }
    return keys;
}

// The table's keys that the object holds, in the table's order.
std::vector<std::string> inTableOrder(const std::vector<std::string>& table,
                                      const nlohmann::ordered_json& object) {
    std::vector<std::string> keys;
    for (const auto& key : table) {
        if (object.contains(key)) {
            keys.push_back(key);
        }
    }
    return keys;
}

// One decoding case: with `error` empty the decode succeeds and `check` holds; otherwise the
// error's description starts with `error`.
template <typename Record>
struct DecodeCase {
    const char* name;
    std::string json;
    std::string error;
    std::function<void(const Record&)> check;
};

template <typename Record>
void expectDecodes(const std::vector<DecodeCase<Record>>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Result<Record> decoded = Record::decode(c.json);
        if (c.error.empty()) {
            ASSERT_TRUE(decoded.ok()) << decoded.error().description;
            c.check(decoded.value());
        } else {
            ASSERT_FALSE(decoded.ok());
            EXPECT_EQ(decoded.error().description.rfind(c.error, 0), 0u)
                << decoded.error().description;
        }
    }
}

std::string hardwareDocument(const std::string& entry) {
    return R"({"SPHardwareDataType": [)" + entry + "]}";
}

TEST(SystemDataInfo, DecodesByTheTypeRulesAndFailsAsAWhole) {
    const auto entry = [](const SystemDataInfo& info) -> const Hardware& {
        return info.spHardwareDataType->at(0);
    };
    const std::vector<DecodeCase<SystemDataInfo>> cases = {
        {"no key", "{}", "", [](const auto& i) { EXPECT_FALSE(i.spHardwareDataType); }},
        {"null", R"({"SPHardwareDataType": null})", "",
         [](const auto& i) { EXPECT_FALSE(i.spHardwareDataType); }},
        {"empty list", hardwareDocument(""), "",
         [](const auto& i) { EXPECT_EQ(i.spHardwareDataType, std::vector<Hardware>{}); }},
        {"empty entry", hardwareDocument("{}"), "",
         [&](const auto& i) { EXPECT_EQ(entry(i), Hardware{}); }},
        {"processors 8", hardwareDocument(R"({"number_processors": 8})"), "",
         [&](const auto& i) {
             EXPECT_EQ(entry(i).numberProcessors, Hardware::NumberProcessors(8));
         }},
        {"processors 8.0", hardwareDocument(R"({"number_processors": 8.0})"), "",
         [&](const auto& i) {
             EXPECT_EQ(entry(i).numberProcessors, Hardware::NumberProcessors(8));
         }},
        {"processors text of digits", hardwareDocument(R"({"number_processors": "8"})"), "",
         [&](const auto& i) {
             EXPECT_EQ(entry(i).numberProcessors, Hardware::NumberProcessors(std::string("8")));
         }},
        {"processors 1.5", hardwareDocument(R"({"number_processors": 1.5})"),
         "Value is not a string or integer", nullptr},
        {"processors true", hardwareDocument(R"({"number_processors": true})"),
         "Value is not a string or integer", nullptr},
        {"processors array", hardwareDocument(R"({"number_processors": []})"),
         "Value is not a string or integer", nullptr},
        {"processors object", hardwareDocument(R"({"number_processors": {}})"),
         "Value is not a string or integer", nullptr},
        {"packages as text", hardwareDocument(R"({"packages": "2"})"), "Expected to decode Int64",
         nullptr},
        {"packages 2", hardwareDocument(R"({"packages": 2})"), "",
         [&](const auto& i) { EXPECT_EQ(entry(i).packages, 2); }},
        {"packages beyond 64 bits", hardwareDocument(R"({"packages": 9223372036854775808})"),
         "Expected to decode Int64", nullptr},
        {"model as number", hardwareDocument(R"({"machine_model": 5})"),
         "Expected to decode String", nullptr},
        {"names and capitals", hardwareDocument(R"({"_name": "hardware_overview", "name": "other",
             "platform_UUID": "U1", "platform_uuid": "x", "provisioning_UDID": "P1",
             "provisioning_udid": "x", "SMC_version_system": "S1", "smc_version_system": "x",
             "unknown_key": 1})"),
         "",
         [&](const auto& i) {
             Hardware expected;
             expected.name = "hardware_overview";
             expected.platformUUID = "U1";
             expected.provisioningUDID = "P1";
             expected.smcVersionSystem = "S1";
             EXPECT_EQ(entry(i), expected);
         }},
        {"second entry fails the first too",
         hardwareDocument(R"({"serial_number": "A"}, {"serial_number": 7})"),
         "Expected to decode String", nullptr},
        {"entry not an object", hardwareDocument("5"), "Expected to decode Dictionary", nullptr},
        {"list not an array", R"({"SPHardwareDataType": {}})", "Expected to decode Array", nullptr},
        {"top level an array", "[]", "Expected to decode Dictionary", nullptr},
        {"not JSON", "{", "The given data was not valid JSON.", nullptr},
    };
    expectDecodes(cases);
}

TEST(SystemDataInfo, FailureNamesWhereInTheDocumentItHappened) {
    const auto decoded =
        SystemDataInfo::decode(hardwareDocument(R"({}, {"number_processors": false})"));
    ASSERT_FALSE(decoded.ok());
    EXPECT_EQ(decoded.error().description,
              "Value is not a string or integer Coding path: "
              "SPHardwareDataType[1].number_processors");
}

std::string displayDocument(const std::string& gpu) {
    return R"({"SPDisplaysDataType": [)" + gpu + "]}";
}
std::string withDisplay(const std::string& display) {
    return displayDocument(R"({"spdisplays_ndrvs": [)" + display + "]}");
}

TEST(DisplayAndGPUInfo, DecodesByTheTypeRulesAndFailsAsAWhole) {
    const auto display = [](const DisplayAndGPUInfo& info) -> const Display& {
        return info.spDisplaysDataType->at(0).spdisplaysNdrvs->at(0);
    };
    const std::vector<DecodeCase<DisplayAndGPUInfo>> cases = {
        {"no key", "{}", "", [](const auto& i) { EXPECT_FALSE(i.spDisplaysDataType); }},
        {"null", R"({"SPDisplaysDataType": null})", "",
         [](const auto& i) { EXPECT_FALSE(i.spDisplaysDataType); }},
        {"empty list", displayDocument(""), "",
         [](const auto& i) { EXPECT_EQ(i.spDisplaysDataType, std::vector<Gpu>{}); }},
        {"GPU without displays", displayDocument(R"({"_name": "GPU 1"})"), "",
         [](const auto& i) {
             EXPECT_EQ(i.spDisplaysDataType->at(0).name, "GPU 1");
             EXPECT_FALSE(i.spDisplaysDataType->at(0).spdisplaysNdrvs);
         }},
        {"display without DisplayPort", withDisplay(R"({"_name": "LCD"})"), "",
         [&](const auto& i) {
             EXPECT_EQ(display(i).name, "LCD");
             EXPECT_FALSE(display(i).spdisplaysDisplayportDevice);
         }},
        {"names at three levels and both serial numbers",
         displayDocument(R"({"_name": "GPU", "spdisplays_ndrvs": [{"_name": "LCD",
             "_spdisplays_display-serial-number": "S1",
             "_spdisplays_display-serial-number2": "S2",
             "_spdisplays_displayport_device": {"_name": "DP", "unknown": 1}}]})"),
         "",
         [&](const auto& i) {
             EXPECT_EQ(i.spDisplaysDataType->at(0).name, "GPU");
             EXPECT_EQ(display(i).name, "LCD");
             EXPECT_EQ(display(i).spdisplaysDisplaySerialNumber, "S1");
             EXPECT_EQ(display(i).spdisplaysDisplaySerialNumber2, "S2");
             DisplayPort expected;
             expected.name = "DP";
             EXPECT_EQ(display(i).spdisplaysDisplayportDevice, expected);
         }},
        {"DisplayPort without a name", withDisplay(R"({"_spdisplays_displayport_device": {}})"),
         "No value associated with key \"_name\"", nullptr},
        {"DisplayPort with a null name",
         withDisplay(R"({"_spdisplays_displayport_device": {"_name": null}})"),
         "Expected String value but found null", nullptr},
        {"DisplayPort not an object", withDisplay(R"({"_spdisplays_displayport_device": []})"),
         "Expected to decode Dictionary", nullptr},
        {"text as number", displayDocument(R"({"sppci_model": 5})"), "Expected to decode String",
         nullptr},
        {"display text as number", withDisplay(R"({"spdisplays_main": 1})"),
         "Expected to decode String", nullptr},
        {"displays holding a text", displayDocument(R"({"spdisplays_ndrvs": ["LCD"]})"),
         "Expected to decode Dictionary", nullptr},
        {"displays not a list", displayDocument(R"({"spdisplays_ndrvs": {}})"),
         "Expected to decode Array", nullptr},
        {"top level an array", "[]", "Expected to decode Dictionary", nullptr},
    };
    expectDecodes(cases);
}

TEST(SystemDataInfo, ReportsEncodeInTableOrderAndDecodeBackEqual) {
    for (const char* name : {"hardware-apple-silicon.json", "hardware-intel.json"}) {
        SCOPED_TRACE(name);
        const auto source = nlohmann::json::parse(fixture(name));
        const auto decoded = SystemDataInfo::decode(source.dump());
        ASSERT_TRUE(decoded.ok()) << decoded.error().description;

        const nlohmann::ordered_json encoded = decoded.value().encode();
        ASSERT_EQ(keysOf(encoded), std::vector<std::string>{"SPHardwareDataType"});
        const auto& entry = encoded["SPHardwareDataType"][0];
        EXPECT_EQ(keysOf(entry), inTableOrder(kHardwareKeys, entry));
        // Nothing the report held was lost or added.
        EXPECT_EQ(nlohmann::json::parse(encoded.dump()), source);

        const auto again = SystemDataInfo::decode(encoded.dump());
        ASSERT_TRUE(again.ok());
        EXPECT_EQ(again.value(), decoded.value());
    }
    const auto intel = SystemDataInfo::decode(fixture("hardware-intel.json")).value().encode();
    EXPECT_NE(intel.dump().find(R"("number_processors":4,)"), std::string::npos);
    const auto arm =
        SystemDataInfo::decode(fixture("hardware-apple-silicon.json")).value().encode();
    EXPECT_NE(arm.dump().find(R"("number_processors":"proc 8:4:4",)"), std::string::npos);
}

TEST(DisplayAndGPUInfo, ReportsEncodeInTableOrderAndDecodeBackEqual) {
    for (const char* name : {"displays-apple-silicon.json", "displays-intel.json"}) {
        SCOPED_TRACE(name);
        const auto source = nlohmann::json::parse(fixture(name));
        const auto decoded = DisplayAndGPUInfo::decode(source.dump());
        ASSERT_TRUE(decoded.ok()) << decoded.error().description;

        const nlohmann::ordered_json encoded = decoded.value().encode();
        const auto& gpu = encoded["SPDisplaysDataType"][0];
        EXPECT_EQ(keysOf(gpu), inTableOrder(kGpuKeys, gpu));
        const auto& display = gpu["spdisplays_ndrvs"][0];
        EXPECT_EQ(keysOf(display), inTableOrder(kDisplayKeys, display));
        if (display.contains("_spdisplays_displayport_device")) {
            const auto& port = display["_spdisplays_displayport_device"];
            EXPECT_EQ(keysOf(port), kDisplayPortKeys);
        }
        EXPECT_EQ(nlohmann::json::parse(encoded.dump()), source);

        const auto again = DisplayAndGPUInfo::decode(encoded.dump());
        ASSERT_TRUE(again.ok());
        EXPECT_EQ(again.value(), decoded.value());
    }
}

TEST(DisplayAndGPUInfo, DisplayPortNameIsAlwaysWrittenAndAbsentFieldsNever) {
    DisplayAndGPUInfo info;
    info.spDisplaysDataType.emplace()
        .emplace_back()
        .spdisplaysNdrvs.emplace()
        .emplace_back()
        .spdisplaysDisplayportDevice.emplace();
    EXPECT_EQ(info.encode().dump(),
              R"({"SPDisplaysDataType":[{"spdisplays_ndrvs":[{"_spdisplays_displayport_device":)"
              R"({"_name":""}}]}]})");
}

}  // namespace
}  // namespace corvane::inventory
