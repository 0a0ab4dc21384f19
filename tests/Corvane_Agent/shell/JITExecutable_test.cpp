#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>

#include "tests/Corvane_Agent/shell/InstalledAgentTestSupport.h"
#include "tests/support/StubTools.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::requestField;
using namespace std::chrono_literals;

std::string scheduleJitJob(const std::string& jobId, const std::string& from) {
    // "ZGFlbW9u" is "daemon" in Base64.
    return "<Response><JobID>" + jobId + "</JobID><JobQueueID>Q-" + jobId +
           "</JobQueueID><JobXmlData><Job><Type>ScheduleJit</Type><JitId>jit-e2e</JitId>"
           "<UserName>ZGFlbW9u</UserName><DurationInMinutes>60</DurationInMinutes><From>" +
           from + "</From><Reason>maintenance</Reason></Job></JobXmlData></Response>";
}

// The built agent with the real helper tool, handed a "ScheduleJit" for "daemon" (an account of
// every Debian machine, no administrator) from now for an hour: the account-type script makes it
// an administrator as root, the job is acknowledged with its jitId and the countdown is shown.
TEST(JITExecutableTest, ScheduleJitRaisesTheAccountAndIsAcknowledgedWithItsJitId) {
    testing::InstalledAgent agent("DEVICE-E2E-JIT1");
    const fs::path scripts = agent.root().dataFolder() / "components/launchhd";
    fs::create_directories(scripts);
    for (const char* script : {"UserTypeChange.sh", "KillElevatedShells.sh"}) {
        fs::create_symlink(fs::path(corvane::testing::fixturesBin()) / "corvane-stub",
                           scripts / script);
    }
    agent.queueNextJob(scheduleJitJob("JIT1", testing::utcNowText()));
    ASSERT_TRUE(agent.installHelper());
    ASSERT_TRUE(agent.startAgent());

    const fs::path typeChange = agent.root().path() / "tmp/stubs/UserTypeChange.sh.args";
    const auto jitAcks = [&] {
        std::vector<std::string> acks;
        for (const auto& ack : agent.bodiesOf("JobAck")) {
            if (requestField(ack, "JobID") == "JIT1") {
                acks.push_back(ack);
            }
        }
        return acks;
    };
    // The acknowledgement queue sends on its 30-second tick.
    ASSERT_TRUE(
        testing::waitFor([&] { return !jitAcks().empty() && fs::exists(typeChange); }, 150s))
        << agent.agentOutput();

    const auto typeChanges = testing::readAll(typeChange);
    EXPECT_NE(typeChanges.find("-a\ndaemon\n"), std::string::npos) << typeChanges;
    const auto ack = jitAcks().front();
    EXPECT_EQ(requestField(ack, "Success"), "true") << ack;
    EXPECT_EQ(requestField(ack, "jitId"), "jit-e2e") << ack;
    EXPECT_EQ(ack.find("Job is not supported by Corvane Agent "), std::string::npos) << ack;
    EXPECT_TRUE(testing::waitFor(
        [&] { return agent.logged("[UI] ") && agent.logged("Remaining Just-In-Time"); }, 30s))
        << agent.agentOutput();
}

// The built agent sets its just-in-time service up at start: the service cleans its stored
// requests and, once its own network monitor has answered, runs the pass of the network's state:
// the resume when the network is there, the check of internet-bound sessions when it is not.
TEST(JITExecutableTest, StartUpRunsThePassOfTheNetworksState) {
    testing::InstalledAgent agent("DEVICE-E2E-JIT2");
    ASSERT_TRUE(agent.installHelper());
    ASSERT_TRUE(agent.startAgent());

    const auto passed = [&](const std::string& state, const std::string& end) {
        const long stated = agent.logPosition(state);
        const long ended = agent.logPosition(end);
        return stated >= 0 && ended > stated;
    };
    ASSERT_TRUE(testing::waitFor(
        [&] {
            return passed("Internet came", "Resume JIT requests completed") ||
                   passed("Internet gone", "Completed checking for internet-required JIT sessions");
        },
        60s))
        << agent.agentOutput();
    EXPECT_TRUE(agent.logged("old JIT entries to clean up"));
    EXPECT_FALSE(agent.logged("JITService init Error"));
}

}  // namespace
}  // namespace corvane
