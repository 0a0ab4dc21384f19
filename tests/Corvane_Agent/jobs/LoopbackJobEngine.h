#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "Corvane_Agent/core/CoreDataHelper.h"
#include "Corvane_Agent/core/EncryptionManager.h"
#include "Corvane_Agent/jobs/JobAckHandler.h"
#include "Corvane_Agent/jobs/JobAckManager.h"
#include "Corvane_Agent/jobs/JobAckTransport.h"
#include "Corvane_Agent/jobs/JobDBHelper.h"
#include "Corvane_Agent/jobs/JobFetcher.h"
#include "Corvane_Agent/jobs/JobLimits.h"
#include "Corvane_Agent/jobs/JobManager.h"
#include "Corvane_Agent/jobs/JobService.h"
#include "Corvane_Agent/jobs/StaticJobAcknowledger.h"
#include "Corvane_Agent/server/HMACService.h"
#include "Corvane_Agent/server/MDMService.h"
#include "Corvane_Agent/server/UuidSource.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/http/HttpSession.h"
#include "platform/notify/NotificationCenter.h"
#include "tests/Corvane_Agent/jobs/JobTestSupport.h"
#include "tests/Corvane_Agent/server/ServerTestSupport.h"
#include "tests/fixtures/FakeManagementServer.h"
#include "tests/support/MainLoop.h"

// The job engine as the agent runs it, against a management server on 127.0.0.1: the real
// device-service client (HMAC off), job table, fetch loop, job queue, acknowledgement queue and
// dispatcher, all timed by the test's manual clock. The dispatcher's handlers are the test's.
//
// Not thread-safe: one test's thread drives it; the queues it starts run on their own.
namespace corvane::testing {

// Stops the job queue and the acknowledgement queue, lets go of the three, and waits until none of
// them runs on. `manager` is read and written atomically: the queues' own threads read it too.
inline void stopJobQueues(std::shared_ptr<JobFetcher>& fetcher,
                          std::shared_ptr<JobManager>& manager,
                          std::shared_ptr<JobAckManager>& ackManager,
                          const NotificationCenter& notifications,
                          std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    if (auto running = std::atomic_load(&manager)) {
        running->stopJobManager();
    }
    if (ackManager) {
        ackManager->stopAckManager();
    }
    std::weak_ptr<JobFetcher> fetcherGone = fetcher;
    std::weak_ptr<JobManager> managerGone = std::atomic_load(&manager);
    std::weak_ptr<JobAckManager> ackManagerGone = ackManager;
    fetcher.reset();
    std::atomic_store(&manager, std::shared_ptr<JobManager>());
    ackManager.reset();
    // A weak pointer expires as the last owner lets go, before the destructor has run; the two
    // managers' destructors, which may run on their own queues, end by leaving `notifications`.
    EXPECT_TRUE(pumpMainUntil(
        [&] {
            return fetcherGone.expired() && managerGone.expired() && ackManagerGone.expired() &&
                   notifications.observerCount() == 0;
        },
        limit));
}

class LoopbackJobEngine {
  public:
    // The device ID and customer ID the requests carry.
    static constexpr const char* kDeviceId = "DEV-LOOP";
    static constexpr const char* kCustomerId = "CUST-LOOP";

    // Everything referenced must outlive the engine.
    LoopbackJobEngine(CoreDataHelper& database, const EncryptionManager& cipher, Clock& clock,
                      const std::filesystem::path& preferencesFolder)
        : database_(database),
          cipher_(cipher),
          clock_(clock),
          mdm_(hmac_, http::Session::shared(), settings_.reader(), UuidSource::seeded(11), clock),
          ackHandler_(database, ackTransport_, settings_.reader(), clock, [this] { kick(); }),
          acknowledger_(ackHandler_, database, [this] { kick(); }),
          jobStore_(database, cipher),
          defaults_("com.brimlow.Corvane-Vorn", preferencesFolder / "engine-prefs.plist",
                    preferencesFolder / "engine-managed.plist") {
        settings_.set(EncryptedSettingKey::serverPath, server_.serverPath());
        settings_.set(EncryptedSettingKey::deviceId, kDeviceId);
        settings_.set(EncryptedSettingKey::custemerID, kCustomerId);
    }
    // Stops the queues and waits until nothing of them runs on.
    ~LoopbackJobEngine() {
        stopJobQueues(fetcher_, manager_, ackManager_, notifications_);
        std::promise<void> drained;
        database_.performBackgroundTask([](store::Context&) {},
                                        [&drained](bool) { drained.set_value(); });
        drained.get_future().wait();
    }
    LoopbackJobEngine(const LoopbackJobEngine&) = delete;
    LoopbackJobEngine& operator=(const LoopbackJobEngine&) = delete;

    FakeManagementServer& server() { return server_; }
    MDMService& mdm() { return mdm_; }
    JobAckHandler& ackHandler() { return ackHandler_; }
    // The acknowledgement queue, once started.
    JobAckManager& ackManager() { return *ackManager_; }
    // Queues the acknowledgement of a static job, as the handlers' JobAckHandler.
    std::shared_ptr<StaticJobAcknowledger> acknowledger() {
        return std::shared_ptr<StaticJobAcknowledger>(std::shared_ptr<void>(), &acknowledger_);
    }

    // What the stored and run-at-once jobs reach before the agent's dispatcher, made from that
    // dispatcher and the acknowledger.
    using FrontDispatcher = std::function<std::unique_ptr<JobDispatcher>(
        JobDispatcher& service, StaticJobAcknowledger& acks)>;

    // Makes the dispatcher over `handlers` (behind `front`, when given) and starts the job queue
    // and the acknowledgement queue. Once.
    void start(JobHandlers handlers, const FrontDispatcher& front = nullptr) {
        dispatcher_ = std::make_unique<JobService>(JobService::Collaborators{
            std::move(handlers), acknowledger_, jobTransport_, settings_.reader(),
            [] { return std::optional<std::string>("4.2.1"); }, defaults_, notifications_, clock_});
        if (front) {
            front_ = front(*dispatcher_, acknowledger_);
        }
        JobDispatcher& staticJobs = front_ ? *front_ : *dispatcher_;
        fetcher_ = JobFetcher::create(JobFetcher::Collaborators{
            jobTransport_, jobStore_, ackHandler_, [this] { kick(); }, staticJobs, *dispatcher_,
            settings_.reader(), nullptr, nullptr, clock_});
        auto manager = JobManager::create(JobManager::Collaborators{
            database_, cipher_, staticJobs, ackHandler_, settings_.reader(),
            []() -> std::optional<std::int64_t> { return std::nullopt; }, clock_, notifications_});
        std::atomic_store(&manager_, manager);
        manager->startJobManager();
        ackManager_ = JobAckManager::create(
            JobAckManager::Collaborators{database_, ackTransport_, clock_, notifications_});
        ackManager_->startAckManager();
    }

    // Queues `reply` as the server's answer to the next job fetch, then runs one fetch loop to
    // its end (the empty answer that follows).
    ::testing::AssertionResult fetch(const std::string& reply) {
        server_.enqueueReply(FakeManagementServer::kDeviceServicesPath, "GetNextJob",
                             FakeManagementServer::Reply::with(200, reply));
        std::atomic<bool> ended{false};
        fetcher_->getNextJobQueue([&] { ended = true; });
        if (!pumpMainUntil([&] { return ended.load(); })) {
            return ::testing::AssertionFailure() << "the fetch loop did not end";
        }
        return ::testing::AssertionSuccess();
    }

    // tickAcknowledgementsUntil on the engine's clock and database.
    bool tickUntil(const std::function<bool()>& done, int ticks = 20) {
        return tickAcknowledgementsUntil(clock_, database_, done, ticks);
    }

    // The device-service requests in the order they arrived, job fetches left out.
    std::vector<FakeManagementServer::ReceivedRequest> requests() const {
        std::vector<FakeManagementServer::ReceivedRequest> kept;
        for (auto& request : server_.requests(FakeManagementServer::kDeviceServicesPath)) {
            if (kindOf(request.plainBody) != "GetNextJob") {
                kept.push_back(std::move(request));
            }
        }
        return kept;
    }
    // A request's SubMsgType, or its MsgType when it has none.
    static std::string kindOf(const std::string& body) {
        pugi::xml_document document;
        document.load_string(body.c_str());
        const auto root = document.child("Request");
        std::string kind = root.child("SubMsgType").text().as_string();
        return kind.empty() ? root.child("MsgType").text().as_string() : kind;
    }
    // How many requests of that kind the server has received.
    std::size_t countOf(const std::string& kind) const {
        std::size_t count = 0;
        for (const auto& request : requests()) {
            count += kindOf(request.plainBody) == kind ? 1 : 0;
        }
        return count;
    }

  private:
    void kick() {
        if (auto manager = std::atomic_load(&manager_)) {
            manager->processJobsInOrder();
        }
    }

    CoreDataHelper& database_;
    const EncryptionManager& cipher_;
    Clock& clock_;
    FakeManagementServer server_;
    FakeSettings settings_;
    HMACService hmac_{std::make_shared<FakeKeychain>(), [](const std::string&, const std::string&,
                                                           HMACService::HandshakeCompletion) {}};
    MDMService mdm_;
    MDMServiceJobTransport jobTransport_{mdm_};
    MDMServiceAckTransport ackTransport_{mdm_};
    NotificationCenter notifications_;
    JobAckHandler ackHandler_;
    JobAckHandlerAcknowledger acknowledger_;
    JobDBHelper jobStore_;
    UserDefaults defaults_;
    std::unique_ptr<JobService> dispatcher_;
    std::unique_ptr<JobDispatcher> front_;
    std::shared_ptr<JobFetcher> fetcher_;
    std::shared_ptr<JobManager> manager_;  // atomic access: kicks come from other threads
    std::shared_ptr<JobAckManager> ackManager_;
};

}  // namespace corvane::testing
