#include <gtest/gtest.h>

#include <future>

#include "Corvane_Agent/core/Encoding.h"
#include "Corvane_Agent/jobs/JobAckHandler.h"
#include "Corvane_Agent/jobs/JobAckTransport.h"
#include "Corvane_Agent/jobs/JobDBHelper.h"
#include "Corvane_Agent/jobs/JobManager.h"
#include "Corvane_Agent/jobs/JobService.h"
#include "Corvane_Agent/jobs/StaticJobAcknowledger.h"
#include "Corvane_Agent/server/HMACService.h"
#include "Corvane_Agent/server/MDMService.h"
#include "platform/defaults/UserDefaults.h"
#include "tests/Corvane_Agent/jobs/JobTestSupport.h"
#include "tests/Corvane_Agent/jobs/RecordingJobHandlers.h"
#include "tests/Corvane_Agent/server/ServerTestSupport.h"
#include "tests/fixtures/FakeManagementServer.h"

namespace corvane::testing {
namespace {

// The job service over the real device-service client, acknowledgement handler, job table and
// job queue, answering a management server on 127.0.0.1.
class JobServiceLoopbackTest : public CoreDataTest {
  protected:
    JobServiceLoopbackTest()
        : hmac_(std::make_shared<FakeKeychain>(),
                [](const std::string&, const std::string&, HMACService::HandshakeCompletion) {}),
          mdm_(hmac_, http::Session::shared(), settings_.reader(), UuidSource::seeded(5), clock_),
          transport_(mdm_),
          handler_(helper(), transport_, settings_.reader(), clock_, [this] { kick(); }),
          acks_(handler_, helper(), [this] { kick(); }),
          defaults_(std::make_shared<UserDefaults>("com.brimlow.Corvane-Vorn",
                                                   root_.path() / "prefs.plist",
                                                   root_.path() / "managed.plist")),
          service_(JobService::Collaborators{fakes_.handlers(), acks_, transport_,
                                             settings_.reader(),
                                             [] { return std::optional<std::string>("1.0"); },
                                             *defaults_, notifications_, clock_}) {
        settings_.set(EncryptedSettingKey::serverPath, server_.serverPath());
        settings_.set(EncryptedSettingKey::deviceId, "DEV-7");
        settings_.set(EncryptedSettingKey::custemerID, "CUST-1");
    }
    ~JobServiceLoopbackTest() override {
        if (auto manager = std::atomic_load(&manager_)) {
            manager->stopJobManager();
            for (int round = 0; round < 3; ++round) {
                eventually([&] { return !manager->isJobFetchRequestRunning(); });
                run([](store::Context&) {});
            }
        }
        std::weak_ptr<JobManager> manager = std::atomic_load(&manager_);
        std::atomic_store(&manager_, std::shared_ptr<JobManager>());
        EXPECT_TRUE(pumpMainUntil([&] { return manager.expired(); }));
        fakes_.dropCompletions();
        closeHelper();
    }

    void kick() {
        if (auto manager = std::atomic_load(&manager_)) {
            manager->processJobsInOrder();
        }
    }
    void insertJob(const std::string& jobId, const std::string& rowId, const std::string& job) {
        std::promise<bool> done;
        JobDBHelper(helper(), cipher_)
            .insertJobIntoCoredata(
                jobId, rowId, "Pending",
                "<Response><JobID>" + jobId + "</JobID><JobQueueID>" + rowId +
                    "</JobQueueID><JobXmlData><Job>" + job + "</Job></JobXmlData></Response>",
                clock_.now(), std::nullopt, std::nullopt, [&](bool ok) { done.set_value(ok); });
        ASSERT_TRUE(done.get_future().get());
    }

    FakeManagementServer server_;
    FakeSettings settings_;
    HMACService hmac_;
    MDMService mdm_;
    MDMServiceAckTransport transport_;
    NotificationCenter notifications_;
    std::shared_ptr<JobManager> manager_;
    JobAckHandler handler_;
    JobAckHandlerAcknowledger acks_;
    RecordingJobHandlers fakes_;
    std::shared_ptr<UserDefaults> defaults_;
    JobService service_;
};

TEST_F(JobServiceLoopbackTest, DynamicJobAnswerReachesTheServer) {
    pugi::xml_document document;
    ASSERT_TRUE(document.load_string(
        "<Response><JobName>n</JobName><JobXmlData><Job><Type>TEXT_MESSAGE</Type><DJobID>D-9"
        "</DJobID><Subject>S</Subject></Job></JobXmlData></Response>"));
    service_.processDynamicJob(document);

    ASSERT_TRUE(server_.waitForRequests(FakeManagementServer::kDeviceServicesPath, 1));
    // The reply has been handled: nothing of the client runs on after the test.
    ASSERT_TRUE(eventually([&] { return log_->contains("Ack: "); }));
    const auto requests = server_.requests(FakeManagementServer::kDeviceServicesPath);
    ASSERT_EQ(requests.size(), 1u);
    pugi::xml_document outer;
    ASSERT_TRUE(outer.load_string(requests[0].plainBody.c_str())) << requests[0].plainBody;
    const auto request = outer.child("Request");
    EXPECT_STREQ(request.child_value("MsgType"), "DynamicJob");
    EXPECT_STREQ(request.child_value("DJobID"), "D-9");
    EXPECT_STREQ(request.child_value("DeviceID"), "DEV-7");
    const auto data = base64Decode(request.child_value("Data"));
    ASSERT_TRUE(data);
    pugi::xml_document inner;
    ASSERT_TRUE(inner.load_buffer(data->data(), data->size()));
    EXPECT_STREQ(inner.child("Response").child_value("Result"), "true");
    EXPECT_STREQ(inner.child("Response").child_value("ErrorCode"), "-1");
}

TEST_F(JobServiceLoopbackTest, StoredSettingsJobIsAcknowledgedOnceAndTheNextJobStartsAtOnce) {
    insertJob("J1", "Q1",
              "<Type>MacOS Vorn Settings</Type><isPasswordEnabled>False</isPasswordEnabled>"
              "<isEnabledForVornTaskBar>True</isEnabledForVornTaskBar>"
              "<UnAttendedRemoteSupport>prompt</UnAttendedRemoteSupport>");
    insertJob("J2", "Q2", "<Type>Attributes</Type>");
    auto manager = JobManager::create(JobManager::Collaborators{
        helper(), cipher_, service_, handler_, settings_.reader(),
        [] { return std::optional<std::int64_t>(); }, clock_, notifications_});
    std::atomic_store(&manager_, manager);
    manager->startJobManager();

    // The clock never moves: the second job starts because the first one's row is gone.
    ASSERT_TRUE(eventually([&] {
        return !fakes_.log->callsTo("CustomPropertiesHandler::getCustomProperties").empty();
    }));
    ASSERT_TRUE(server_.waitForRequests(FakeManagementServer::kDeviceServicesPath, 1));
    // The reply has been handled: nothing of the client runs on after the test.
    ASSERT_TRUE(eventually([&] { return log_->contains("Ack: "); }));
    const auto requests = server_.requests(FakeManagementServer::kDeviceServicesPath);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_NE(requests[0].plainBody.find("<JobID>J1</JobID>"), std::string::npos);
    EXPECT_NE(requests[0].plainBody.find("<Success>true</Success>"), std::string::npos);

    const auto rows = fetch<StaticJobTable>();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].jobID, "J2");
    EXPECT_TRUE(fetch<StaticJobAckTable>().empty()) << "no queued second acknowledgement";
    EXPECT_EQ(defaults_->boolean("EnableHideIcon"), true);
}

}  // namespace
}  // namespace corvane::testing
