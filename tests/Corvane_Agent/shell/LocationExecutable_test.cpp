#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

#include "tests/Corvane_Agent/shell/InstalledAgentTestSupport.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;

constexpr const char* kLocationDeviceId = "DEVICE-E2E-LOCATION";

// The installed agent enrolls without a managed "Location" section, so the enrolled set-up starts
// the hourly timer and the real tracker; this computer has no location provider, so the tracker
// says so and no position is reported.
TEST(LocationExecutableTest, EnrolledAgentStartsTheTrackerAndReportsNoPositionWithoutAProvider) {
    testing::InstalledAgent agent(kLocationDeviceId);
    ASSERT_TRUE(agent.installHelper());
    ASSERT_TRUE(agent.startAgent());

    ASSERT_TRUE(testing::waitFor(
        [&] {
            return agent.logged(
                "Location updates not started: this computer has no location provider.");
        },
        60s))
        << agent.agentOutput();
    EXPECT_TRUE(agent.logged("Timer location update initial call : refresh()"));
    EXPECT_FALSE(agent.logged("[StandIn] LocationTracker"));
    // Other reports (device information) share the address; none carries a position.
    for (const auto& request :
         agent.server().requests(testing::FakeManagementServer::kVornServicePath)) {
        const auto body = nlohmann::json::parse(request.body, nullptr, false);
        EXPECT_FALSE(body.is_object() && body.contains("Latitude")) << request.body;
    }
}

}  // namespace
}  // namespace corvane
