#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "tests/Corvane_Agent/shell/InstalledAgentTestSupport.h"
#include "tests/support/StubTools.h"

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
        ASSERT_TRUE(agent.installHelper());
        // In place of the script the installation brought: the recording stub, or nothing.
        const fs::path script = agent.root().dataFolder() / "components/launchhd/UserTypeChange.sh";
        fs::remove(script);
        if (test.scriptInstalled) {
            fs::create_directories(script.parent_path());
            fs::create_symlink(fs::path(corvane::testing::fixturesBin()) / "corvane-stub", script);
        }
        ASSERT_TRUE(agent.startAgent());

        // The acknowledgement queue sends on its 30-second tick.
        ASSERT_TRUE(testing::waitFor([&] { return !agent.bodiesOf("JobAck").empty(); }, 120s))
            << agent.agentOutput();
        const std::string ack = agent.bodiesOf("JobAck").front();
        EXPECT_EQ(requestField(ack, "JobID"), "UM7");
        EXPECT_EQ(requestField(ack, "Success"), test.success) << ack;
        if (test.scriptInstalled) {
            EXPECT_EQ(testing::readAll(agent.root().path() / "tmp/stubs/UserTypeChange.sh.args"),
                      "-a\nalice\n--\n");
        } else {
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
