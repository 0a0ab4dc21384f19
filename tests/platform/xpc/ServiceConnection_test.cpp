#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/dispatch/Clock.h"
#include "platform/xpc/Connection.h"
#include "platform/xpc/Listener.h"
#include "platform/xpc/ServiceSocket.h"
#include "platform/xpc/XpcLimits.h"
#include "tests/support/TempRoot.h"
#include "tests/support/UnixSockets.h"

namespace corvane::xpc {
namespace {

using namespace std::chrono_literals;

constexpr const char* kService = "com.example.test-service";

// Decides per test what happens to callers and their calls; keeps calls it is told to hold.
class ScriptedDelegate : public ListenerDelegate {
  public:
    enum class Mode { echo, refuse, drop, hold };
    explicit ScriptedDelegate(Mode mode) : mode_(mode) {}

    bool shouldAccept(const Result<CallerIdentity>& caller) override {
        std::lock_guard lock(mutex_);
        if (caller) {
            seen_ = caller.value();
        }
        return mode_ != Mode::refuse;
    }
    void handle(std::shared_ptr<IncomingCall> call) override {
        if (mode_ == Mode::echo) {
            call->reply("reply to " + call->request());
        } else if (mode_ == Mode::hold) {
            std::lock_guard lock(mutex_);
            held_ = std::move(call);
            changed_.notify_all();
        }
    }
    std::shared_ptr<IncomingCall> waitForHeldCall() {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, 20s, [&] { return held_ != nullptr; });
        return held_;
    }
    void dropHeldCall() {
        std::lock_guard lock(mutex_);
        held_.reset();
    }
    std::optional<CallerIdentity> seen() {
        std::lock_guard lock(mutex_);
        return seen_;
    }

  private:
    const Mode mode_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<CallerIdentity> seen_;  // guarded by mutex_
    std::shared_ptr<IncomingCall> held_;  // guarded by mutex_
};

// Completions of one call, as they arrive.
class CallRecord {
  public:
    std::function<void(Result<std::string>)> completion() {
        return [this](Result<std::string> result) {
            std::lock_guard lock(mutex_);
            results_.push_back(std::move(result));
            threads_.push_back(std::this_thread::get_id());
            changed_.notify_all();
        };
    }
    // Waits longer than any call of this file lets its own time-out run, so that every call has
    // ended (and will not write here) when the record goes.
    Result<std::string> first() {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, 90s, [&] { return !results_.empty(); });
        if (results_.empty()) {
            return Error{"test", 0, "no completion"};
        }
        return results_.front();
    }
    std::size_t count() {
        std::lock_guard lock(mutex_);
        return results_.size();
    }
    std::thread::id thread() {
        std::lock_guard lock(mutex_);
        return threads_.front();
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Result<std::string>> results_;  // guarded by mutex_
    std::vector<std::thread::id> threads_;      // guarded by mutex_
};

struct Served {
    std::shared_ptr<ScriptedDelegate> delegate;
    std::unique_ptr<Listener> listener;
};

Served serve(ScriptedDelegate::Mode mode) {
    auto delegate = std::make_shared<ScriptedDelegate>(mode);
    auto listener = Listener::listen(kService, delegate);
    EXPECT_TRUE(listener.ok()) << listener.error().description;
    listener.value()->resume();
    return Served{delegate, std::move(listener).value()};
}

TEST(ServiceConnection, ReplyArrivesOnAThreadOfTheConnection) {
    testing::TempRoot root;
    auto served = serve(ScriptedDelegate::Mode::echo);
    auto connection = Connection::connect(kService);
    ASSERT_TRUE(connection.ok()) << connection.error().description;
    CallRecord record;
    connection.value()->call("ping", Clock::system(), 10s, record.completion());
    auto reply = record.first();
    ASSERT_TRUE(reply.ok()) << reply.error().description;
    EXPECT_EQ(reply.value(), "reply to ping");
    EXPECT_NE(record.thread(), std::this_thread::get_id());

    const auto caller = served.delegate->seen();
    ASSERT_TRUE(caller.has_value());
    EXPECT_EQ(caller->pid, ::getpid());
    EXPECT_EQ(caller->uid, ::getuid());
    EXPECT_EQ(caller->executablePath, std::filesystem::read_symlink("/proc/self/exe"));
    EXPECT_EQ(caller->sha256, fileSha256("/proc/self/exe").value());
}

TEST(ServiceConnection, MessagesOfManyMegabytesTravelWhole) {
    testing::TempRoot root;
    auto served = serve(ScriptedDelegate::Mode::echo);
    std::string request(8 * 1024 * 1024, 'x');
    request[12345] = '\0';
    auto connection = Connection::connect(kService);
    ASSERT_TRUE(connection.ok());
    CallRecord record;
    connection.value()->call(request, Clock::system(), 20s, record.completion());
    auto reply = record.first();
    ASSERT_TRUE(reply.ok()) << reply.error().description;
    EXPECT_EQ(reply.value(), "reply to " + request);
}

TEST(ServiceConnection, CallEndsOnceWithAnErrorWhenNoReplyComes) {
    struct Case {
        ScriptedDelegate::Mode mode;
        CallFailure failure;
    };
    for (const Case& testCase : {Case{ScriptedDelegate::Mode::refuse, CallFailure::dropped},
                                 Case{ScriptedDelegate::Mode::drop, CallFailure::dropped}}) {
        testing::TempRoot root;
        auto served = serve(testCase.mode);
        auto connection = Connection::connect(kService);
        ASSERT_TRUE(connection.ok());
        CallRecord record;
        connection.value()->call("ping", Clock::system(), 10s, record.completion());
        auto result = record.first();
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().domain, kErrorDomain);
        EXPECT_EQ(result.error().code, static_cast<int>(testCase.failure));
        EXPECT_EQ(result.error().description,
                  std::string("The connection to ") + kService + " was invalidated");
        EXPECT_EQ(record.count(), 1u);
    }
}

TEST(ServiceConnection, MissedTimeoutEndsTheCallOnceAndALateReplyIsIgnored) {
    testing::TempRoot root;
    auto served = serve(ScriptedDelegate::Mode::hold);
    ManualClock clock;
    auto connection = Connection::connect(kService);
    ASSERT_TRUE(connection.ok());
    CallRecord record;
    connection.value()->call("ping", clock, 30s, record.completion());
    auto held = served.delegate->waitForHeldCall();
    ASSERT_NE(held, nullptr);
    clock.advance(29s);
    EXPECT_EQ(record.count(), 0u);
    clock.advance(1s);
    auto result = record.first();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().code, static_cast<int>(CallFailure::timedOut));
    held->reply("too late");
    EXPECT_EQ(record.count(), 1u);
    EXPECT_EQ(clock.pendingCount(), 0u);
}

TEST(ServiceConnection, ServiceGoingAwayDuringACallEndsIt) {
    testing::TempRoot root;
    auto served = serve(ScriptedDelegate::Mode::hold);
    auto connection = Connection::connect(kService);
    ASSERT_TRUE(connection.ok());
    CallRecord record;
    connection.value()->call("ping", Clock::system(), 60s, record.completion());
    ASSERT_NE(served.delegate->waitForHeldCall(), nullptr);
    served.listener.reset();
    served.delegate->dropHeldCall();
    auto result = record.first();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().code, static_cast<int>(CallFailure::dropped));
}

TEST(ServiceConnection, ConnectFailsOnTheCallersThreadWhenNothingListens) {
    testing::TempRoot root;
    auto connection = Connection::connect(kService);
    ASSERT_FALSE(connection.ok());
    EXPECT_EQ(connection.error().code, static_cast<int>(CallFailure::connect));
    EXPECT_NE(connection.error().description.find("No such file or directory"), std::string::npos);
}

// Many callers starting together fill a busy service's backlog: a caller waits for room instead
// of failing at once.
TEST(ServiceConnection, ConnectWaitsForRoomInAFullBacklog) {
    testing::TempRoot root;
    const auto path = serviceSocketPath(kService).value();
    std::filesystem::create_directories(path.parent_path());
    const int service = testing::boundUnixSocket(path);
    ASSERT_GE(service, 0);
    ASSERT_EQ(::listen(service, 0), 0);
    std::vector<int> waiting;
    for (;;) {
        const int caller = testing::connectedUnixSocket(path, SOCK_NONBLOCK);
        if (caller < 0) {
            ASSERT_EQ(errno, EAGAIN);
            break;
        }
        waiting.push_back(caller);
    }
    std::thread acceptor([service] {
        std::this_thread::sleep_for(200ms);
        const int accepted = ::accept(service, nullptr, nullptr);
        ::close(accepted);
    });
    const auto connection = Connection::connect(kService);
    acceptor.join();
    EXPECT_TRUE(connection.ok()) << connection.error().description;
    for (const int caller : waiting) {
        ::close(caller);
    }
    ::close(service);
}

TEST(ServiceConnection, SecondCallOnAConnectionIsRefused) {
    testing::TempRoot root;
    auto served = serve(ScriptedDelegate::Mode::echo);
    auto connection = Connection::connect(kService);
    ASSERT_TRUE(connection.ok());
    CallRecord first;
    CallRecord second;
    connection.value()->call("one", Clock::system(), 10s, first.completion());
    connection.value()->call("two", Clock::system(), 10s, second.completion());
    EXPECT_TRUE(first.first().ok());
    auto refused = second.first();
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code, static_cast<int>(CallFailure::reused));
}

TEST(ServiceListener, SocketLiesInAFolderOnlyItsOwnerWrites) {
    testing::TempRoot root;
    const auto folder = root.path() / "var/run/corvane";
    std::filesystem::create_directories(folder);
    ::chmod(folder.c_str(), 0777);
    const auto socketPath = folder / (std::string(kService) + kSocketSuffix);
    auto served = serve(ScriptedDelegate::Mode::echo);
    struct stat status {};
    ASSERT_EQ(::stat(folder.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0755u);
    ASSERT_EQ(::lstat(served.listener->socketPath().c_str(), &status), 0);
    EXPECT_TRUE(S_ISSOCK(status.st_mode));
    EXPECT_EQ(status.st_mode & 07777, kSocketMode);
    EXPECT_EQ(served.listener->socketPath(), socketPath);
    served.listener.reset();
    EXPECT_FALSE(std::filesystem::exists(socketPath));
}

TEST(ServiceListener, StaleSocketIsReplacedAndOtherFilesAreNot) {
    testing::TempRoot root;
    const auto path = serviceSocketPath(kService).value();
    std::filesystem::create_directories(path.parent_path());
    {
        const int fd = testing::boundUnixSocket(path);
        ASSERT_GE(fd, 0);
        ::close(fd);  // the file stays, as after a crash
    }
    EXPECT_TRUE(serve(ScriptedDelegate::Mode::echo).listener != nullptr);

    std::filesystem::remove(path);
    root.writeFile(std::filesystem::relative(path, root.path()), "not a socket");
    auto refused = Listener::listen(
        kService, std::make_shared<ScriptedDelegate>(ScriptedDelegate::Mode::echo));
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().description.find("is not a socket"), std::string::npos);
}

TEST(ServiceListener, FolderOfAnotherUserIsRefused) {
    testing::TempRoot root;
    const auto folder = root.path() / "var/run/corvane";
    std::filesystem::create_directories(folder);
    ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
    auto refused = Listener::listen(
        kService, std::make_shared<ScriptedDelegate>(ScriptedDelegate::Mode::echo));
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().description.find("belongs to another user"), std::string::npos);
}

TEST(ServiceSocket, PathTooLongForASocketAddressIsAnError) {
    testing::TempRoot root;
    const auto deep = root.path() / std::string(80, 'd');
    setenv("CORVANE_ROOT", deep.c_str(), 1);
    auto path = serviceSocketPath(kService);
    ASSERT_FALSE(path.ok());
    EXPECT_EQ(path.error().code, ENAMETOOLONG);
    setenv("CORVANE_ROOT", root.path().c_str(), 1);
    EXPECT_TRUE(serviceSocketPath(kService).ok());
}

}  // namespace
}  // namespace corvane::xpc
