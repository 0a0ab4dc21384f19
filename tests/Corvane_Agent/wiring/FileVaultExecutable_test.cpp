#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>

#include "Corvane_Agent/jobs/JobLimits.h"
#include "tests/Corvane_Agent/wiring/InstalledAgentTestSupport.h"
#include "tests/support/StubTools.h"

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
// the second is a success at once; each is acknowledged once with its kind. The first job's
// completion does not wait for the flag's write, so the server holds the second job until the
// flag is stored: a job that came sooner could still find it unset and change the key again.
TEST(FileVaultExecutableTest, AdminCredsJobChangesTheKeyOnceAndTheNextIsDoneAtOnce) {
    testing::InstalledAgent agent("DEVICE-E2E-FV");
    fs::create_directories(agent.root().path() / "tmp/stubs");
    std::ofstream(agent.root().path() / "tmp/stubs/ChangeFilevaultKey.sh.out")
        << "New recovery key: E2E-KEY-1234\nFileVault recovery key changed successfully.\n";
    agent.queueNextJob(fileVaultJob("FV1"));
    agent.server().enqueueReply(
        testing::FakeManagementServer::kDeviceServicesPath, "GetNextJob",
        testing::FakeManagementServer::Reply::held(200, fileVaultJob("FV2")));
    ASSERT_TRUE(agent.installHelper());
    // The installed script would look for the throw-away root's LUKS volume, which it lacks: the
    // stub stands in for a machine whose change succeeds.
    const fs::path script = agent.root().dataFolder() / "components/launchhd/ChangeFilevaultKey.sh";
    fs::remove(script);
    fs::create_symlink(fs::path(corvane::testing::fixturesBin()) / "corvane-stub", script);
    ASSERT_TRUE(agent.startAgent());

    // The job queue takes the first job on its 30-second tick, as the held fetch keeps the fetch
    // loop from kicking it.
    ASSERT_TRUE(testing::waitFor(
        [&] { return agent.logged("FileVault Override Status saved to Keychain: true"); }, 90s))
        << agent.agentOutput();
    agent.server().releaseReplies();
    // The acknowledgement queue sends on its 30-second tick.
    ASSERT_TRUE(testing::waitFor([&] { return agent.bodiesOf("JobAck").size() >= 2; }, 150s))
        << agent.agentOutput();
    const auto acks = agent.bodiesOf("JobAck");
    ASSERT_EQ(acks.size(), 2u);
    std::set<std::string> acknowledged;
    for (const auto& ack : acks) {
        acknowledged.insert(requestField(ack, "JobID").value_or(""));
        EXPECT_EQ(requestField(ack, "Success"), "true") << ack;
        EXPECT_EQ(requestField(ack, "JobKind"), "Deploy") << ack;
    }
    EXPECT_EQ(acknowledged, (std::set<std::string>{"FV1", "FV2"}));
    // The password reaches the script on its standard input, "-" standing in its place.
    EXPECT_EQ(testing::readAll(agent.root().path() / "tmp/stubs/ChangeFilevaultKey.sh.args"),
              "admin\n-\n--\n");
    EXPECT_FALSE(agent.logged("[StandIn] FilevaultRecoveryKeyOverrideHandler"));
    // The new key the script prints never reaches the agent's log; the password reaches neither
    // log.
    EXPECT_FALSE(agent.logged("E2E-KEY-1234"));
    EXPECT_FALSE(agent.logged("E2E-FV-PW"));
    EXPECT_EQ(testing::readAll(agent.root().path() / "tmp/CorvaneAgent.CommandLineHelperError.log")
                  .find("E2E-FV-PW"),
              std::string::npos);
}

// On a machine where no recovery key can change (the throw-away root is on no LUKS volume, and
// nothing would keep a new key), a job whose credentials come from the logged-in user fails at
// once with the script's words: no credential sheet is shown (the headless agent records its
// windows), the failure goes out on the acknowledgement queue's first tick, and the script job
// queued behind it runs.
TEST(FileVaultExecutableTest, WhereNoKeyCanChangeTheSheetJobFailsAtOnceAndHoldsNoQueue) {
    testing::InstalledAgent agent("DEVICE-E2E-FV-NONE");
    agent.useSystemPath();
    const fs::path ran = agent.root().path() / "ran-after-recovery-key";
    agent.queueNextJob(
        "<Response><JobID>FVP</JobID><JobQueueID>Q-FVP</JobQueueID><JobKind>Deploy</JobKind>"
        "<JobXmlData><Job><Type>OVERRIDE_USERCONFIGURED_FILEVAULTKEY</Type><OverrideMethod>"
        "Prompt</OverrideMethod></Job></JobXmlData></Response>");
    agent.queueNextJob(testing::runScriptJob("FVR", "Q-FVR", "touch '" + ran.string() + "'"));
    ASSERT_TRUE(agent.installHelper());
    ASSERT_TRUE(agent.startAgent());
    ASSERT_TRUE(testing::waitFor(
        [&] { return agent.jobAck("FVP").has_value() && agent.jobAck("FVR").has_value(); }, 150s))
        << agent.agentOutput() << agent.logText();

    const auto failure = *agent.jobAck("FVP");
    EXPECT_EQ(requestField(failure, "Success"), "false") << failure;
    EXPECT_NE(requestField(failure, "JobComments")
                  .value_or("")
                  .find("the root file system is not on a LUKS volume"),
              std::string::npos)
        << failure;
    EXPECT_EQ(requestField(*agent.jobAck("FVR"), "Success"), "true");
    EXPECT_TRUE(fs::exists(ran));
    EXPECT_FALSE(agent.logged("showUserCredentialPromt"));
    EXPECT_FALSE(agent.logged("presentUserCredentialSheet"));

    // The job was fetched, then answered on the acknowledgement queue's next tick.
    std::optional<std::chrono::system_clock::time_point> fetched;
    std::optional<std::chrono::system_clock::time_point> answered;
    for (const auto& request :
         agent.server().requests(testing::FakeManagementServer::kDeviceServicesPath)) {
        if (!fetched && request.plainBody.find("GetNextJob") != std::string::npos) {
            fetched = request.receivedAt;
        }
        if (!answered && requestField(request.plainBody, "JobID") == "FVP" &&
            requestField(request.plainBody, "Success")) {
            answered = request.receivedAt;
        }
    }
    ASSERT_TRUE(fetched && answered);
    EXPECT_LE(*answered - *fetched, jobs::kAckManagerTick + 10s);
}

}  // namespace
}  // namespace corvane
