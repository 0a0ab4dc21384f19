#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "Corvane_Agent/core/Encoding.h"
#include "Corvane_Agent/mailbox/MailboxManager.h"
#include "Corvane_Agent/server/MDMService.h"
#include "tests/Corvane_Agent/core/CoreDataTestSupport.h"
#include "tests/Corvane_Agent/server/ServerTestSupport.h"
#include "tests/fixtures/FakeManagementServer.h"
#include "tests/support/MainLoop.h"

namespace corvane::testing {

// The mailbox over the core tests' store, sending through the real device-service post in plain
// mode to the fake management server; device ID "D1" unless a test changes deviceId_. Replies are
// checked with the fixture's keys: it goes only once every post is answered.
class MailboxSendingTest : public CoreDataTest {
  protected:
    MailboxSendingTest() {
        settings_.set(EncryptedSettingKey::serverPath, server_.serverPath());
        settings_.set(EncryptedSettingKey::custemerID, "CUST-1");
    }
    ~MailboxSendingTest() override {
        EXPECT_TRUE(pumpMainUntil([&] { return postsInFlight_ == 0; }, std::chrono::seconds(30)));
        pumpMainUntilIdle();
    }

    mailbox::MailboxManager::Services services() {
        return mailbox::MailboxManager::Services{
            [this](const std::string& xml, const std::string& source,
                   mailbox::MailboxManager::PostCompletion completion) {
                postsInFlight_ += 1;
                mdm_.post(MDMService::kDeviceServicesEndpoint, xml, source,
                          [this, completion = std::move(completion)](Result<std::string> reply) {
                              completion(std::move(reply));
                              postsInFlight_ -= 1;
                          });
            },
            [this] { return deviceId_; },
            [] { return std::string("Mac 1"); },
            clock_,
            mailbox_,
            notifications_};
    }
    std::vector<FakeManagementServer::ReceivedRequest> sent() const {
        return server_.requests(FakeManagementServer::kDeviceServicesPath);
    }
    // The address of a server that has stopped: connections to it are refused.
    static std::string closedServerPath() {
        const FakeManagementServer gone;
        return gone.serverPath();
    }
    // The inner document of a sent request, as sent.
    static std::string innerOf(const FakeManagementServer::ReceivedRequest& request) {
        const auto bytes =
            base64Decode(requestField(request.body, "ApplicationDataXml").value_or(""));
        return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
    }

    FakeManagementServer server_;
    FakeSettings settings_;
    std::shared_ptr<FakeKeychain> keychain_ = std::make_shared<FakeKeychain>();
    HMACService hmac_{
        keychain_, [](const std::string&, const std::string&, HMACService::HandshakeCompletion) {},
        clock_};
    MDMService mdm_{hmac_, http::Session::shared(), settings_.reader(), UuidSource::random()};
    NotificationCenter notifications_;
    mailbox::MailboxHelper mailbox_{{helper(), notifications_, clock_}};
    std::string deviceId_ = "D1";
    std::atomic<int> postsInFlight_{0};
};

}  // namespace corvane::testing
