#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "Corvane_Agent/core/EncryptionManager.h"
#include "platform/paths/Paths.h"
#include "tests/Corvane_Agent/wiring/InstalledAgentTestSupport.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::plistText;
using testing::requestField;
using namespace std::chrono_literals;

constexpr const char* kRunScriptDeviceId = "DEVICE-E2E-RS";
constexpr const char* kRunScriptJobId = "RS7";
constexpr const char* kPollingKey = "RemoteSupportPollingMechanism";

// The built agent under a temporary root folder with the real helper tool, handed one run-script
// job by the loopback server: a script line and a polling tag line. The server escapes the line
// separator twice, as the fetch unescapes the reply once before it parses it.
TEST(RunScriptExecutableTest, RunsTheFetchedScriptAsRootAndAcknowledgesItsOutputAndPolling) {
    testing::InstalledAgent agent(kRunScriptDeviceId);
    agent.queueNextJob(testing::runScriptJob(
        kRunScriptJobId, "Q7",
        "echo RS-MARKER-7&amp;lt;br/&amp;gt;!#corvane PollingMechanism LongPoll"));
    ASSERT_TRUE(agent.installHelper());
    ASSERT_TRUE(agent.startAgent());

    // The acknowledgement queue sends on its 30-second tick.
    ASSERT_TRUE(testing::waitFor([&] { return !agent.bodiesOf("JobAck").empty(); }, 120s))
        << agent.agentOutput();
    ASSERT_GE(agent.positionOf("JobProgressAck"), 0);
    EXPECT_LT(agent.positionOf("JobProgressAck"), agent.positionOf("JobAck"));

    const auto acks = agent.bodiesOf("JobAck");
    ASSERT_EQ(acks.size(), 1u);
    const std::string& ack = acks.front();
    EXPECT_EQ(requestField(ack, "JobID"), kRunScriptJobId);
    EXPECT_EQ(requestField(ack, "Success"), "true");
    EXPECT_TRUE(requestField(ack, "JobComments")
                    .value_or("")
                    .starts_with("=====Runscript Output===== RS-MARKER-7"))
        << ack;
    EXPECT_EQ(requestField(ack, "ExtraInfo"), "remotepolling=LongPoll");

    const fs::path script = agent.root().dataFolder() / ("components/launchhd/Custom_Script_" +
                                                         std::string(kRunScriptJobId) + ".sh");
    EXPECT_TRUE(testing::waitFor([&] { return !fs::exists(script); }, 30s));

    EXPECT_EQ(plistText(paths::resolve("~/Library/Preferences/com.brimlow.Corvane-Vorn.plist"),
                        kPollingKey),
              "LongPoll");
    const auto mirror =
        plistText(agent.program().parent_path() / "com.brimlow.Corvane-Vorn.plist", kPollingKey);
    ASSERT_TRUE(mirror.has_value());
    EXPECT_EQ(EncryptionManager::shared().decryptFromBase64(*mirror), "LongPoll");
}

}  // namespace
}  // namespace corvane
