#include "launcher/AgentStart.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/launchd/Launchd.h"
#include "tests/support/StubTools.h"
#include "tests/support/TempRoot.h"

namespace corvane::launcher {
namespace {

TEST(AgentStarter, WithSystemdTheAgentsUnitIsStartedNotItsProgram) {
    corvane::testing::putStubToolsOnPath();
    corvane::testing::TempRoot root;
    launchd::selectBackend(launchd::Backend::systemd);
    const auto start = agentStarter(root.path() / "no-such-program");
    EXPECT_FALSE(start());
    const std::vector<std::vector<std::string>> expected = {
        {"start", "com.brimlow.Corvane-Vorn.service"}};
    EXPECT_EQ(corvane::testing::stubCallsIn(root.path() / "tmp/stubs/systemctl.args"), expected);

    root.writeFile("tmp/stubs/systemctl.status", "5\n");
    root.writeFile("tmp/stubs/systemctl.out", "Unit com.brimlow.Corvane-Vorn.service not found.\n");
    const auto failure = start();
    ASSERT_TRUE(failure);
    EXPECT_NE(failure->description.find("not found"), std::string::npos);
    launchd::selectBackend(std::nullopt);
}

}  // namespace
}  // namespace corvane::launcher
