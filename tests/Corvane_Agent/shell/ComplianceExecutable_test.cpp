#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "tests/Corvane_Agent/shell/InstalledAgentTestSupport.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kComplianceDeviceId = "DEVICE-E2E-COMPLIANCE";

// The installed agent reads the rule from its managed configuration, collects the memory report
// through the real helper tool (the profiler is a stub answering from a fixture), keeps it as the
// baseline and reports the first check of the rule to the server.
TEST(ComplianceExecutableTest, HardwareRuleSavesTheBaselineAndReportsTheCheck) {
    testing::InstalledAgent agent(kComplianceDeviceId);
    agent.addManagedSections(
        "<key>CompliancePolicy</key><dict><key>HardwareChangeCompliancePolicy</key><dict>"
        "<key>RAM</key><string>True</string></dict></dict>");
    fs::create_directories(agent.root().path() / "tmp/stubs");
    fs::copy_file(fs::path(CORVANE_SOURCE_DIR) / "tests/fixtures/profiler/memory-modules.json",
                  agent.root().path() / "tmp/stubs/system_profiler.SPMemoryDataType.out");
    ASSERT_TRUE(agent.installHelper());
    ASSERT_TRUE(agent.startAgent());

    ASSERT_TRUE(
        testing::waitFor([&] { return !agent.bodiesOf("ComplianceJobResponse").empty(); }, 90s))
        << agent.agentOutput();
    const auto report = agent.bodiesOf("ComplianceJobResponse").front();
    EXPECT_EQ(testing::requestField(report, "CompliancePolicy"), "28") << report;
    EXPECT_EQ(testing::requestField(report, "DeviceID"), kComplianceDeviceId);
    EXPECT_NE(testing::readAll(agent.root().path() / "tmp/stubs/system_profiler.args")
                  .find("SPMemoryDataType"),
              std::string::npos);
    EXPECT_TRUE(testing::waitFor([&] { return agent.logged("JSON data: {"); }, 30s))
        << "the baseline is saved";
}

}  // namespace
}  // namespace corvane
