#include "platform/ui/SingleInstance.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/support/UnixSockets.h"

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

    // Whether a thread running as `uid` could connect; once connected it sends "reopen". The raw
    // system calls change only that thread's credentials (the C library's wrappers would change
    // every thread's), and the kernel takes the peer's credentials from the connecting thread.
    bool connectsAs(uid_t uid) {
        bool connected = false;
        std::thread([&] {
            if (syscall(SYS_setgroups, 0, nullptr) != 0 ||
                syscall(SYS_setresgid, uid, uid, uid) != 0 ||
                syscall(SYS_setresuid, uid, uid, uid) != 0) {
                ADD_FAILURE() << "cannot become uid " << uid;
                return;
            }
            const int fd = testing::connectedUnixSocket(socket_);
            connected = fd >= 0;
            if (connected) {
                // A refused peer's connection is closed unread, so the send may meet a closed end.
                const char request[] = "reopen";
                (void)send(fd, request, sizeof request - 1, MSG_NOSIGNAL);
                close(fd);
            }
        }).join();
        return connected;
    }
    uid_t socketOwner() const {
        struct stat info {};
        EXPECT_EQ(lstat(socket_.c_str(), &info), 0);
        return info.st_uid;
    }

    std::filesystem::path folder_;
    std::filesystem::path socket_;
    std::unique_ptr<SingleInstanceServer> server_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> requests_;  // guarded by mutex_
};

TEST_F(SingleInstanceTest, LaterStartHandsItsRequestToTheRunningOne) {
    EXPECT_EQ(handToRunningInstance(socket_, "reopen"), Handover::noAgent);  // nobody listens yet
    listen(std::nullopt);
    struct stat info {};
    ASSERT_EQ(stat(socket_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(info.st_uid, 0u);
    EXPECT_EQ(handToRunningInstance(socket_, "reopen"), Handover::handed);
    EXPECT_EQ(handToRunningInstance(socket_, "com.vorn.ad.appauth:/oauth2callback/?code=1"),
              Handover::handed);
    EXPECT_EQ(requests(2),
              (std::vector<std::string>{"reopen", "com.vorn.ad.appauth:/oauth2callback/?code=1"}));
    EXPECT_EQ(handToRunningInstance(socket_, std::string(5000, 'x')), Handover::noAgent);
}

TEST_F(SingleInstanceTest, OnlyRootAndTheConsoleUserCanHandOver) {
    // Refused users cannot even connect: the socket is the console user's (root's without one).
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
        listen(c.consoleUid);
        EXPECT_EQ(socketOwner(), c.consoleUid.value_or(0));
        EXPECT_EQ(connectsAs(kNobody), c.served);
        EXPECT_EQ(requests(c.served ? 1 : 0).size(), c.served ? 1u : 0u);
        server_.reset();
    }
}

TEST_F(SingleInstanceTest, SocketFollowsTheConsoleUserAndAFormerOneIsNotServed) {
    // Read on the server's thread; -1 is nobody at the console.
    std::atomic<int64_t> console = kNobody;
    server_ = SingleInstanceServer::listen(
        socket_,
        [&console]() -> std::optional<uid_t> {
            const int64_t uid = console;
            return uid < 0 ? std::nullopt : std::optional<uid_t>(static_cast<uid_t>(uid));
        },
        [this](const std::string& request) {
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
            changed_.notify_all();
        });
    ASSERT_TRUE(server_);
    EXPECT_TRUE(connectsAs(kNobody));
    EXPECT_EQ(requests(1).size(), 1u);

    // The former console user still owns the socket until told, but is no longer served.
    console = kNobody - 1;
    EXPECT_TRUE(connectsAs(kNobody));
    EXPECT_EQ(requests(0).size(), 1u);

    EXPECT_TRUE(server_->followConsoleUser());
    EXPECT_EQ(socketOwner(), kNobody - 1);
    EXPECT_FALSE(connectsAs(kNobody));
    EXPECT_TRUE(connectsAs(kNobody - 1));
    EXPECT_EQ(requests(2).size(), 2u);

    console = -1;
    EXPECT_TRUE(server_->followConsoleUser());
    EXPECT_EQ(socketOwner(), 0u);
    EXPECT_EQ(handToRunningInstance(socket_, "reopen"), Handover::handed);
    EXPECT_EQ(requests(3).size(), 3u);
}

}  // namespace
}  // namespace corvane::ui
