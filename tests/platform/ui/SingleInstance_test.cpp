#include "platform/ui/SingleInstance.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace corvane::ui {
namespace {

using namespace std::chrono_literals;

constexpr uid_t kNobody = 65534;

// A socket folder that an unprivileged child can reach, removed at the end.
class SingleInstanceTest : public ::testing::Test {
  protected:
    SingleInstanceTest() {
        char folder[] = "/tmp/corvane-instance-XXXXXX";
        EXPECT_NE(mkdtemp(folder), nullptr);
        folder_ = folder;
        chmod(folder, 0755);
        socket_ = folder_ / "run/corvane/agent.sock";
    }
    ~SingleInstanceTest() override {
        server_.reset();
        std::filesystem::remove_all(folder_);
    }

    void listen(std::optional<uid_t> consoleUid) {
        server_ = SingleInstanceServer::listen(
            socket_, [consoleUid] { return consoleUid; },
            [this](const std::string& request) {
                std::lock_guard lock(mutex_);
                requests_.push_back(request);
                changed_.notify_all();
            });
        ASSERT_TRUE(server_);
    }
    // Waits until `count` requests arrived, or a short while when none should.
    std::vector<std::string> requests(std::size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, count > 0 ? 10s : 300ms,
                          [&] { return count > 0 && requests_.size() >= count; });
        return requests_;
    }

    // A child that drops to `uid` and sends "reopen" once the server listens; its exit status.
    int sendAs(uid_t uid, std::optional<uid_t> consoleUid) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socket_.c_str(), sizeof address.sun_path - 1);
        int go[2];
        EXPECT_EQ(pipe(go), 0);
        const pid_t child = fork();
        if (child == 0) {
            // Only async-signal-safe calls from here: the parent may hold locks of other threads.
            char byte;
            if (read(go[0], &byte, 1) != 1 || setgroups(0, nullptr) != 0 || setgid(uid) != 0 ||
                setuid(uid) != 0) {
                _exit(2);
            }
            const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
            if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                _exit(3);
            }
            const char request[] = "reopen";
            _exit(write(fd, request, sizeof request - 1) == sizeof request - 1 ? 0 : 4);
        }
        listen(consoleUid);
        EXPECT_EQ(write(go[1], "g", 1), 1);
        close(go[0]);
        close(go[1]);
        int status = 0;
        waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::filesystem::path folder_;
    std::filesystem::path socket_;
    std::unique_ptr<SingleInstanceServer> server_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> requests_;  // guarded by mutex_
};

TEST_F(SingleInstanceTest, LaterStartHandsItsRequestToTheRunningOne) {
    EXPECT_FALSE(handToRunningInstance(socket_, "reopen"));  // nobody listens yet
    listen(std::nullopt);
    struct stat info {};
    ASSERT_EQ(stat(socket_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0666u);
    EXPECT_TRUE(handToRunningInstance(socket_, "reopen"));
    EXPECT_TRUE(handToRunningInstance(socket_, "com.vorn.ad.appauth:/oauth2callback/?code=1"));
    EXPECT_EQ(requests(2),
              (std::vector<std::string>{"reopen", "com.vorn.ad.appauth:/oauth2callback/?code=1"}));
    EXPECT_FALSE(handToRunningInstance(socket_, std::string(5000, 'x')));
}

TEST_F(SingleInstanceTest, OnlyRootAndTheConsoleUserAreServed) {
    struct Case {
        const char* name;
        std::optional<uid_t> consoleUid;
        bool served;
    };
    const std::vector<Case> cases = {
        {"the console user", kNobody, true},
        {"another user", kNobody - 1, false},
        {"nobody at the console", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard lock(mutex_);
            requests_.clear();
        }
        EXPECT_EQ(sendAs(kNobody, c.consoleUid), 0);
        EXPECT_EQ(requests(c.served ? 1 : 0).size(), c.served ? 1u : 0u);
        server_.reset();
    }
}

}  // namespace
}  // namespace corvane::ui
