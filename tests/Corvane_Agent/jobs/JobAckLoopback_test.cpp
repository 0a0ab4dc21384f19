#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <future>

#include "Corvane_Agent/jobs/JobAckHandler.h"
#include "Corvane_Agent/jobs/JobAckManager.h"
#include "Corvane_Agent/jobs/JobAckTransport.h"
#include "Corvane_Agent/server/HMACService.h"
#include "Corvane_Agent/server/MDMService.h"
#include "tests/Corvane_Agent/jobs/JobTestSupport.h"
#include "tests/Corvane_Agent/server/ServerTestSupport.h"
#include "tests/fixtures/FakeManagementServer.h"

namespace corvane::testing {
namespace {

using namespace std::chrono_literals;

// Acknowledgements through the real device-service client to a management server on 127.0.0.1.
class JobAckLoopbackTest : public CoreDataTest {
  protected:
    JobAckLoopbackTest()
        : hmac_(std::make_shared<FakeKeychain>(),
                [](const std::string&, const std::string&, HMACService::HandshakeCompletion) {}),
          mdm_(hmac_, http::Session::shared(), settings_.reader(), UuidSource::seeded(3), clock_),
          transport_(mdm_),
          handler_(helper(), transport_, settings_.reader(), clock_, [] {}) {
        settings_.set(EncryptedSettingKey::serverPath, server_.serverPath());
        settings_.set(EncryptedSettingKey::deviceId, "DEV-7");
        ackManager_ = JobAckManager::create(
            JobAckManager::Collaborators{helper(), transport_, clock_, notifications_});
    }
    ~JobAckLoopbackTest() override {
        ackManager_->stopAckManager();
        std::weak_ptr<JobAckManager> manager = ackManager_;
        ackManager_.reset();
        EXPECT_TRUE(pumpMainUntil([&] { return manager.expired(); }));
    }

    // One tick, then waits for the replies to the given number of requests to be stored.
    void tickExpecting(std::size_t requests) {
        ackManager_->processJobAckInOrder();
        ASSERT_TRUE(eventually([&] { return server_.requestCount() >= requests; }));
        ASSERT_TRUE(eventually([&] { return firstAckSendsAnswered(helper()); }));
    }

    FakeManagementServer server_;
    FakeSettings settings_;
    HMACService hmac_;
    MDMService mdm_;
    MDMServiceAckTransport transport_;
    NotificationCenter notifications_;
    JobAckHandler handler_;
    std::shared_ptr<JobAckManager> ackManager_;
};

TEST_F(JobAckLoopbackTest, DirectAckPostsOnceAndTouchesNoTable) {
    handler_.sendCompeteAckToDeviceService("Q1", "J1", true, "applied", std::nullopt, std::nullopt);
    ASSERT_TRUE(server_.waitForRequests(FakeManagementServer::kDeviceServicesPath, 1));
    // The reply has been handled: nothing of the client runs on after the test.
    ASSERT_TRUE(eventually([&] { return log_->contains("Ack: "); }));
    const auto requests = server_.requests(FakeManagementServer::kDeviceServicesPath);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_NE(requests[0].plainBody.find("<JobID>J1</JobID>"), std::string::npos);
    EXPECT_TRUE(fetch<StaticJobAckTable>().empty());
    EXPECT_TRUE(fetch<StaticJobTable>().empty());
}

TEST_F(JobAckLoopbackTest, QueuedAcksReachTheServerAndServerErrorsAreRetried) {
    std::promise<bool> xml;
    handler_.scheduleJobAckToDeviceService("Q1", "J1", true, "done", std::nullopt, std::nullopt,
                                           [&](bool flag) { xml.set_value(flag); });
    ASSERT_TRUE(xml.get_future().get());
    std::promise<bool> json;
    handler_.scheduleJobAckToVornservice("Q2", "J2", false, "failed", "INTERNALJOBACK",
                                         [&](bool flag) { json.set_value(flag); });
    ASSERT_TRUE(json.get_future().get());
    server_.enqueueReply(FakeManagementServer::kDeviceServicesPath,
                         FakeManagementServer::Reply::with(500, "boom"));
    clock_.advance(1ms);

    tickExpecting(2);
    const auto xmlRequests = server_.requests(FakeManagementServer::kDeviceServicesPath);
    const auto jsonRequests = server_.requests(FakeManagementServer::kVornServicePath);
    ASSERT_EQ(xmlRequests.size(), 1u);
    ASSERT_EQ(jsonRequests.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(jsonRequests[0].body)["JobId"], "J2");

    auto rows = fetch<StaticJobAckTable>();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].jobStatus, "InProgress") << "a 500 reply is a failure";
    EXPECT_EQ(rows[0].retryCount, 1);
    EXPECT_EQ(rows[1].jobStatus, "Completed") << "an empty 200 reply is a reply";

    clock_.advance(131s);
    tickExpecting(3);
    ASSERT_TRUE(eventually([&] {
        auto left = fetch<StaticJobAckTable>();
        return left.size() == 1 && left[0].jobStatus == "Completed";
    }));
    clock_.advance(1s);
    ackManager_->processJobAckInOrder();
    run([](store::Context&) {});
    EXPECT_TRUE(fetch<StaticJobAckTable>().empty());
    EXPECT_EQ(server_.requestCount(), 3u);
}

}  // namespace
}  // namespace corvane::testing
