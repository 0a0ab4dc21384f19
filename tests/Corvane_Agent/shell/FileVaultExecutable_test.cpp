#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "tests/Corvane_Agent/shell/InstalledAgentTestSupport.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::requestField;
using namespace std::chrono_literals;

std::string fileVaultJob(const std::string& jobId) {
    return "<Response><JobID>" + jobId + "</JobID><JobQueueID>Q-" + jobId +
           "</JobQueueID><JobKind>Deploy</JobKind><JobXmlData><Job><Type>"
           "OVERRIDE_USERCONFIGURED_FILEVAULTKEY</Type><OverrideMethod>AdminCreds</OverrideMethod>"
           "<AccountUsername>admin</AccountUsername><AccountPassword>E2E-FV-PW</AccountPassword>"
           "</Job></JobXmlData></Response>";
}

// The built agent with the real helper tool, handed two FileVault recovery-key jobs with the
// job's administrator credentials: the first runs the script as root and stores the done flag,
// the second is a success at once; each is acknowledged once with its kind.
TEST(FileVaultExecutableTest, AdminCredsJobChangesTheKeyOnceAndTheNextIsDoneAtOnce) {
    testing::InstalledAgent agent("DEVICE-E2E-FV");
    const fs::path script = agent.root().dataFolder() / "components/launchhd/ChangeFilevaultKey.sh";
    fs::create_directories(script.parent_path());
    fs::create_symlink(fs::path(CORVANE_FIXTURES_BIN) / "corvane-stub", script);
    fs::create_directories(agent.root().path() / "tmp/stubs");
    std::ofstream(agent.root().path() / "tmp/stubs/ChangeFilevaultKey.sh.out")
        << "New recovery key: E2E-KEY-1234\nFileVault recovery key changed successfully.\n";
    agent.queueNextJob(fileVaultJob("FV1"));
    agent.queueNextJob(fileVaultJob("FV2"));
    ASSERT_TRUE(agent.installHelper());
    ASSERT_TRUE(agent.startAgent());

    // The acknowledgement queue sends on its 30-second tick.
    ASSERT_TRUE(testing::waitFor([&] { return agent.bodiesOf("JobAck").size() >= 2; }, 150s))
        << agent.agentOutput();
    const auto acks = agent.bodiesOf("JobAck");
    ASSERT_EQ(acks.size(), 2u);
    // The first job's acknowledgement may be queued after the second's: the second finds the
    // flag already stored while the first still finishes.
    std::set<std::string> acknowledged;
    for (const auto& ack : acks) {
        acknowledged.insert(requestField(ack, "JobID").value_or(""));
        EXPECT_EQ(requestField(ack, "Success"), "true") << ack;
        EXPECT_EQ(requestField(ack, "JobKind"), "Deploy") << ack;
    }
    EXPECT_EQ(acknowledged, (std::set<std::string>{"FV1", "FV2"}));
    EXPECT_EQ(testing::readAll(agent.root().path() / "tmp/stubs/ChangeFilevaultKey.sh.args"),
              "admin\nE2E-FV-PW\n--\n");
    EXPECT_TRUE(agent.logged("FileVault Override Status saved to Keychain: true"));
    EXPECT_FALSE(agent.logged("[StandIn] FilevaultRecoveryKeyOverrideHandler"));
    // The new key the script prints never reaches the agent's log; the password reaches neither
    // log.
    EXPECT_FALSE(agent.logged("E2E-KEY-1234"));
    EXPECT_FALSE(agent.logged("E2E-FV-PW"));
    EXPECT_EQ(testing::readAll(agent.root().path() / "tmp/CorvaneAgent.CommandLineHelperError.log")
                  .find("E2E-FV-PW"),
              std::string::npos);
}

}  // namespace
}  // namespace corvane
