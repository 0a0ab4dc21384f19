#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Corvane_Agent/core/Encoding.h"
#include "platform/defaults/DefaultsLimits.h"
#include "tests/Corvane_Agent/inventory/HardwareCollectorsTestSupport.h"

namespace corvane::testing {
namespace {

using inventory::ComplienceJobNHelper;
using nlohmann::json;

// The compliance helper over the real helper tool and the profiler stubs, with its own preferences
// and a post that records each report and answers with an empty reply.
class HardwareComplianceTest : public HardwareCollectorsTest {
  protected:
    HardwareComplianceTest() {
        previousDefaults_ = UserDefaults::setStandard(
            std::make_shared<UserDefaults>(std::string(defaults::kStandardDomain)));
        ComplienceJobNHelper::Reporting reporting;
        reporting.timeZone = "UTC";
        reporting.preferences = &UserDefaults::standard();
        reporting.deviceId = [] { return std::string("D1"); };
        reporting.post = [this](const std::string&, const std::string& body, const std::string&,
                                auto completion) {
            bodies_.push_back(body);
            completion(std::string());
        };
        compliance_ = std::make_unique<ComplienceJobNHelper>(
            ComplienceJobNHelper::Neighbours{&bed_.remote}, std::move(reporting));
    }
    ~HardwareComplianceTest() override {
        pumpMainUntilIdle();
        UserDefaults::setStandard(previousDefaults_);
    }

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
    static std::string element(const std::string& body, const std::string& name) {
        const auto from = body.find("<" + name + ">");
        const auto to = body.find("</" + name + ">");
        if (from == std::string::npos || to == std::string::npos) {
            return "";
        }
        return body.substr(from + name.size() + 2, to - from - name.size() - 2);
    }
    bool logged(const std::string& text) const {
        for (const auto& entry : log_->entries()) {
            if (entry.message.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    std::shared_ptr<UserDefaults> previousDefaults_;
    std::unique_ptr<ComplienceJobNHelper> compliance_;
    std::vector<std::string> bodies_;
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
    EXPECT_EQ(element(report, "CompliancePolicy"), "28");
    EXPECT_EQ(element(report, "CompliancePolicyStatus"), "1");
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
    EXPECT_EQ(element(bodies_.back(), "CompliancePolicyStatus"), "0");
    EXPECT_EQ(element(bodies_.back(), "OutOfComplianceReason"), gpuSentence + ", RAM got changed.");
}

TEST_F(HardwareComplianceTest, MissingBaselineIsAChangeAndUnreadableHardwareIsNot) {
    ASSERT_TRUE(saveBaseline({"RAM"}));
    UserDefaults::standard().set("HardwareComplianceStatus", PlistValue(-1));
    EXPECT_EQ(element(check({"RAM", "Battery"}), "OutOfComplianceReason"),
              "Expected value for key Battery is not a dictionary or array of dictionaries. got "
              "changed.");

    // Every collector failing: nothing counts as changed.
    UserDefaults::standard().set("HardwareComplianceStatus", PlistValue(0));
    setStubOutput("system_profiler", "not json");
    std::filesystem::remove(stubFolder() / "system_profiler.SPMemoryDataType.out");
    std::filesystem::remove(stubFolder() / "system_profiler.SPPowerDataType.out");
    const std::string report = check({"RAM", "Battery", "Bogus"});
    EXPECT_EQ(element(report, "CompliancePolicyStatus"), "1");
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
        EXPECT_EQ(element(report, "CompliancePolicyStatus"), c.changed ? "0" : "1");
    }
}

}  // namespace
}  // namespace corvane::testing
