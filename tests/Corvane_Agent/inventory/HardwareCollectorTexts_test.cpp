#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Corvane_Agent/inventory/ComplienceJobNHelper.h"
#include "Corvane_Agent/inventory/HardwareCollectorTexts.h"
#include "tests/support/RecordingLogWriter.h"

namespace corvane::inventory {
namespace {

namespace text = collector_text;

std::string collectorReport(const std::string& name) {
    std::ifstream in(std::filesystem::path(CORVANE_PROFILER_FIXTURES) / name);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// What one parsing step of the helper completes with, called directly.
Result<std::string> stepResult(void (*step)(const std::string&,
                                            const ComplienceJobNHelper::Completion&),
                               const std::string& output) {
    std::optional<Result<std::string>> delivered;
    int completions = 0;
    step(output, [&](Result<std::string> result) {
        delivered = std::move(result);
        completions += 1;
    });
    EXPECT_EQ(completions, 1);
    return *delivered;
}

TEST(HardwareCollectorTextsTest, ComputerNameIsTrimmedEscapedAndParsesBack) {
    const std::string written = text::systemName("  Mac \"Pro\"\n");
    EXPECT_EQ(written, R"({"SystemName":"Mac \"Pro\""})");
    EXPECT_EQ(nlohmann::json::parse(written)["SystemName"], "Mac \"Pro\"");
    EXPECT_EQ(text::systemName("Büro\\Mac\t\r\n"), R"({"SystemName":"Büro\\Mac"})");
}

TEST(HardwareCollectorTextsTest, TextsByteForByte) {
    using Text = Result<std::string> (*)(const std::string&);
    struct Case {
        std::string name;
        Text make;
        std::string report;
        std::string expected;
    };
    const auto ram = [](const std::string& output) {
        return stepResult(ComplienceJobNHelper::parseRamOutput, output);
    };
    const auto processor = [](const std::string& output) {
        return stepResult(ComplienceJobNHelper::parseProcessorJSON, output);
    };
    const auto display = [](const std::string& output) {
        return stepResult(ComplienceJobNHelper::handleDisplaySuccess, output);
    };
    const auto gpu = [](const std::string& output) {
        return stepResult(ComplienceJobNHelper::processgpuOutput, output);
    };
    const std::vector<Case> cases = {
        {"two modules", ram, collectorReport("memory-modules.json"),
         R"([{"dimmType":"DDR4","dimmManufacturer":"Micron","dimmSize":"8 GB"},)"
         R"({"dimmType":"DDR4","dimmManufacturer":"Micron","dimmSize":"8 GB"}])"},
        {"module without size", ram, collectorReport("memory-module-without-size.json"),
         R"([{"dimmType":"DDR4","dimmManufacturer":"Micron","dimmSize":"8 GB"}])"},
        {"no incomplete module kept", ram, R"({"SPMemoryDataType":[{"_items":[{}]}]})", "[]"},
        {"entry without items", ram, collectorReport("memory-apple-silicon.json"),
         R"({"dimmType":"LPDDR5","dimmManufacturer":"Hynix","spMemoryDataType":"16 GB"})"},
        {"entry lacking a text", ram, R"({"SPMemoryDataType":[{"dimm_type":"x"}]})", ""},
        {"empty memory report", ram, "{}", ""},
        {"storage", text::storage, collectorReport("storage.json"),
         R"({"storageSizeInBytes":"500","deviceName":"APPLE SSD AP0512Z",)"
         R"("mediaName":"AppleAPFSMedia","isInternalDisk":"yes"})"},
        {"no volume", text::storage, R"({"SPStorageDataType":[]})",
         R"({"storageSizeInBytes":"","deviceName":"","mediaName":"","isInternalDisk":""})"},
        {"loader", text::uefi, collectorReport("hardware-apple-silicon.json"),
         R"({"osLoaderVersion":"10151.81.1"})"},
        {"no loader", text::uefi, R"({"SPHardwareDataType":[{}]})", R"({"osLoaderVersion":""})"},
        {"chip and count text", processor, collectorReport("hardware-apple-silicon.json"),
         R"({"chipType":"Apple M2","numberProcessors":"proc 8:4:4"})"},
        {"cpu type and count number", processor, collectorReport("hardware-count-as-number.json"),
         R"({"chipType":"Quad-Core Intel Core i7","numberProcessors":"8"})"},
        {"count as text", processor, R"({"SPHardwareDataType":[{"number_processors":"8 cores"}]})",
         R"({"chipType":"","numberProcessors":"8 cores"})"},
        {"machine", text::motherboard, collectorReport("hardware-count-as-number.json"),
         R"({"machineModel":"MacBookPro16,2","serialNumber":"C02TEST"})"},
        {"display serial", display, collectorReport("displays-apple-silicon.json"),
         R"({"serialNumber":"fd626d62"})"},
        {"display product id", display, collectorReport("displays-product-id-only.json"),
         R"({"serialNumber":"a050"})"},
        {"display after preamble", display, collectorReport("displays-after-preamble.txt"),
         R"({"serialNumber":"fd626d62"})"},
        {"gpu", gpu, collectorReport("displays-apple-silicon.json"),
         R"({"spdisplaysMtlgpufamilysupport":"spdisplays_metal3",)"
         R"("spdisplaysVendor":"sppci_vendor_Apple","sppciModel":"Apple M2"})"},
        {"gpu metal family", gpu, collectorReport("displays-without-screens.json"),
         R"({"spdisplaysMtlgpufamilysupport":"spdisplays_metal3",)"
         R"("spdisplaysVendor":"sppci_vendor_Apple","sppciModel":"Apple M2"})"},
        {"gpu after preamble", gpu, collectorReport("displays-after-preamble.txt"),
         R"({"spdisplaysMtlgpufamilysupport":"spdisplays_metal3",)"
         R"("spdisplaysVendor":"sppci_vendor_Apple","sppciModel":"Apple M2"})"},
        {"battery", text::battery, collectorReport("power.json"),
         R"({"sppowerBatterySerialNumber":"F8Y1234ABCD"})"},
        {"no battery", text::battery, collectorReport("power-desktop.json"),
         R"({"sppowerBatterySerialNumber":""})"},
    };
    for (const auto& c : cases) {
        const Result<std::string> made = c.make(c.report);
        ASSERT_TRUE(made.ok()) << c.name << ": " << made.error().description;
        EXPECT_EQ(made.value(), c.expected) << c.name;
    }
}

TEST(HardwareCollectorTextsTest, UnreadableReportsFailWithTheirLogLine) {
    const auto log = corvane::testing::RecordingLogWriter::install();
    struct Case {
        std::string name;
        Result<std::string> (*make)(const std::string&);
        std::string output;
        std::string function;
        std::string prefix;
    };
    const std::string notJson = "system_profiler: unknown data type\n";
    const std::string twice = collectorReport("displays-after-two-preambles.txt");
    const std::vector<Case> cases = {
        {"ram", text::ram, notJson, "parseRamOutput", "Error parsing JSON parseRamOutput: "},
        {"uefi", text::uefi, notJson, "uefiInfo", "Error parsing JSON uefiInfo: "},
        {"storage", text::storage, "{}", "storageInfo",
         "Error parsing JSON storageInfo storageInfo: "},
        {"display", text::display, twice, "handleDisplaySuccess",
         "Error parsing JSON handleDisplaySuccess: "},
        {"gpu", text::gpu, twice, "processgpuOutput", "Error parsing JSON processgpuOutput: "},
        {"battery", text::battery, notJson, "batteryInfo", "Error parsing JSON in batteryInfo: "},
        {"processor", text::processor, notJson, "parseProcessorJSON",
         "Error parsing JSON parseProcessorJSON: "},
        {"motherboard", text::motherboard, R"({"SPHardwareDataType":{}})", "motherboardInfo",
         "Error parsing JSON motherboardInfo: "},
    };
    for (const auto& c : cases) {
        const Result<std::string> made = c.make(c.output);
        ASSERT_FALSE(made.ok()) << c.name;
        const std::string line = c.prefix + made.error().description + " output :- " + c.output;
        bool found = false;
        for (const auto& entry : log->entries()) {
            found = found || (entry.message == line && entry.name == c.function &&
                              entry.level == LogLevel::INFO);
        }
        EXPECT_TRUE(found) << c.name;
    }

    // Bytes that are no UTF-8, and a displays report without a connected display.
    const Result<std::string> bytes = text::ram("{\"x\":\"\xff\"}");
    EXPECT_EQ(bytes.error(), (Error{"Invalid JSON string.", 0, ""}));
    EXPECT_TRUE(log->has(LogLevel::INFO, "Invalid JSON string."));
    const std::size_t lines = log->entries().size();
    const Result<std::string> screenless =
        text::display(collectorReport("displays-without-screens.json"));
    EXPECT_EQ(screenless.error(), (Error{"Invalid JSON string.", 0, ""}));
    EXPECT_EQ(log->entries().size(), lines);
    log->uninstall();
}

}  // namespace
}  // namespace corvane::inventory
