#include <gtest/gtest.h>

#include "Corvane_Agent/helper_client/KeychainUtil.h"
#include "Corvane_Agent/server/HelperKeychainItems.h"
#include "Corvane_Agent/server/MDMService.h"
#include "tests/Corvane_Agent/helper_client/HelperTestBed.h"
#include "tests/Corvane_Agent/server/ServerTestSupport.h"
#include "tests/fixtures/FakeManagementServer.h"
#include "tests/support/MainLoop.h"
#include "tests/support/RecordingLogWriter.h"

// HMAC mode end to end: an activation against the fake server whose keys go into the System
// keychain through the real helper tool, then signed requests and their failures.
namespace corvane {
namespace {

using testing::FakeManagementServer;
using Reply = FakeManagementServer::Reply;

constexpr const char* kDeviceServices = FakeManagementServer::kDeviceServicesPath;
constexpr const char* kRequest =
    "<?xml version='1.0' standalone='yes' ?><Request><MsgType>Job</MsgType><SubMsgType>JobAck"
    "</SubMsgType><Comment>caf\xC3\xA9 &amp; more</Comment></Request>";

class HmacOverRealKeychain : public ::testing::Test {
  protected:
    HmacOverRealKeychain()
        : hmac(
              std::make_shared<HelperKeychainItems>(bed.remote),
              [this](const std::string& exponent, const std::string& modulus,
                     HMACService::HandshakeCompletion completion) {
                  mdm->handshake(exponent, modulus, std::move(completion));
              },
              bed.clock),
          mdm(std::make_unique<MDMService>(hmac, http::Session::shared(), settings.reader(),
                                           UuidSource::random())) {
        settings.set(EncryptedSettingKey::serverPath, server.serverPath());
        settings.set(EncryptedSettingKey::custemerID, "CUST-7");
    }
    ~HmacOverRealKeychain() override {
        testing::settleKeys([&] { return !hmac.isConfiguring(); });
        log->uninstall();
    }

    Result<std::string> post(const std::string& body) {
        testing::Outcome<Result<std::string>> outcome;
        mdm->post(kDeviceServices, body, "sendCompeteAckToDeviceService(rowId:jobId:success:)",
                  [&](Result<std::string> result) { outcome.set(std::move(result)); });
        return outcome.get();
    }
    std::string storedItem(const std::string& name) {
        testing::CallWaiter<Result<std::string>> waiter;
        KeychainUtil::readString("HMAC", name, true, waiter.completion(), bed.remote);
        const auto read = waiter.wait();
        return read && read->ok() ? read->value() : "(unreadable)";
    }

    testing::HelperTestBed bed;
    FakeManagementServer server;
    testing::FakeSettings settings;
    HMACService hmac;
    std::unique_ptr<MDMService> mdm;
    std::shared_ptr<testing::RecordingLogWriter> log = testing::RecordingLogWriter::install();
};

TEST_F(HmacOverRealKeychain, SignedRequestsPassTheServersChecksUntilTenFailuresStopTheMode) {
    hmac.start();
    ASSERT_TRUE(testing::pumpMainUntil([&] { return hmac.isRunning(); }, std::chrono::seconds(30)));
    const HMACKeys keys = hmac.snapshot();
    EXPECT_EQ(storedItem("key"), keys.serverKey);
    EXPECT_EQ(storedItem("guid"), keys.serverGuid);

    server.enqueueReply(kDeviceServices, Reply::with(200, "<Response>r\xC3\xA9ply</Response>"));
    const Result<std::string> reply = post(kRequest);
    ASSERT_TRUE(reply.ok()) << reply.error().description;
    EXPECT_EQ(reply.value(), "<Response>r\xC3\xA9ply</Response>");
    const auto signedRequest = server.requests(kDeviceServices).back();
    EXPECT_TRUE(signedRequest.isSigned);
    EXPECT_EQ(signedRequest.signatureProblem, std::nullopt);
    EXPECT_EQ(signedRequest.plainBody, kRequest);
    EXPECT_TRUE(log->has(LogLevel::INFO, std::string("[sendCompeteAckToDeviceService] Request: ") +
                                             kRequest + " at: /deviceservices.ashx "));

    for (int i = 0; i < 10; ++i) {
        server.enqueueReply(kDeviceServices, Reply::with(503));
    }
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(post(kRequest).error().domain, "Something went wrong");
    }
    EXPECT_FALSE(hmac.isRunning());
    ASSERT_TRUE(testing::pumpMainUntil([&] { return log->contains("HMAC service stopped."); },
                                       std::chrono::seconds(30)));
    for (const char* name : {"key", "iv", "guid"}) {
        EXPECT_EQ(storedItem(name), "") << name;
    }
    EXPECT_EQ(mdm->failCounter(), 0);
}

}  // namespace
}  // namespace corvane
