#include <gtest/gtest.h>

#include <atomic>

#include "Corvane_Agent/server/LongPollControl.h"
#include "Corvane_Agent/server/LongPollThread.h"
#include "Corvane_Agent/server/Reachability.h"
#include "tests/Corvane_Agent/server/LongPollTestSupport.h"
#include "tests/Corvane_Agent/server/ServerTestSupport.h"
#include "tests/fixtures/FakeManagementServer.h"
#include "tests/support/MainLoop.h"
#include "tests/support/RecordingLogWriter.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using testing::FakeManagementServer;
using testing::waitUntil;
using Reply = FakeManagementServer::Reply;

constexpr const char* kPoll = FakeManagementServer::kLongPollPath;
constexpr const char* kRetry20 = "LongPollControl retryLongPolling: Retrying in 20.0 seconds...";
constexpr const char* kMaxRetries =
    "LongPollControl retryLongPolling: Max retry limit reached. Stopping long polling.";
constexpr const char* kNoJobData =
    "LongPollControl processJobResponse: Job data is not available in response";
constexpr const char* kStarted = "LongPollControl startLongPoll: started successfully";
constexpr const char* kStopped = "LongPollControl stopLongPoll: stopped successfully";

std::size_t countLines(const testing::RecordingLogWriter& log, const std::string& message) {
    std::size_t count = 0;
    for (const auto& entry : log.entries()) {
        count += entry.message == message ? 1 : 0;
    }
    return count;
}

class LongPollTest : public ::testing::Test {
  protected:
    LongPollTest() {
        settings.set(EncryptedSettingKey::serverPath, server.serverPath());
        settings.set(EncryptedSettingKey::deviceId, "DEV-1");
    }
    ~LongPollTest() override {
        if (thread) {
            thread->stopLongPollTimer();
        }
        control->stopLongPoll();
        // Sessions timed by the manual clock have let go of it.
        EXPECT_TRUE(waitUntil([&] { return clock.pendingCount() == 0; }));
        thread.reset();
        // A block on the long poll's queue may hold the control a moment longer; it hands its
        // end to the main queue, which runs it here before the center goes.
        const std::weak_ptr<LongPollControl> gone = control;
        control.reset();
        EXPECT_TRUE(
            testing::pumpMainUntil([&] { return gone.expired() && center.observerCount() == 0; }));
        log->uninstall();
    }

    LongPollControl::Environment environment(bool sessionsOnManualClock) {
        LongPollControl::Environment environment;
        environment.pollingMechanism = [this] {
            std::lock_guard lock(mutex);
            return mechanism;
        };
        environment.settings = settings.reader();
        environment.reachabilityTargets = [this] {
            return Result<std::shared_ptr<reachability::Target>>(network);
        };
        if (!sessionsOnManualClock) {
            environment.sessions = [] {
                http::SessionConfiguration configuration;
                configuration.label = "longpoll-test";
                return http::Session::make(configuration);
            };
        }
        return environment;
    }
    void makeControl(bool sessionsOnManualClock = false) {
        control = LongPollControl::make(clock, remote, environment(sessionsOnManualClock), center);
    }
    void setMechanism(std::string value) {
        std::lock_guard lock(mutex);
        mechanism = std::move(value);
    }
    // The reply to the latest request was handled and the next request waits on the clock.
    void waitForScheduled() {
        ASSERT_TRUE(waitUntil([&] { return clock.pendingCount() == 1; }));
    }
    void waitForLog(const std::string& message, std::size_t count = 1) {
        ASSERT_TRUE(waitUntil([&] { return countLines(*log, message) >= count; })) << message;
    }

    ManualClock clock;
    FakeManagementServer server;
    testing::FakeSettings settings;
    testing::FakeRemoteSupport remote;
    NotificationCenter center;
    std::shared_ptr<reachability::ManualTarget> network =
        std::make_shared<reachability::ManualTarget>(reachability::kReachable);
    std::shared_ptr<testing::RecordingLogWriter> log = testing::RecordingLogWriter::install();
    std::mutex mutex;
    std::string mechanism = "LongPoll";  // guarded by mutex
    std::shared_ptr<LongPollControl> control;
    std::shared_ptr<LongPollThread> thread;
};

TEST_F(LongPollTest, RequestIsAPlainGetWithTheDeviceIdAsQueryValue) {
    const struct {
        const char* deviceId;
        const char* target;
    } cases[] = {
        {"DEV-1", "/vornlongpoll.ashx?Ack=1&DeviceID=DEV-1"},
        {"", "/vornlongpoll.ashx?Ack=1&DeviceID="},
        {"a&b=c d", "/vornlongpoll.ashx?Ack=1&DeviceID=a%26b%3Dc%20d"},
    };
    makeControl();
    std::size_t sent = 0;
    for (const auto& each : cases) {
        settings.set(EncryptedSettingKey::deviceId, each.deviceId);
        server.enqueueReply(kPoll, Reply::held());
        control->startLongPoll();
        ASSERT_TRUE(server.waitForRequests(kPoll, ++sent));
        const auto request = server.requests(kPoll).back();
        EXPECT_EQ(request.method, "GET");
        EXPECT_EQ(request.target, each.target);
        EXPECT_EQ(request.body, "");
        EXPECT_EQ(request.header("Content-Type"), "text/xml");
        for (const char* absent : {"UEM-Authorization", "Content-Sha2", "ClientDate", "Accept"}) {
            EXPECT_FALSE(request.header(absent)) << absent;
        }
        control->stopLongPoll();
    }
}

TEST_F(LongPollTest, EmptyRepliesPollOnAtMostOnceASecondAndLogOnlyEveryTwelfthLine) {
    makeControl();
    control->startLongPoll();
    for (std::size_t reply = 1; reply <= 6; ++reply) {
        ASSERT_TRUE(server.waitForRequests(kPoll, reply));
        waitForScheduled();
        EXPECT_EQ(server.requestCount(kPoll), reply) << "the next request waits a second";
        EXPECT_EQ(control->retryCount(), 0);
        EXPECT_EQ(countLines(*log, kNoJobData), reply == 6 ? 1u : 0u) << reply;
        clock.advance(999ms);
        EXPECT_EQ(clock.pendingCount(), 1u);
        clock.advance(1ms);
    }
    ASSERT_TRUE(server.waitForRequests(kPoll, 7));
    EXPECT_FALSE(log->contains("Longpoll request sent"))
        << "the request line always falls on the odd calls of the shared count";
    EXPECT_EQ(countLines(*log, kStarted), 1u);
}

TEST_F(LongPollTest, FailuresBackOffExponentiallyUntilASuccess) {
    for (int i = 0; i < 5; ++i) {
        server.enqueueReply(kPoll, Reply::with(500, "<html>down</html>"));
    }
    makeControl();
    control->startLongPoll();
    std::size_t sent = 1;
    for (const int delay : {20, 40, 80, 160, 320}) {
        ASSERT_TRUE(server.waitForRequests(kPoll, sent));
        waitForLog("LongPollControl retryLongPolling: Retrying in " + std::to_string(delay) +
                   ".0 seconds...");
        waitForScheduled();
        clock.advance(std::chrono::seconds(delay) - 1ms);
        EXPECT_EQ(server.requestCount(kPoll), sent) << delay;
        clock.advance(1ms);
        ++sent;
    }
    ASSERT_TRUE(server.waitForRequests(kPoll, 6));
    waitForScheduled();
    EXPECT_EQ(control->retryCount(), 0);
    EXPECT_TRUE(log->has(LogLevel::INFO,
                         "LongPollControl createWebRequestForLongPoll: error "
                         "code=Optional(500)"));
    EXPECT_EQ(countLines(*log, "LongPollControl retryLongPolling: request call"), 5u);
    clock.advance(1s);
    ASSERT_TRUE(server.waitForRequests(kPoll, 7));
}

TEST_F(LongPollTest, SixthFailureStopsTheChainUntilTheNextTickAndSuccessRestoresBackOff) {
    for (int i = 0; i < 7; ++i) {
        server.enqueueReply(kPoll, Reply::with(503));
    }
    server.enqueueReply(kPoll, Reply::with(200));
    server.enqueueReply(kPoll, Reply::with(500));
    makeControl();
    control->startLongPoll();
    for (const int delay : {20, 40, 80, 160, 320}) {
        waitForLog("LongPollControl retryLongPolling: Retrying in " + std::to_string(delay) +
                   ".0 seconds...");
        waitForScheduled();
        clock.advance(std::chrono::seconds(delay));
    }
    waitForLog(kMaxRetries);
    EXPECT_FALSE(control->isLongpollRunning());
    EXPECT_EQ(server.requestCount(kPoll), 6u);
    EXPECT_EQ(clock.pendingCount(), 0u);

    // The tick's chain stops at its first failure: the count is over the limit already.
    thread = LongPollThread::make(clock, *control);
    thread->startLongPollTimer();
    waitForLog(kMaxRetries, 2);
    EXPECT_EQ(server.requestCount(kPoll), 7u);
    EXPECT_EQ(countLines(*log, "LongPollControl retryLongPolling: request call"), 5u);

    // A success on the next tick sets the count back: the failure after it waits 20 s again.
    ASSERT_TRUE(waitUntil([&] { return clock.pendingCount() == 1; }));  // the timer
    clock.advance(60s);
    ASSERT_TRUE(server.waitForRequests(kPoll, 8));
    ASSERT_TRUE(waitUntil([&] { return clock.pendingCount() == 2; }));  // timer and next
    clock.advance(1s);
    ASSERT_TRUE(server.waitForRequests(kPoll, 9));
    waitForLog(kRetry20, 2);
    EXPECT_EQ(control->retryCount(), 1);
}

TEST_F(LongPollTest, StopCancelsTheOutstandingRequestAndWithdrawsWhatWasScheduled) {
    server.enqueueReply(kPoll, Reply::held(200, "<Response><MsgType>Job</MsgType></Response>"));
    makeControl();
    control->startLongPoll();
    ASSERT_TRUE(server.waitForHeld(1));
    control->stopLongPoll();
    EXPECT_TRUE(log->has(LogLevel::INFO,
                         "LongPollControl createWebRequestForLongPoll: "
                         "error=Error Domain=NSURLErrorDomain Code=-999 "
                         "\"cancelled\""));
    EXPECT_TRUE(log->has(LogLevel::INFO, kStopped));
    EXPECT_FALSE(control->isLongpollRunning());
    EXPECT_EQ(control->retryCount(), 0);
    server.releaseReplies();
    EXPECT_FALSE(server.waitForRequests(kPoll, 2, 300ms)) << "a late 200 sends nothing";

    server.enqueueReply(kPoll, Reply::with(500));
    control->startLongPoll();
    waitForLog(kRetry20);
    control->stopLongPoll();
    EXPECT_EQ(clock.pendingCount(), 0u);
    clock.advance(20s);
    EXPECT_EQ(server.requestCount(kPoll), 2u) << "the withdrawn retry sends nothing";
    EXPECT_FALSE(log->contains("Retrying in 20.0 seconds...\n"));
}

TEST_F(LongPollTest, NothingIsSentUnderApnsAndStopRunsWhateverTheMechanism) {
    setMechanism("APNs");
    makeControl();
    control->startLongPoll();
    EXPECT_FALSE(control->isLongpollRunning());
    EXPECT_FALSE(log->contains(kStarted));
    control->stopLongPoll();
    EXPECT_TRUE(log->has(LogLevel::INFO, kStopped));
}

TEST_F(LongPollTest, NetworkNoticesStartAndStopWithoutASecondChain) {
    server.enqueueReply(kPoll, Reply::held());
    makeControl();
    auto monitorTarget = std::make_shared<reachability::ManualTarget>(reachability::kReachable);
    auto monitor =
        Reachability::make(
            &DispatchQueue::main(),
            [&] { return Result<std::shared_ptr<reachability::Target>>(monitorTarget); }, center)
            .value();
    ASSERT_FALSE(monitor->startMonitoring());
    ASSERT_TRUE(
        testing::pumpMainUntil([&] { return log->contains("Network available via WiFi."); }));
    ASSERT_TRUE(server.waitForHeld(1));
    control->startLongPoll();
    EXPECT_EQ(countLines(*log, kStarted), 1u) << "a running chain is not started again";

    monitorTarget->report(0);
    ASSERT_TRUE(testing::pumpMainUntil([&] { return log->contains(kStopped); }));
    EXPECT_TRUE(log->has(LogLevel::INFO,
                         "LongPollControl reachabilityChanged: Network is not "
                         "available."));
    EXPECT_TRUE(log->has(LogLevel::INFO, "Reachability changed"));
    EXPECT_FALSE(control->isLongpollRunning());

    monitorTarget->report(reachability::kReachable);
    ASSERT_TRUE(testing::pumpMainUntil([&] { return countLines(*log, kStarted) == 2; }));
    ASSERT_TRUE(server.waitForRequests(kPoll, 2));
    EXPECT_FALSE(monitor->refreshFlags());
}

TEST_F(LongPollTest, FailureWithoutNetworkHaltsAndTheNextStartBeginsAgain) {
    server.enqueueReply(kPoll, Reply::held(500));
    makeControl();
    control->startLongPoll();
    ASSERT_TRUE(server.waitForHeld(1));
    network->report(reachability::kReachable | reachability::kConnectionRequired);
    server.releaseReplies();
    ASSERT_TRUE(waitUntil([&] { return !control->isLongpollRunning(); }));
    EXPECT_FALSE(log->contains("Retrying in"));

    network->report(reachability::kReachable);
    server.enqueueReply(kPoll, Reply::held());
    control->startLongPoll();
    ASSERT_TRUE(server.waitForRequests(kPoll, 2));
}

TEST_F(LongPollTest, HeldRequestTimesOutAndIsRetriedAfterTwentySeconds) {
    server.enqueueReply(kPoll, Reply::held());
    makeControl(true);
    control->startLongPoll();
    ASSERT_TRUE(server.waitForHeld(1));
    clock.advance(60s);
    waitForLog(kRetry20);
    EXPECT_TRUE(
        log->contains("LongPollControl createWebRequestForLongPoll: error=Error "
                      "Domain=NSURLErrorDomain Code=0 \"The request timed out.\""));
    ASSERT_TRUE(waitUntil([&] { return clock.pendingCount() == 1; }));
    clock.advance(20s);
    ASSERT_TRUE(server.waitForRequests(kPoll, 2));
}

TEST_F(LongPollTest, MissingServerPathLeavesTheChainIdle) {
    settings.set(EncryptedSettingKey::serverPath, "");
    makeControl();
    control->startLongPoll();
    EXPECT_TRUE(log->has(LogLevel::INFO,
                         "LongPollControl createWebRequestForLongPoll: "
                         "DeviceId/serverPath not found"));
    EXPECT_FALSE(control->isLongpollRunning());
}

std::string escaped(const std::string& xml) {
    std::string out;
    for (const char c : xml) {
        out += c == '<' ? "&lt;" : c == '>' ? "&gt;" : std::string(1, c);
    }
    return out;
}

std::string jobReply(const std::string& job) {
    return "<Response><MsgType>Job</MsgType><JobXmlData><Job>" + job +
           "</Job></JobXmlData></Response>";
}

TEST_F(LongPollTest, RepliesHandRemoteSupportAndDownloadRequestsOn) {
    using Request = testing::FakeRemoteSupport::Request;
    const std::vector<std::pair<std::string, std::optional<Request>>> cases = {
        {escaped(jobReply("<Type>CreateNewGenRsupportRequest</Type><Make>4</Make>"
                          "<RSsessionID>S</RSsessionID><Guid>G</Guid><PeerId>P</PeerId>"
                          "<RoomId>R</RoomId>")),
         Request{"4", "S", "G", "P", "R", ""}},
        {jobReply("<Type>CreateRsupportRequest</Type><Make>1</Make><RSsessionID>S</RSsessionID>"
                  "<Guid>G</Guid><PeerId>P</PeerId><SignallingServer>X</SignallingServer>"),
         Request{"1", "S", "G", "G", "G", "X"}},
        {jobReply("<Type>CreateRsupportRequest</Type><Make>1</Make><RSsessionID>S</RSsessionID>"
                  "<Guid>G</Guid><RoomId>R</RoomId>"),
         Request{"1", "S", "G", "", "", ""}},
        {jobReply("<Type>CreateNewGenRsupportRequest</Type><Guid>G</Guid><PeerId>P</PeerId>"),
         Request{std::nullopt, std::nullopt, "G", "", "", ""}},
        {jobReply("<Type>SomethingElse</Type>"), std::nullopt},
        {jobReply("<Type>CreateRdownloadRequest</Type><Guid>U</Guid><Path>/a</Path>"
                  "<IsZipAllDownloadsRemote>true</IsZipAllDownloadsRemote>"),
         std::nullopt},
        {jobReply("<Type>CreateRdownloadRequest</Type><Guid>U</Guid><Path>/a;/b</Path>"
                  "<Range>bytes=0-9</Range><IsZipAllDownloadsRemote>true"
                  "</IsZipAllDownloadsRemote>"),
         std::nullopt},
    };
    for (const auto& [body, expected] : cases) {
        server.enqueueReply(kPoll, Reply::with(200, body));
    }
    makeControl();
    control->startLongPoll();
    for (std::size_t reply = 1; reply <= cases.size(); ++reply) {
        ASSERT_TRUE(server.waitForRequests(kPoll, reply));
        waitForScheduled();
        clock.advance(1s);
    }
    std::vector<Request> expected;
    for (const auto& each : cases) {
        if (each.second) {
            expected.push_back(*each.second);
        }
    }
    EXPECT_EQ(remote.requests(), expected);
    EXPECT_EQ(
        remote.uploads(),
        (std::vector<testing::FakeRemoteSupport::Upload>{{"U", "/a;/b", "bytes=0-9", "true"}}));
    EXPECT_TRUE(log->has(LogLevel::INFO, "Type recieved = SomethingElse"));
    EXPECT_TRUE(log->has(LogLevel::INFO,
                         "LongPollControl processJobResponse: jobtype == "
                         "SomethingElse so no case matched"));
}

TEST_F(LongPollTest, TimerStartsOnceAndStopWithoutTimerDoesNothing) {
    makeControl();
    thread = LongPollThread::make(clock, *control);
    thread->stopLongPollTimer();
    EXPECT_FALSE(log->contains("LongPollThread stopped"));
    EXPECT_FALSE(log->contains(kStopped));

    server.enqueueReply(kPoll, Reply::held());
    thread->startLongPollTimer();
    thread->startLongPollTimer();
    EXPECT_EQ(countLines(*log, "LongPollThread started"), 1u);
    EXPECT_TRUE(thread->isLongpollThreadRunning());
    ASSERT_TRUE(server.waitForRequests(kPoll, 1)) << "the first tick comes at once";
    EXPECT_EQ(clock.pendingCount(), 1u);

    thread->stopLongPollTimer();
    EXPECT_TRUE(log->has(LogLevel::INFO, "LongPollThread stopped"));
    EXPECT_TRUE(log->has(LogLevel::INFO, kStopped));
    EXPECT_FALSE(thread->isLongpollThreadRunning());
    EXPECT_EQ(clock.pendingCount(), 0u);
}

}  // namespace
}  // namespace corvane
