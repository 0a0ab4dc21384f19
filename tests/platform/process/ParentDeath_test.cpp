#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "platform/process/Process.h"
#include "tests/support/Eventually.h"

namespace corvane::process {
namespace {

using namespace std::chrono_literals;

// The kernel sends a child's parent-death signal when the thread that forked it ends. A child
// asked to die with this process must outlive the thread that asked for it: a pool's worker
// thread that idles out, say, while the child (a lasting worker task) is still in use.
TEST(ParentDeath, AChildThatDiesWithTheProcessOutlivesTheThreadThatStartedIt) {
    std::unique_ptr<ChildProcess> child;
    pid_t starter = 0;
    std::thread([&] {
        starter = ::gettid();
        SpawnRequest request;
        request.arguments = {"sleep", "60"};
        request.resolution = Resolution::likeEnv;
        request.diesWithParent = true;
        auto started = spawn(request);
        ASSERT_TRUE(started) << started.error().description;
        child = std::move(started).value();
    }).join();
    ASSERT_TRUE(child);
    // Once the thread has left the process's task list, the kernel has sent any parent-death
    // signal it owed.
    const std::filesystem::path task = "/proc/self/task/" + std::to_string(starter);
    ASSERT_TRUE(testing::eventually([&] { return !std::filesystem::exists(task); }, 10s));
    pollfd exited{child->exitDescriptor(), POLLIN, 0};
    EXPECT_EQ(::poll(&exited, 1, 1000), 0) << "the child ended with the thread that started it";
    EXPECT_FALSE(child->tryWait());

    child->sendSignal(SIGKILL);
    EXPECT_EQ(child->wait(), (Termination{SIGKILL, true}));
}

}  // namespace
}  // namespace corvane::process
