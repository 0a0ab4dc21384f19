#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "tests/Corvane_Agent/wiring/InstalledAgentTestSupport.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;

constexpr const char* kComplianceDeviceId = "DEVICE-E2E-COMPLIANCE";

// The installed agent reads the rule from its managed configuration, collects the memory report
// from the machine's own sources (no stub tool on its path; the memory total from a fixture under
// its root folder), keeps it as the baseline and reports the first check of the rule to the
// server.
TEST(ComplianceExecutableTest, HardwareRuleSavesTheBaselineAndReportsTheCheck) {
    testing::InstalledAgent agent(kComplianceDeviceId);
    agent.addManagedSections(
        "<key>CompliancePolicy</key><dict><key>HardwareChangeCompliancePolicy</key><dict>"
        "<key>RAM</key><string>True</string></dict></dict>");
    agent.useSystemPath();
    agent.root().writeFile("proc/meminfo", "MemTotal:       16096412 kB\n");
    ASSERT_TRUE(agent.installHelper());
    ASSERT_TRUE(agent.startAgent());

    ASSERT_TRUE(
        testing::waitFor([&] { return !agent.bodiesOf("ComplianceJobResponse").empty(); }, 90s))
        << agent.agentOutput();
    const auto report = agent.bodiesOf("ComplianceJobResponse").front();
    EXPECT_EQ(testing::requestField(report, "CompliancePolicy"), "28") << report;
    EXPECT_EQ(testing::requestField(report, "DeviceID"), kComplianceDeviceId);
    EXPECT_TRUE(testing::waitFor([&] { return agent.logged("JSON data: {"); }, 30s))
        << "the baseline is saved";
}

}  // namespace
}  // namespace corvane
