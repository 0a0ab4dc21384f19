#include "platform/asuser/SignalAsUser.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>

#include <chrono>
#include <thread>

#include "platform/asuser/WorkerTaskRunner.h"
#include "platform/process/DesktopUser.h"
#include "platform/process/Process.h"
#include "tests/support/StubTools.h"

namespace corvane::asuser {
namespace {

std::unique_ptr<process::ChildProcess> sleeper(const char* user) {
    process::SpawnRequest request;
    request.arguments = {"sleep", "600"};
    request.resolution = process::Resolution::likeEnv;
    if (user != nullptr) {
        request.runAs = process::userWithOwnEnvironment(user).value();
    }
    return std::move(process::spawn(request)).value();
}

// Until the child has changed its user, it is not that user's.
bool becomes(const process::PinnedProcess& pinned, uid_t uid) {
    for (int tries = 0; tries < 500; ++tries) {
        const auto ids = pinned.ids();
        if (ids && ids->real == uid && ids->effective == uid && ids->saved == uid) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

class SignalAsUserTest : public ::testing::Test {
  protected:
    WorkerTaskRunner runner_{testing::reachableProgram(CORVANE_USER_WORKER_PATH)};
};

TEST_F(SignalAsUserTest, UsersOwnProcessIsSignalledAndTheAgentStaysDumpable) {
    const auto child = sleeper("nobody");
    const auto pinned = process::PinnedProcess::pin(child->pid());
    ASSERT_TRUE(pinned);
    ASSERT_TRUE(becomes(*pinned.value(), 65534));
    // Whether this process may leave a core dump: a change of its own credentials would clear it.
    ASSERT_EQ(::prctl(PR_SET_DUMPABLE, 1), 0);

    const auto failed = signalAsUser(runner_, *pinned.value(), 65534, SIGKILL);
    ASSERT_FALSE(failed) << failed->description;
    const auto ended = child->wait();
    EXPECT_TRUE(ended.bySignal);
    EXPECT_EQ(ended.status, SIGKILL);
    EXPECT_EQ(::prctl(PR_GET_DUMPABLE), 1);
}

TEST_F(SignalAsUserTest, OthersProcessesRootAndEndedOnesAreRefused) {
    const auto rootChild = sleeper(nullptr);
    const auto rootPinned = process::PinnedProcess::pin(rootChild->pid());
    ASSERT_TRUE(rootPinned);
    const std::string name = "Process " + std::to_string(rootChild->pid());
    const struct {
        uid_t uid;
        const char* description;
    } cases[] = {
        {65534, " is not the user's"},
        {0, ": no process is signalled as root for someone else"},
    };
    for (const auto& each : cases) {
        const auto refused = signalAsUser(runner_, *rootPinned.value(), each.uid, SIGKILL);
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->domain, process::kPinnedProcessDomain);
        EXPECT_EQ(refused->description, name + each.description);
    }
    EXPECT_FALSE(rootChild->tryWait());
    rootChild->sendSignal(SIGKILL);
    rootChild->wait();
    const auto ended = signalAsUser(runner_, *rootPinned.value(), 65534, SIGKILL);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->description, name + " has ended");
}

}  // namespace
}  // namespace corvane::asuser
