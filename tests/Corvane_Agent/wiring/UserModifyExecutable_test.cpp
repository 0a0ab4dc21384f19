#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "tests/Corvane_Agent/shell/LocalAccountFiles.h"
#include "tests/Corvane_Agent/wiring/InstalledAgentTestSupport.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::requestField;
using namespace std::chrono_literals;

std::string userModifyJob(const std::string& jobId) {
    return "<Response><JobID>" + jobId + "</JobID><JobQueueID>Q-" + jobId +
           "</JobQueueID><JobXmlData><Job><Type>macOS User Modify</Type><UserNames>alice"
           "</UserNames><ChangeUserType>Change to Administrator</ChangeUserType></Job>"
           "</JobXmlData></Response>";
}

// The built agent with the real helper tool, handed a "macOS User Modify" job for "alice": the
// type-change script runs as root and its outcome is acknowledged.
TEST(UserModifyExecutableTest, TypeChangeRunsTheScriptAndAcknowledgesItsOutcome) {
    struct Case {
        bool scriptInstalled;
        std::string success;
    };
    for (const Case& test : {Case{true, "true"}, Case{false, "false"}}) {
        testing::InstalledAgent agent(test.scriptInstalled ? "DEVICE-E2E-UM1" : "DEVICE-E2E-UM2");
        agent.queueNextJob(userModifyJob("UM7"));
        testing::writeAccountFiles(agent.root().path(), {{"alice", 41020, "Alice", "", false}});
        ASSERT_TRUE(agent.installHelper());
        if (!test.scriptInstalled) {
            fs::remove(agent.root().dataFolder() / "components/launchhd/UserTypeChange.sh");
        }
        ASSERT_TRUE(agent.startAgent());

        // The acknowledgement queue sends on its 30-second tick.
        ASSERT_TRUE(testing::waitFor([&] { return !agent.bodiesOf("JobAck").empty(); }, 120s))
            << agent.agentOutput();
        const std::string ack = agent.bodiesOf("JobAck").front();
        EXPECT_EQ(requestField(ack, "JobID"), "UM7");
        EXPECT_EQ(requestField(ack, "Success"), test.success) << ack;
        // "alice" is an administrator only where the script ran.
        EXPECT_EQ(testing::groupHolds(agent.root().path(), "sudo", "alice"), test.scriptInstalled);
        if (!test.scriptInstalled) {
            EXPECT_NE(requestField(ack, "JobComments")
                          .value_or("")
                          .find("UserTypeChange.sh: No such file or directory"),
                      std::string::npos)
                << ack;
        }
        EXPECT_FALSE(agent.logged("[StandIn] UserManager::changeUserTypeRunScriptCommand"));
    }
}

}  // namespace
}  // namespace corvane
