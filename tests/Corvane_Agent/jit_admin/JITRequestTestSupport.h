#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "Corvane_Agent/jit_admin/JITServerRequest.h"
#include "Corvane_Agent/server/HMACService.h"
#include "Corvane_Agent/server/MDMService.h"
#include "platform/http/HttpSession.h"
#include "tests/Corvane_Agent/jit_admin/JITGrantTestSupport.h"
#include "tests/Corvane_Agent/server/ServerTestSupport.h"
#include "tests/fixtures/FakeManagementServer.h"

namespace corvane::jit::testing {

// A network-corrected "now" that tests set.
class SettableNetworkClock : public NetworkClock {
  public:
    explicit SettableNetworkClock(Clock::TimePoint now) : now_(now) {}
    Clock::TimePoint getCurrentDate() const override { return now_.load(); }
    void set(Clock::TimePoint now) { now_.store(now); }

  private:
    std::atomic<Clock::TimePoint> now_;
};

// 14:05:09 UTC on 5 March 2024.
inline const Clock::TimePoint kRequestInstant{std::chrono::seconds(1709647509)};

// Counts the posts of one notification, from any thread.
class PostCounter {
  public:
    PostCounter(NotificationCenter& center, const char* name) : center_(center) {
        token_ = center.addObserver(name, nullptr, [this](const Notification&) { ++count_; });
    }
    ~PostCounter() { center_.removeObserver(token_); }
    int count() const { return count_.load(); }

  private:
    NotificationCenter& center_;
    ObserverToken token_ = 0;
    std::atomic<int> count_{0};
};

// The grant test bed plus a service that sends requests through the real MDMService to a fake
// management server, with a fixed UUID sequence, "now" and computer name.
class JITRequestTest : public JITGrantTest {
  protected:
    JITRequestTest() {
        settings_.set(EncryptedSettingKey::serverPath, server_.serverPath());
        settings_.set(EncryptedSettingKey::deviceId, "DEV-9");
        settings_.set(EncryptedSettingKey::custemerID, "CUST-1");
    }
    ~JITRequestTest() override { requester_.reset(); }

    std::vector<corvane::testing::FakeManagementServer::ReceivedRequest> posts() const {
        return server_.requests(corvane::testing::FakeManagementServer::kDeviceServicesPath);
    }

    corvane::testing::FakeSettings settings_;
    std::shared_ptr<corvane::testing::FakeKeychain> keychain_ =
        std::make_shared<corvane::testing::FakeKeychain>();
    HMACService hmac_{
        keychain_, [](const std::string&, const std::string&, HMACService::HandshakeCompletion) {}};
    corvane::testing::FakeManagementServer server_;
    MDMService mdm_{hmac_, http::Session::shared(), settings_.reader(), UuidSource::random()};
    std::shared_ptr<SettableNetworkClock> requestNow_ =
        std::make_shared<SettableNetworkClock>(kRequestInstant);
    std::shared_ptr<JITRequestServices> requests_ =
        std::make_shared<JITRequestServices>(JITRequestServices{
            [this](const std::string& endpoint, const std::string& body, const std::string& source,
                   MDMService::PostCompletion completion) {
                mdm_.post(endpoint, body, source, std::move(completion));
            },
            settings_.reader(), UuidSource::seeded(56),
            [] { return std::optional<std::string>("R&D <Mac>"); }, center_});
    std::shared_ptr<JITService> requester_ = JITService::make({.clock = clock_,
                                                               .accounts = accounts_,
                                                               .store = store_,
                                                               .now = requestNow_,
                                                               .userNotifications = userNotes_,
                                                               .mainQueue = &DispatchQueue::main(),
                                                               .acknowledger = acks_,
                                                               .preferences = &preferences_,
                                                               .requests = requests_});
};

}  // namespace corvane::jit::testing
