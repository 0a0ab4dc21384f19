#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "tests/Corvane_Agent/shell/LocalAccountFiles.h"
#include "tests/Corvane_Agent/wiring/InstalledAgentTestSupport.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::requestField;
using namespace std::chrono_literals;

std::string scheduleJitJob(const std::string& jobId, const std::string& jitId,
                           const std::string& userNameBase64, const std::string& from) {
    return "<Response><JobID>" + jobId + "</JobID><JobQueueID>Q-" + jobId +
           "</JobQueueID><JobXmlData><Job><Type>ScheduleJit</Type><JitId>" + jitId +
           "</JitId><UserName>" + userNameBase64 +
           "</UserName><DurationInMinutes>60</DurationInMinutes><From>" + from +
           "</From><Reason>maintenance</Reason></Job></JobXmlData></Response>";
}

// Stands in for a root shell that a user opened through sudo, as the kernel's audit sees one: a
// process of root's whose login UID is the user's. It writes its own login UID, which takes
// CAP_AUDIT_CONTROL; a container without it cannot have one.
class ElevatedShellStandIn {
  public:
    explicit ElevatedShellStandIn(int uid) : loginUid_(std::to_string(uid)) {
        pid_ = fork();
        if (pid_ == 0) {
            const int file = open("/proc/self/loginuid", O_WRONLY);
            if (file < 0 || write(file, loginUid_.data(), loginUid_.size()) !=
                                static_cast<ssize_t>(loginUid_.size())) {
                _exit(kRefused);
            }
            close(file);
            execl("/bin/sleep", "sleep", "600", static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~ElevatedShellStandIn() {
        if (!reaped_ && pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    ElevatedShellStandIn(const ElevatedShellStandIn&) = delete;
    ElevatedShellStandIn& operator=(const ElevatedShellStandIn&) = delete;

    // Whether it runs with the user's login UID; false once the kernel has refused it one.
    bool tookLoginUid() {
        bool took = false;
        testing::waitFor(
            [&] {
                took = testing::readAll("/proc/" + std::to_string(pid_) + "/loginuid") == loginUid_;
                return took || ended();
            },
            10s);
        return took;
    }
    // Whether it has ended (and is reaped), or never started.
    bool ended() {
        if (pid_ <= 0) {
            return true;
        }
        if (!reaped_ && waitpid(pid_, nullptr, WNOHANG) == pid_) {
            reaped_ = true;
        }
        return reaped_;
    }

  private:
    static constexpr int kRefused = 3;
    std::string loginUid_;
    pid_t pid_ = -1;
    bool reaped_ = false;
};

// The built agent with the real helper tool on a root of its own accounts, handed two requests
// that began almost an hour ago: one for the standard "jitworker", one for the system account
// "daemon". The account script puts "jitworker" into the administrators' group, its job is
// acknowledged as done with its jitId, and when the request ends minutes later the account is
// standard again and its elevated shell has ended. The account script refuses to change "daemon":
// that grant is answered as failed, the request is marked failed and "daemon" stays as it was.
TEST(JITExecutableTest, ScheduleJitRaisesTheAccountUntilTheRequestEnds) {
    testing::InstalledAgent agent("DEVICE-E2E-JIT1");
    const fs::path root = agent.root().path();
    // Far from the UIDs a machine gives its people, whose shells the lowering must never reach.
    constexpr int kWorkerUid = 42042;
    testing::writeAccountFiles(root, {{"jitworker", kWorkerUid, "JIT Worker", "", false}});
    // "aml0d29ya2Vy" is "jitworker" and "ZGFlbW9u" "daemon" in Base64.
    // The request ends two and a half minutes in: time for a slow machine to start the agent and
    // take the jobs on the job queue's 30-second tick before the end.
    const auto began = testing::utcNowText(-60min + 150s);
    agent.queueNextJob(scheduleJitJob("JIT1", "jit-e2e", "aml0d29ya2Vy", began));
    agent.queueNextJob(scheduleJitJob("JIT2", "jit-e2e-system", "ZGFlbW9u", began));
    ElevatedShellStandIn shell(kWorkerUid);
    const bool shellHasLoginUid = shell.tookLoginUid();
    ASSERT_TRUE(agent.installHelper());
    ASSERT_TRUE(agent.startAgent());

    ASSERT_TRUE(
        testing::waitFor([&] { return testing::groupHolds(root, "sudo", "jitworker"); }, 120s))
        << agent.agentOutput() << agent.logText();
    // The acknowledgement queue sends on its 30-second tick.
    ASSERT_TRUE(testing::waitFor([&] { return agent.jobAck("JIT1") && agent.jobAck("JIT2"); }, 90s))
        << agent.agentOutput();
    EXPECT_EQ(requestField(*agent.jobAck("JIT1"), "Success"), "true") << *agent.jobAck("JIT1");
    EXPECT_EQ(requestField(*agent.jobAck("JIT1"), "jitId"), "jit-e2e") << *agent.jobAck("JIT1");
    EXPECT_EQ(requestField(*agent.jobAck("JIT2"), "Success"), "false") << *agent.jobAck("JIT2");
    EXPECT_TRUE(agent.logged("markGrantFailed: jit-e2e-system failed")) << agent.logText();
    EXPECT_FALSE(testing::groupHolds(root, "sudo", "daemon"));
    EXPECT_TRUE(agent.logged("[UI] ") && agent.logged("Remaining Just-In-Time"));

    EXPECT_TRUE(testing::waitFor(
        [&] {
            return !testing::groupHolds(root, "sudo", "jitworker") &&
                   agent.logged("Reverted to standard for user: jitworker");
        },
        180s))
        << agent.logText();
    EXPECT_TRUE(testing::waitFor(
        [&] { return agent.logged("Successfully killed elevated shells for jitworker"); }, 30s))
        << agent.logText();
    if (!shellHasLoginUid) {
        GTEST_SKIP() << "this machine refuses a process its login UID (no CAP_AUDIT_CONTROL), so "
                        "no elevated shell of the user's could be started";
    }
    EXPECT_TRUE(testing::waitFor([&] { return shell.ended(); }, 30s));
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
