#include "Corvane_Agent/inventory/ComplianceManager.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/Corvane_Agent/core/SettingsTestSupport.h"

namespace corvane::inventory::testing {
namespace {

class RecordingChecks : public UptimeAndHardwareChecks {
  public:
    void checkUptimeCompliant(std::int64_t time, const std::string& period) override {
        calls.push_back("uptime " + std::to_string(time) + " " + period);
    }
    void checkHardwareCompliance(const std::vector<std::string>& hardwareTypes) override {
        std::string list;
        for (const auto& name : hardwareTypes) {
            list += " " + name;
        }
        calls.push_back("hardware" + list);
    }
    std::vector<std::string> calls;
};

using ComplianceTest = corvane::testing::SettingsTest;

TEST_F(ComplianceTest, StoredSettingsStartTheChecksTheyDescribe) {
    const std::optional<PlistValue> none;
    const PlistValue on("true");
    const PlistValue ramAndNumber(PlistArray{PlistValue("RAM"), PlistValue(3)});
    const PlistValue emptyList(PlistArray{});
    const PlistValue gpuRam(PlistArray{PlistValue("GPU"), PlistValue("RAM")});
    const struct {
        std::optional<PlistValue> uptime;
        std::optional<PlistValue> hardwareSwitch;
        std::optional<PlistValue> hardwareList;
        std::vector<std::string> calls;
    } cases[] = {
        {PlistValue("24--Hours"), none, none, {"uptime 24 Hours"}},
        {PlistValue("24--Hours--x"), none, none, {"uptime 24 Hours"}},
        {PlistValue("+7--Days"), none, none, {"uptime 7 Days"}},
        {PlistValue("-3--Days"), none, none, {"uptime -3 Days"}},
        {PlistValue("24"), on, gpuRam, {"hardware GPU RAM"}},
        {PlistValue(" 24--Hours"), none, none, {}},
        {PlistValue("2.5--Hours"), none, none, {}},
        {PlistValue("--Hours"), none, none, {}},
        {PlistValue("+-7--Days"), none, none, {}},
        {PlistValue("99999999999999999999--Days"), on, emptyList, {"hardware"}},
        {PlistValue(24), none, none, {}},
        {none, PlistValue("True"), gpuRam, {}},
        {none, on, ramAndNumber, {}},
        {none, on, PlistValue("RAM"), {}},
        {none, on, none, {}},
        {none, on, emptyList, {"hardware"}},
        {PlistValue("5--Minutes"), on, gpuRam, {"uptime 5 Minutes", "hardware GPU RAM"}},
        {none, none, none, {}},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        const std::pair<const char*, const std::optional<PlistValue>*> keys[] = {
            {"IsUptimeComplianceIsEnabled", &c.uptime},
            {"IsHardwareComplianceIsEnabled", &c.hardwareSwitch},
            {"HardwareComplianceArray", &c.hardwareList},
        };
        for (const auto& [key, value] : keys) {
            if (*value) {
                preferences().set(key, **value);
            } else {
                preferences().remove(key);
            }
        }
        const std::size_t logged = log_->entries().size();
        RecordingChecks checks;
        ComplianceManager(checks, preferences()).checkCompliance();
        EXPECT_EQ(checks.calls, c.calls) << "case " << i;
        EXPECT_EQ(log_->entries().size(), logged) << "case " << i;
    }
}

}  // namespace
}  // namespace corvane::inventory::testing
