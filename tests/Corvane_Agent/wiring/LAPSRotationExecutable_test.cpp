#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "tests/Corvane_Agent/wiring/InstalledAgentTestSupport.h"

namespace corvane {
namespace {

using testing::requestField;
using namespace std::chrono_literals;

// The built agent with the real helper tool, handed a run-script job whose output carries the
// rotation-frequency tag: the tag reaches the password-rotation service, which refuses the change
// as no policy is in force, and the job is acknowledged.
TEST(LAPSRotationExecutableTest, RotationFrequencyTagReachesThePasswordRotationService) {
    testing::InstalledAgent agent("DEVICE-E2E-LAPS");
    agent.queueNextJob(testing::runScriptJob(
        "LR1", "Q8",
        "echo LAPS-MARKER&amp;lt;br/&amp;gt;!#corvane LAPS_PASSWORD_ROTATION_FREQUENCY Hours"));
    ASSERT_TRUE(agent.installHelper());
    ASSERT_TRUE(agent.startAgent());

    ASSERT_TRUE(testing::waitFor([&] { return !agent.bodiesOf("JobAck").empty(); }, 120s))
        << agent.agentOutput();
    const auto ack = agent.bodiesOf("JobAck").front();
    EXPECT_EQ(requestField(ack, "JobID"), "LR1");
    EXPECT_EQ(requestField(ack, "Success"), "true");

    ASSERT_TRUE(testing::waitFor(
        [&] { return agent.logged("LAPS is not enabled, cannot change rotation frequency"); },
        30s));
    EXPECT_LT(agent.logPosition("Changing rotation frequency to hours"),
              agent.logPosition("LAPS is not enabled, cannot change rotation frequency"));
    EXPECT_TRUE(agent.logged("Initializing LAPSConfig"));
    EXPECT_FALSE(agent.logged("[StandIn] LAPSService"));
}

}  // namespace
}  // namespace corvane
