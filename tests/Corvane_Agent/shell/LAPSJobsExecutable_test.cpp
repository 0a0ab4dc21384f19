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

std::string lapsPolicyJob(const std::string& jobId, const std::string& account) {
    return "<Response><JobID>" + jobId + "</JobID><JobQueueID>Q-" + jobId +
           "</JobQueueID><JobXmlData><Job><Type>CORVANE_LAPS</Type><Name>e2e policy</Name>"
           "<LapsEnable>True</LapsEnable><CreateAccountIfNotPresent>True"
           "</CreateAccountIfNotPresent><PasswordLength>16</PasswordLength>"
           "<RotationFrequency>1</RotationFrequency><FrequencyPeriod>Days</FrequencyPeriod>"
           "<UserJSON><array><dict><Username>" +
           account +
           "</Username><Password>E2e-Policy-Pw-9</Password></dict></array>"
           "</UserJSON></Job></JobXmlData></Response>";
}

// The built agent with the real helper tool, handed a password-rotation policy naming an account
// that does not exist: the account script creates it as an administrator, the server hears of it
// as "New" and the job is acknowledged as done.
TEST(LAPSJobsExecutableTest, PolicyJobCreatesTheMissingAdministratorAndReportsIt) {
    testing::InstalledAgent agent("DEVICE-E2E-LAPSJOB");
    const fs::path scripts = agent.root().dataFolder() / "components/launchhd";
    fs::create_directories(scripts);
    for (const char* script : {"UserCreation.sh", "UserDeletion.sh"}) {
        fs::create_symlink(fs::path(corvane::testing::fixturesBin()) / "corvane-stub",
                           scripts / script);
    }
    const std::string account = "corvlapse2e";
    agent.queueNextJob(lapsPolicyJob("LP1", account));
    ASSERT_TRUE(agent.installHelper());
    ASSERT_TRUE(agent.startAgent());

    const fs::path creation = agent.root().path() / "tmp/stubs/UserCreation.sh.args";
    // The acknowledgement queue sends on its 30-second tick.
    ASSERT_TRUE(testing::waitFor(
        [&] { return !agent.bodiesOf("JobAck").empty() && fs::exists(creation); }, 150s))
        << agent.agentOutput();

    const auto args = testing::readAll(creation);
    EXPECT_NE(args.find("-t\nAdministrator\n"), std::string::npos) << args;
    EXPECT_NE(args.find(account), std::string::npos) << args;

    const auto reports = agent.bodiesOf("UpdateLapsAccount");
    ASSERT_FALSE(reports.empty()) << agent.agentOutput();
    EXPECT_EQ(requestField(reports.front(), "Status"), "New");
    EXPECT_NE(reports.front().find(account), std::string::npos);
    EXPECT_LT(agent.positionOf("UpdateLapsAccount"), agent.positionOf("JobAck"));

    const auto ack = agent.bodiesOf("JobAck").front();
    EXPECT_EQ(requestField(ack, "JobID"), "LP1");
    EXPECT_EQ(requestField(ack, "Success"), "true") << ack;
    EXPECT_EQ(ack.find("Job is not supported by Corvane Agent "), std::string::npos) << ack;
}

}  // namespace
}  // namespace corvane
