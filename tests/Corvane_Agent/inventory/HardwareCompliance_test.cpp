#include <gtest/gtest.h>

#include <atomic>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "Corvane_Agent/core/Encoding.h"
#include "tests/Corvane_Agent/inventory/ComplianceReportingTestSupport.h"
#include "tests/Corvane_Agent/inventory/HardwareCollectorsTestSupport.h"
#include "tests/support/HeldMainQueue.h"

namespace corvane::testing {
namespace {

using inventory::ComplienceJobNHelper;
using nlohmann::json;

// The compliance helper over the real helper tool and the profiler stubs, its reports recorded.
class HardwareComplianceTest : public HardwareCollectorsTest {
  protected:
    HardwareComplianceTest() {
        ComplienceJobNHelper::Neighbours neighbours{&bed_.remote};
        neighbours.queue = queue_;
        compliance_ =
            std::make_unique<ComplienceJobNHelper>(std::move(neighbours), reports_.reporting());
    }
    ~HardwareComplianceTest() override {
        queue_->sync([] {});
        pumpMainUntilIdle();
    }

    void setProfilerText(const std::string& dataType, const std::string& text) {
        std::ofstream(stubFolder() / ("system_profiler." + dataType + ".out"), std::ios::trunc)
            << text;
    }
    // Saves the baseline and waits until its completion ran on the helper's queue; false on
    // time-out.
    bool saveBaseline(const std::vector<std::string>& types) {
        std::atomic<int> completions{0};
        std::atomic<bool> onMain{false};
        compliance_->saveHardwareComplianceDataList(types, [&] {
            ++completions;
            onMain = onMain || isMainThread();
        });
        const bool done = pumpMainUntil([&] { return completions > 0; }, std::chrono::seconds(30));
        pumpMainUntilIdle();
        EXPECT_EQ(completions, 1);
        EXPECT_FALSE(onMain);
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
        untilOnQueue([&] { return bodies_.size() > sent; });
        return bodies_.size() > sent ? bodies_.back() : "";
    }
    // Waits until `condition`, read on the helper's queue (where the reports are made and their
    // answers stored), holds; false after 30 s.
    bool untilOnQueue(const std::function<bool()>& condition) {
        return pumpMainUntil(
            [&] {
                bool holds = false;
                queue_->sync([&] { holds = condition(); });
                return holds;
            },
            std::chrono::seconds(30));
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
    std::shared_ptr<DispatchQueue> queue_ = DispatchQueue::serial("test.compliance");
    std::unique_ptr<ComplienceJobNHelper> compliance_;
    std::vector<std::string>& bodies_ = reports_.bodies;  // the helper's queue only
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

// With the display's thread inside a main-queue block that does not end (a stopped X server),
// a check is still collected, reported and its acknowledged status stored.
TEST_F(HardwareComplianceTest, CheckIsReportedAndStoredWhileTheMainQueueIsHeld) {
    ASSERT_TRUE(saveBaseline({"RAM"}));
    UserDefaults::standard().set("HardwareComplianceStatus", PlistValue(-1));
    HeldMainQueue display;
    compliance_->checkHardwareCompliance({"RAM"});
    bool reported = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!reported && std::chrono::steady_clock::now() < deadline) {
        queue_->sync([&] { reported = !bodies_.empty(); });
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(reported);
    EXPECT_EQ(reportElement(bodies_.back(), "CompliancePolicyStatus"), "1");
    EXPECT_EQ(UserDefaults::standard().integer("HardwareComplianceStatus"), 1);
    display.release();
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
    ASSERT_TRUE(untilOnQueue([&] { return !bodies_.empty(); }));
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
    ASSERT_TRUE(untilOnQueue([&] { return logged("no hardware compliance status reported"); }));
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
