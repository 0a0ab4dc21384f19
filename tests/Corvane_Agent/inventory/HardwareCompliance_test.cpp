#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Corvane_Agent/core/Encoding.h"
#include "tests/Corvane_Agent/inventory/ComplianceReportingTestSupport.h"
#include "tests/Corvane_Agent/inventory/HardwareCollectorsTestSupport.h"

namespace corvane::testing {
namespace {

using inventory::ComplienceJobNHelper;
using nlohmann::json;

// The compliance helper over the real helper tool and the profiler stubs, its reports recorded.
class HardwareComplianceTest : public HardwareCollectorsTest {
  protected:
    HardwareComplianceTest() {
        compliance_ = std::make_unique<ComplienceJobNHelper>(
            ComplienceJobNHelper::Neighbours{&bed_.remote}, reports_.reporting());
    }
    ~HardwareComplianceTest() override { pumpMainUntilIdle(); }

    void setProfilerText(const std::string& dataType, const std::string& text) {
        std::ofstream(stubFolder() / ("system_profiler." + dataType + ".out"), std::ios::trunc)
            << text;
    }
    // Saves the baseline and pumps the main queue until its completion ran; false on time-out.
    bool saveBaseline(const std::vector<std::string>& types) {
        int completions = 0;
        bool onMain = true;
        compliance_->saveHardwareComplianceDataList(types, [&] {
            ++completions;
            onMain = onMain && isMainThread();
        });
        const bool done = pumpMainUntil([&] { return completions > 0; }, std::chrono::seconds(30));
        pumpMainUntilIdle();
        EXPECT_EQ(completions, 1);
        EXPECT_TRUE(onMain);
        return done;
    }
    // The baseline, decoded from Base64: the JSON text.
    std::string baselineText() const {
        const auto stored = UserDefaults::standard().string("ComplianceValues");
        const auto bytes = stored ? corvane::base64Decode(*stored) : std::nullopt;
        return bytes ? std::string(bytes->begin(), bytes->end()) : "";
    }
    // Runs a check and pumps until a report arrived; "" when none did.
    std::string check(const std::vector<std::string>& types) {
        const auto sent = bodies_.size();
        compliance_->checkHardwareCompliance(types);
        pumpMainUntil([&] { return bodies_.size() > sent; }, std::chrono::seconds(30));
        return bodies_.size() > sent ? bodies_.back() : "";
    }
    bool logged(const std::string& text) const {
        for (const auto& entry : log_->entries()) {
            if (entry.message.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    ComplianceReportRecorder reports_;
    std::unique_ptr<ComplienceJobNHelper> compliance_;
    std::vector<std::string>& bodies_ = reports_.bodies;
};

TEST_F(HardwareComplianceTest, BaselineKeepsTheTypesThatCouldBeReadAsSortedPrettyJson) {
    ASSERT_TRUE(saveBaseline({"RAM", "GPU", "Bogus"}));
    const std::string text = baselineText();
    const json baseline = json::parse(text);
    EXPECT_EQ(text, baseline.dump(2));  // pretty-printed, keys sorted
    EXPECT_TRUE(baseline.at("GPU").is_object());
    ASSERT_TRUE(baseline.at("RAM").is_array());
    EXPECT_EQ(baseline.at("RAM").at(0).at("dimmManufacturer"), "Micron");
    EXPECT_FALSE(baseline.contains("Bogus"));
    EXPECT_TRUE(logged("Error fetching Bogus: No hardware matched"));

    // A new rule replaces the whole baseline; an empty memory text is left out.
    setProfilerText("SPMemoryDataType", R"({"SPMemoryDataType":[]})");
    ASSERT_TRUE(saveBaseline({"RAM"}));
    EXPECT_EQ(json::parse(baselineText()), json::object());
    EXPECT_TRUE(logged("decodeJSONData failed not able to save data for RAM"));
    EXPECT_TRUE(saveBaseline({}));
}

TEST_F(HardwareComplianceTest, CheckAfterANewBaselineReportsCompliantOnceAcknowledged) {
    UserDefaults::standard().set("HardwareComplianceStatus", PlistValue(-1));
    ASSERT_TRUE(saveBaseline({"RAM", "GPU"}));
    const std::string report = check({"RAM", "GPU"});
    EXPECT_EQ(reportElement(report, "CompliancePolicy"), "28");
    EXPECT_EQ(reportElement(report, "CompliancePolicyStatus"), "1");
    EXPECT_EQ(report.find("OutOfComplianceReason"), std::string::npos);
    EXPECT_EQ(UserDefaults::standard().integer("HardwareComplianceStatus"), 1);
}

TEST_F(HardwareComplianceTest, ChangedTypesAreNamedInTheOrderTheirComparisonsFinished) {
    // No displays baseline: that comparison logs its sentence, which tells the test it is done.
    ASSERT_TRUE(saveBaseline({"RAM"}));
    UserDefaults::standard().set("HardwareComplianceStatus", PlistValue(-1));
    setProfilerReport("SPMemoryDataType", "memory-apple-silicon.json");  // an object, not a list
    // Memory answers only after the displays comparison has finished.
    const auto memoryHold = stubFolder() / "system_profiler.SPMemoryDataType.hold";
    std::ofstream(memoryHold).close();
    compliance_->checkHardwareCompliance({"RAM", "GPU"});
    const std::string gpuSentence =
        "Expected value for key GPU is not a dictionary or array of dictionaries.";
    ASSERT_TRUE(pumpMainUntil([&] { return logged(gpuSentence); }));
    std::filesystem::remove(memoryHold);
    ASSERT_TRUE(pumpMainUntil([&] { return !bodies_.empty(); }));
    EXPECT_EQ(reportElement(bodies_.back(), "CompliancePolicyStatus"), "0");
    EXPECT_EQ(reportElement(bodies_.back(), "OutOfComplianceReason"),
              gpuSentence + ", RAM got changed.");
}

TEST_F(HardwareComplianceTest, MissingBaselineIsAChangeAndUnreadableHardwareIsNot) {
    ASSERT_TRUE(saveBaseline({"RAM"}));
    UserDefaults::standard().set("HardwareComplianceStatus", PlistValue(-1));
    EXPECT_EQ(reportElement(check({"RAM", "Battery"}), "OutOfComplianceReason"),
              "Expected value for key Battery is not a dictionary or array of dictionaries. got "
              "changed.");

    // One collector failing beside one that reads: the failed one counts as unchanged.
    UserDefaults::standard().set("HardwareComplianceStatus", PlistValue(0));
    std::filesystem::remove(stubFolder() / "system_profiler.SPPowerDataType.out");
    setStubOutput("system_profiler", "not json");
    EXPECT_EQ(reportElement(check({"RAM", "Battery"}), "CompliancePolicyStatus"), "1");
    EXPECT_TRUE(logged("Error fetching Battery: "));

    // Every collector failing: no hardware was seen, so no status at all is reported.
    UserDefaults::standard().set("HardwareComplianceStatus", PlistValue(0));
    std::filesystem::remove(stubFolder() / "system_profiler.SPMemoryDataType.out");
    const auto sent = bodies_.size();
    compliance_->checkHardwareCompliance({"RAM", "Battery", "Bogus"});
    ASSERT_TRUE(pumpMainUntil([&] { return logged("no hardware compliance status reported"); }));
    pumpMainUntilIdle();
    EXPECT_EQ(bodies_.size(), sent);
    EXPECT_EQ(UserDefaults::standard().integer("HardwareComplianceStatus"), 0);
    EXPECT_TRUE(logged("Error fetching RAM: "));
    EXPECT_TRUE(logged("No hardware matched for Bogus"));
}

TEST_F(HardwareComplianceTest, FreshValuesAreComparedAsWholeValues) {
    const struct {
        const char* baseline;
        std::string memoryText;
        bool changed;
    } cases[] = {
        // The memory text is the collector's: one object from a single-entry report.
        {R"({"RAM":[{"dimmManufacturer":"Hynix","dimmType":"LPDDR5","spMemoryDataType":"16 GB"}]})",
         "memory-apple-silicon.json", true},
        {R"({"RAM":{"spMemoryDataType":"16 GB","dimmType":"LPDDR5","dimmManufacturer":"Hynix"}})",
         "memory-apple-silicon.json", false},
        {R"({"RAM":[{"dimmManufacturer":"Micron","dimmSize":"8 GB","dimmType":"DDR4"},
                    {"dimmManufacturer":"Micron","dimmSize":"8 GB","dimmType":"DDR4"}]})",
         "memory-modules.json", false},
        {R"({"RAM":[{"dimmManufacturer":"Micron","dimmSize":"8 GB","dimmType":"DDR4"}]})",
         "memory-modules.json", true},
        {R"({"RAM":[]})", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.baseline);
        UserDefaults::standard().set("ComplianceValues",
                                     PlistValue(corvane::base64Encode(std::string(c.baseline))));
        UserDefaults::standard().set("HardwareComplianceStatus", PlistValue(-1));
        if (c.memoryText.empty()) {
            setProfilerText("SPMemoryDataType", R"({"SPMemoryDataType":[]})");
        } else {
            setProfilerReport("SPMemoryDataType", c.memoryText);
        }
        const std::string report = check({"RAM"});
        EXPECT_EQ(reportElement(report, "CompliancePolicyStatus"), c.changed ? "0" : "1");
    }
}

}  // namespace
}  // namespace corvane::testing
