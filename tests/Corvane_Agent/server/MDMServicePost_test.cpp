#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "Corvane_Agent/core/Encoding.h"
#include "Corvane_Agent/server/MDMService.h"
#include "tests/Corvane_Agent/server/ServerTestSupport.h"
#include "tests/fixtures/FakeManagementServer.h"
#include "tests/support/Delivered.h"
#include "tests/support/MainLoop.h"
#include "tests/support/RecordingLogWriter.h"

namespace corvane {
namespace {

using testing::FakeManagementServer;
using Reply = FakeManagementServer::Reply;

constexpr const char* kDeviceServices = FakeManagementServer::kDeviceServicesPath;
constexpr const char* kVornService = FakeManagementServer::kVornServicePath;
constexpr const char* kJobRequest =
    "<?xml version='1.0' standalone='yes' ?><Request><MsgType>Job</MsgType><SubMsgType>GetNextJob"
    "</SubMsgType><DeviceID>DEV-9</DeviceID></Request>";

// What one post delivered, and where.
struct Posted {
    Result<std::string> result = Error{};
    bool onCallerThread = false;
    bool onMainThread = false;
};

class MDMPostTest : public ::testing::Test {
  protected:
    MDMPostTest()
        : keychain(std::make_shared<testing::FakeKeychain>()),
          hmac(
              keychain,
              [this](const std::string& exponent, const std::string& modulus,
                     HMACService::HandshakeCompletion completion) {
                  mdm->handshake(exponent, modulus, std::move(completion));
              },
              clock),
          mdm(std::make_unique<MDMService>(hmac, http::Session::shared(), settings.reader(),
                                           UuidSource::random())),
          log(testing::RecordingLogWriter::install()) {
        settings.set(EncryptedSettingKey::serverPath, server.serverPath());
        settings.set(EncryptedSettingKey::custemerID, "CUST-1");
        settings.set(EncryptedSettingKey::deviceId, "DEV-9");
    }
    ~MDMPostTest() override {
        testing::settleKeys([&] { return keychain->inFlight() == 0 && !hmac.isConfiguring(); });
        log->uninstall();
    }

    Posted post(const std::string& endpoint, const std::string& body,
                const std::string& source = "fetchJobData(completion:)") {
        testing::Outcome<Posted> outcome;
        const auto caller = std::this_thread::get_id();
        mdm->post(endpoint, body, source, [&, caller](Result<std::string> result) {
            outcome.set(
                Posted{std::move(result), std::this_thread::get_id() == caller, isMainThread()});
        });
        return outcome.get();
    }
    void activate() {
        hmac.start();
        ASSERT_TRUE(
            testing::pumpMainUntil([&] { return hmac.isRunning(); }, testing::kRealTimeLimit));
    }
    std::size_t count(LogLevel level, const std::string& message) const {
        std::size_t found = 0;
        for (const auto& entry : log->entries()) {
            found += entry.level == level && entry.message == message ? 1 : 0;
        }
        return found;
    }
    std::size_t responseErrors() const {
        std::size_t found = 0;
        for (const auto& entry : log->entries()) {
            found += entry.level == LogLevel::ERROR &&
                             entry.message.rfind("[getPublicIP] Response Error: ", 0) == 0
                         ? 1
                         : 0;
        }
        return found;
    }
    static std::string nonceOf(const FakeManagementServer::ReceivedRequest& request) {
        const std::string value = request.header("UEM-Authorization").value_or("");
        const auto info =
            base64Decode(value.substr(value.find(';') + 1)).value_or(std::vector<unsigned char>{});
        const std::string text(info.begin(), info.end());
        const std::size_t first = text.find('\n');
        return text.substr(first + 1, text.find('\n', first + 1) - first - 1);
    }

    ManualClock clock;
    FakeManagementServer server;
    testing::FakeSettings settings;
    std::shared_ptr<testing::FakeKeychain> keychain;
    HMACService hmac;
    std::unique_ptr<MDMService> mdm;
    std::shared_ptr<testing::RecordingLogWriter> log;
};

TEST_F(MDMPostTest, PlainModeSendsTheTextUnchangedAndRepliesOffTheCallerThread) {
    server.enqueueReply(kDeviceServices, Reply::with(200, "<Response>job</Response>"));
    const Posted posted = post(kDeviceServices, kJobRequest);
    ASSERT_TRUE(posted.result.ok());
    EXPECT_EQ(posted.result.value(), "<Response>job</Response>");
    EXPECT_FALSE(posted.onCallerThread);
    EXPECT_FALSE(posted.onMainThread);

    const auto request = server.requests(kDeviceServices).at(0);
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.body, kJobRequest);
    EXPECT_EQ(request.header("Content-Type"), "text/xml");
    for (const char* absent : {"UEM-Authorization", "Content-Sha2", "ClientDate"}) {
        EXPECT_FALSE(request.header(absent)) << absent;
    }
    EXPECT_TRUE(log->has(LogLevel::INFO, std::string("[fetchJobData] Request: ") + kJobRequest +
                                             " at: /deviceservices.ashx "));
    EXPECT_TRUE(log->has(LogLevel::INFO, "[fetchJobData] Response: <Response>job</Response>"));
}

TEST_F(MDMPostTest, HmacModeSignsEnciphersAndDeciphersWithFreshNonces) {
    activate();
    server.enqueueReply(kDeviceServices, Reply::with(200, "<Response>first</Response>"));
    server.enqueueReply(kDeviceServices, Reply::with(200, "<Response>second</Response>"));
    const Posted first = post(kDeviceServices, kJobRequest);
    const Posted second = post(kDeviceServices, "<Request><MsgType>Job</MsgType></Request>",
                               "sendJobInProgressAck(jobID:jobQueueID:completion:)");
    EXPECT_EQ(first.result.value(), "<Response>first</Response>");
    EXPECT_EQ(second.result.value(), "<Response>second</Response>");

    const auto requests = server.requests(kDeviceServices);
    ASSERT_EQ(requests.size(), 3u);  // the handshake and the two posts
    for (const auto& request : {requests[1], requests[2]}) {
        EXPECT_TRUE(request.isSigned);
        EXPECT_EQ(request.signatureProblem, std::nullopt);
        EXPECT_NE(request.body, request.plainBody);
        EXPECT_EQ(request.header("Content-Type"), "application/octet-stream");
    }
    EXPECT_EQ(requests[1].plainBody, kJobRequest);
    EXPECT_NE(nonceOf(requests[1]), nonceOf(requests[2]));
    EXPECT_EQ(nonceOf(requests[1]).size(), 36u);
    EXPECT_TRUE(log->has(LogLevel::INFO, "[fetchJobData] HMAC is enabled. Setting headers"));
    EXPECT_TRUE(log->has(LogLevel::INFO, std::string("[fetchJobData] Request: ") + kJobRequest +
                                             " at: /deviceservices.ashx "));
    EXPECT_TRUE(log->has(LogLevel::INFO, "[fetchJobData] Response: <Response>first</Response>"));
    EXPECT_EQ(mdm->failCounter(), 0);
}

TEST_F(MDMPostTest, HmacHeadersGoOutInTheirOrder) {
    activate();
    testing::RawHttpListener listener;
    settings.set(EncryptedSettingKey::serverPath, listener.serverPath());
    const Posted posted = post(kDeviceServices, kJobRequest);
    ASSERT_TRUE(listener.waitForRequests(1));
    const auto requests = listener.requests();
    std::vector<std::string> names;
    for (const std::string& line : requests.at(0).headerLines) {
        const std::string name = line.substr(0, line.find(':'));
        if (name == "UEM-Authorization" || name == "Content-Sha2" || name == "Content-Type" ||
            name == "ClientDate" || name == "application/octet-stream") {
            names.push_back(name);
        }
    }
    EXPECT_EQ(names, (std::vector<std::string>{"UEM-Authorization", "Content-Sha2", "Content-Type",
                                               "ClientDate"}));
    EXPECT_TRUE(posted.result.ok());
}

TEST_F(MDMPostTest, ModeAndOutcomeFollowEndpointCustomerAndReply) {
    activate();
    // Another endpoint goes plain, yet its reply is put through the decipher and counted.
    server.enqueueReply(kVornService, Reply::with(200, "plain acknowledgement"));
    const Posted vorn =
        post(kVornService, "{\"MsgType\":\"DMGJobAck\"}", "sendJobAckToServer(jobAck:)");
    EXPECT_EQ(vorn.result.value(), "plain acknowledgement");
    const auto vornRequest = server.requests(kVornService).at(0);
    EXPECT_FALSE(vornRequest.isSigned);
    EXPECT_EQ(vornRequest.header("Content-Type"), "text/xml");
    EXPECT_EQ(mdm->failCounter(), 1);

    // Without a customer ID the request goes plain.
    settings.set(EncryptedSettingKey::custemerID, "");
    server.enqueueReply(kDeviceServices, Reply::with(200));
    EXPECT_EQ(post(kDeviceServices, kJobRequest).result.value(), "");
    EXPECT_FALSE(server.requests(kDeviceServices).back().isSigned);
    EXPECT_EQ(server.requests(kDeviceServices).back().body, kJobRequest);

    // An empty endpoint addresses the server path itself.
    EXPECT_TRUE(post("", kJobRequest).result.ok());
    EXPECT_EQ(server.requests("/").size(), 1u);
    EXPECT_TRUE(log->has(LogLevel::INFO, "[fetchJobData] Response: (Empty response)"));
}

TEST_F(MDMPostTest, FailuresReachTheCallerByDomainOnly) {
    std::string closedPort;
    {
        testing::RawHttpListener gone;
        closedPort = gone.serverPath();
    }
    const struct {
        std::string serverPath;
        std::optional<Reply> reply;
        const char* domain;
        const char* logged;
        bool beforeReturn;
    } cases[] = {
        {"", std::nullopt, "Invalid Request URL", "Missing server path", true},
        {"not a url", std::nullopt, "Invalid Request URL", "Invalid URL", true},
        {closedPort, std::nullopt, "Something went wrong", nullptr, false},
        {server.serverPath(), Reply::with(500, "<html>trace</html>"), "Something went wrong",
         nullptr, false},
        {server.serverPath(), Reply::dropped(), "Something went wrong", nullptr, false},
        {server.serverPath(), Reply::with(200, "x Response From Quarn Is Empty y"),
         "Response From Quarn Is Empty",
         "Failed due to: Optional(\"Response From Quarn Is Empty\")", false},
    };
    for (const auto& each : cases) {
        settings.set(EncryptedSettingKey::serverPath, each.serverPath);
        if (each.reply) {
            server.enqueueReply(kDeviceServices, *each.reply);
        }
        const std::size_t sent = server.requestCount();
        const std::size_t errors = responseErrors();
        const Posted posted =
            post(kDeviceServices, kJobRequest, "getPublicIP(retryCount:completion:)");
        ASSERT_FALSE(posted.result.ok()) << each.serverPath;
        EXPECT_EQ(posted.result.error(), (Error{each.domain, 0, ""})) << each.serverPath;
        EXPECT_EQ(posted.onCallerThread, each.beforeReturn) << each.serverPath;
        if (each.logged) {
            EXPECT_TRUE(log->contains(each.logged)) << each.serverPath;
        }
        if (each.beforeReturn) {
            EXPECT_EQ(server.requestCount(), sent);
            EXPECT_TRUE(log->has(LogLevel::ERROR, "[getPublicIP] Request URL Invalid"));
        } else if (std::string(each.domain) == "Something went wrong") {
            EXPECT_EQ(responseErrors(), errors + 1) << each.serverPath;
        }
    }
    EXPECT_EQ(mdm->failCounter(), 0) << "nothing is counted while HMAC mode is off";
}

TEST_F(MDMPostTest, NineFailuresThenASuccessResetTheCount) {
    activate();
    for (int i = 0; i < 9; ++i) {
        server.enqueueReply(kVornService, Reply::with(200, "not enciphered"));
        post(kVornService, "{}");
    }
    EXPECT_EQ(mdm->failCounter(), 9);
    server.enqueueReply(kDeviceServices, Reply::with(200, "<Response/>"));
    EXPECT_EQ(post(kDeviceServices, kJobRequest).result.value(), "<Response/>");
    EXPECT_EQ(mdm->failCounter(), 0);
    EXPECT_TRUE(hmac.isRunning());
}

TEST_F(MDMPostTest, TenthFailureInARowStopsHmacModeOnce) {
    activate();
    for (int i = 0; i < 10; ++i) {
        server.enqueueReply(kDeviceServices, Reply::with(500));
    }
    for (int i = 1; i <= 10; ++i) {
        const Posted posted = post(kDeviceServices, kJobRequest);
        EXPECT_EQ(posted.result.error().domain, "Something went wrong") << i;
        EXPECT_EQ(hmac.isRunning(), i < 10) << i;
    }
    EXPECT_EQ(count(LogLevel::ERROR, "Disabling HMAC service due to back to back fail request"),
              1u);
    EXPECT_EQ(mdm->failCounter(), 0);
    ASSERT_TRUE(testing::pumpMainUntil([&] { return log->contains("HMAC service stopped."); },
                                       testing::kRealTimeLimit));
    EXPECT_TRUE(keychain->items().empty());
    for (const auto& request : server.requests(kDeviceServices)) {
        EXPECT_EQ(request.signatureProblem, std::nullopt);
    }
}

TEST_F(MDMPostTest, TheServiceEndsOnlyOnceThePostsInFlightHaveCompleted) {
    server.enqueueReply(kDeviceServices, Reply::held(200, "<Response>late</Response>"));
    std::atomic<bool> completed{false};
    mdm->post(kDeviceServices, kJobRequest, "fetchJobData(completion:)",
              [&](const Result<std::string>&) { completed = true; });
    ASSERT_TRUE(server.waitForHeld(1));

    std::atomic<bool> ended{false};
    bool completedFirst = false;
    std::thread owner([&] {
        mdm.reset();
        completedFirst = completed.load();
        ended = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(ended.load()) << "ended with a reply in flight";
    server.releaseReplies();
    owner.join();
    EXPECT_TRUE(completedFirst);
}

TEST_F(MDMPostTest, BodyThatCannotBeEncipheredIsNotSent) {
    keychain->put("HMAC.key", base64Encode(std::string(10, 'k')));
    keychain->put("HMAC.iv", base64Encode(std::string(16, 'v')));
    keychain->put("HMAC.guid", "guid");
    testing::Delivered<bool> restored;
    hmac.status([&] { restored.set(true); });
    ASSERT_TRUE(restored.wait());
    ASSERT_TRUE(hmac.isRunning());
    const Posted posted = post(kDeviceServices, kJobRequest);
    EXPECT_EQ(posted.result.error().domain, "Something went wrong");
    EXPECT_TRUE(posted.onCallerThread);
    EXPECT_EQ(server.requestCount(), 0u);
    EXPECT_EQ(mdm->failCounter(), 1);
}

TEST_F(MDMPostTest, PasswordsTravelUnchangedButAreHiddenInTheLog) {
    const std::string body =
        "<Request><MsgType>Job</MsgType><UserPassword>hunter2</UserPassword></"
        "Request>";
    server.enqueueReply(kDeviceServices,
                        Reply::with(200,
                                    "<Response><AdminPassword>swordfish</AdminPassword>"
                                    "</Response>"));
    const Posted posted =
        post(kDeviceServices, body, "updateServerAboutChanges(status:lapsData:completion:)");
    EXPECT_EQ(posted.result.value(),
              "<Response><AdminPassword>swordfish</AdminPassword></Response>");
    EXPECT_EQ(server.requests(kDeviceServices).at(0).body, body);
    EXPECT_TRUE(log->has(LogLevel::INFO,
                         "[updateServerAboutChanges] Request: <Request><MsgType>Job</MsgType>"
                         "<UserPassword>****</UserPassword></Request> at: /deviceservices.ashx "));
    EXPECT_TRUE(log->has(LogLevel::INFO,
                         "[updateServerAboutChanges] Response: <Response>"
                         "<AdminPassword>****</AdminPassword></Response>"));
    EXPECT_FALSE(log->contains("hunter2"));
    EXPECT_FALSE(log->contains("swordfish"));
}

}  // namespace
}  // namespace corvane
