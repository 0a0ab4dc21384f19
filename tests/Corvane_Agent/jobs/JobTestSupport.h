#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Corvane_Agent/core/DatabaseTables.h"
#include "Corvane_Agent/jobs/JobAckHandler.h"
#include "Corvane_Agent/jobs/JobAckManager.h"
#include "Corvane_Agent/jobs/JobAckTransport.h"
#include "Corvane_Agent/jobs/JobDBHelper.h"
#include "Corvane_Agent/jobs/JobDispatcher.h"
#include "Corvane_Agent/jobs/JobDocuments.h"
#include "Corvane_Agent/jobs/JobLimits.h"
#include "Corvane_Agent/jobs/JobManager.h"
#include "Corvane_Agent/jobs/JobRows.h"
#include "platform/notify/NotificationCenter.h"
#include "tests/Corvane_Agent/core/CoreDataTestSupport.h"
#include "tests/support/Eventually.h"
#include "tests/support/MainLoop.h"

namespace corvane::testing {

// True once every acknowledgement sent for the first time has its reply stored. Until then its row
// is held in flight, and a clock moved on past the hold would send it again.
inline bool firstAckSendsAnswered(CoreDataHelper& database) {
    auto answered = std::make_shared<std::promise<bool>>();
    auto result = answered->get_future();
    auto waiting = std::make_shared<bool>(false);
    database.performBackgroundTask(
        [waiting](store::Context& context) {
            for (const auto& row : jobs::detail::rowsOrEmpty(fetchEntities<StaticJobAckTable>(
                     std::nullopt, std::nullopt, std::nullopt, std::nullopt, context))) {
                *waiting = *waiting || (row.jobStatus == "InProgress" && row.retryCount == 0);
            }
        },
        [answered, waiting](bool) { answered->set_value(!*waiting); });
    return result.get();
}

// Moves `clock` on (when it is a manual clock) a tick of the acknowledgement queue at a time,
// letting the main loop run in between, until `done` holds; false when it does not after `ticks`
// ticks. Before each tick the acknowledgements already sent get their replies, which a send still
// waiting for would go again once the clock passes its hold.
inline bool tickAcknowledgementsUntil(Clock& clock, CoreDataHelper& database,
                                      const std::function<bool()>& done, int ticks = 20) {
    for (int tick = 0; tick < ticks && !done(); ++tick) {
        pumpMainUntil([&] { return done() || firstAckSendsAnswered(database); },
                      std::chrono::seconds(30));
        if (auto* manual = dynamic_cast<ManualClock*>(&clock)) {
            manual->advance(jobs::kAckManagerTick);
        }
        // The last tick's sends get the time a loaded machine may need.
        pumpMainUntil(done, tick + 1 == ticks ? std::chrono::milliseconds(30'000)
                                              : std::chrono::milliseconds(300));
    }
    return done();
}

// Records every post. Replies at once with `reply` unless holding; held posts are answered with
// release().
class FakeAckTransport : public JobAckTransport {
  public:
    struct Post {
        std::string endPoint;
        std::string body;
    };

    void post(const std::string& endPoint, const std::string& body, const std::string&,
              Completion completion) override {
        std::unique_lock lock(mutex_);
        posts_.push_back({endPoint, body});
        if (hold_) {
            held_.push_back(std::move(completion));
            return;
        }
        auto reply = reply_;
        lock.unlock();
        completion(std::move(reply));
    }

    void replyWith(Result<std::string> reply) {
        std::lock_guard lock(mutex_);
        reply_ = std::move(reply);
    }
    void hold(bool on) {
        std::lock_guard lock(mutex_);
        hold_ = on;
    }
    // Answers the oldest held post.
    void releaseOne(Result<std::string> reply) {
        Completion completion;
        {
            std::lock_guard lock(mutex_);
            completion = std::move(held_.front());
            held_.erase(held_.begin());
        }
        completion(std::move(reply));
    }
    void releaseAll(const Result<std::string>& reply) {
        std::vector<Completion> held;
        {
            std::lock_guard lock(mutex_);
            held.swap(held_);
        }
        for (auto& completion : held) {
            completion(reply);
        }
    }
    std::size_t heldCount() const {
        std::lock_guard lock(mutex_);
        return held_.size();
    }
    std::vector<Post> posts() const {
        std::lock_guard lock(mutex_);
        return posts_;
    }
    std::size_t count() const {
        std::lock_guard lock(mutex_);
        return posts_.size();
    }

  private:
    mutable std::mutex mutex_;
    std::vector<Post> posts_;
    std::vector<Completion> held_;
    Result<std::string> reply_{std::string()};
    bool hold_ = false;
};

// Records the job ID of every dispatched document; runs `onDispatch` with it.
class RecordingDispatcher : public JobDispatcher {
  public:
    void processStaticJob(const pugi::xml_document& document) override {
        const std::string jobId = document.child("Response").child("JobID").text().as_string();
        std::string text;
        {
            std::ostringstream out;
            document.save(out, "", pugi::format_raw);
            text = out.str();
        }
        std::function<void(const std::string&)> hook;
        {
            std::lock_guard lock(mutex_);
            ids_.push_back(jobId);
            documents_.push_back(text);
            hook = onDispatch;
        }
        if (hook) {
            hook(jobId);
        }
    }
    std::vector<std::string> ids() const {
        std::lock_guard lock(mutex_);
        return ids_;
    }
    std::vector<std::string> documents() const {
        std::lock_guard lock(mutex_);
        return documents_;
    }
    std::function<void(const std::string&)> onDispatch;  // set before the runner starts

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> ids_;
    std::vector<std::string> documents_;
};

inline std::string jobXml(const std::string& jobId, const std::string& queueId,
                          const std::string& inner = "") {
    return "<Response><JobID>" + jobId + "</JobID><JobQueueID>" + queueId + "</JobQueueID>" +
           inner + "</Response>";
}

// The job engine over a real database in a fresh root, on the manual clock, with a recording
// dispatcher and a fake transport.
class JobEngineTest : public CoreDataTest {
  protected:
    JobEngineTest() {
        handler_ = std::make_unique<JobAckHandler>(
            helper(), transport_, [this](EncryptedSettingKey key) { return setting(key); }, clock_,
            [this] {
                if (auto manager = std::atomic_load(&manager_)) {
                    manager->processJobsInOrder();
                }
            });
    }
    ~JobEngineTest() override {
        if (auto manager = std::atomic_load(&manager_)) {
            manager->stopJobManager();
            for (int round = 0; round < 3; ++round) {
                eventually([&] { return !manager->isJobFetchRequestRunning(); });
                run([](store::Context&) {});
            }
        }
        std::weak_ptr<JobManager> manager = std::atomic_load(&manager_);
        std::weak_ptr<JobAckManager> ackManager = ackManager_;
        std::atomic_store(&manager_, std::shared_ptr<JobManager>());
        ackManager_.reset();
        // Work still queued may hold the last reference and hands it to the main queue; the
        // database, the clock and the notification center must outlive it.
        EXPECT_TRUE(pumpMainUntil([&] { return manager.expired() && ackManager.expired(); }));
        closeHelper();
    }

    std::string setting(EncryptedSettingKey key) {
        std::lock_guard lock(settingsMutex_);
        if (key == EncryptedSettingKey::deviceId) {
            return deviceId_;
        }
        if (key == EncryptedSettingKey::custemerID) {
            return customerId_;
        }
        return "";
    }
    void setDeviceId(std::string value) {
        std::lock_guard lock(settingsMutex_);
        deviceId_ = std::move(value);
    }

    std::shared_ptr<JobManager> makeManager() {
        auto manager = JobManager::create(
            JobManager::Collaborators{helper(), cipher_, dispatcher_, *handler_,
                                      [this](EncryptedSettingKey key) { return setting(key); },
                                      [this]() -> std::optional<std::int64_t> {
                                          std::lock_guard lock(settingsMutex_);
                                          return timeoutMinutes_;
                                      },
                                      clock_, notifications_});
        std::atomic_store(&manager_, manager);
        return manager;
    }
    std::shared_ptr<JobAckManager> makeAckManager() {
        ackManager_ = JobAckManager::create(
            JobAckManager::Collaborators{helper(), transport_, clock_, notifications_});
        return ackManager_;
    }
    JobManager& manager() { return *std::atomic_load(&manager_); }

    void setTimeoutMinutes(std::optional<std::int64_t> minutes) {
        std::lock_guard lock(settingsMutex_);
        timeoutMinutes_ = minutes;
    }

    void insertJob(const std::string& jobId, const std::string& queueId,
                   const std::string& document) {
        bool done = false;
        std::mutex mutex;
        JobDBHelper(helper(), cipher_)
            .insertJobIntoCoredata(jobId, queueId, "Pending", document, clock_.now(), std::nullopt,
                                   std::nullopt, [&](bool) {
                                       std::lock_guard lock(mutex);
                                       done = true;
                                   });
        ASSERT_TRUE(eventually([&] {
            std::lock_guard lock(mutex);
            return done;
        }));
    }

    std::vector<StaticJobTable> jobs() {
        return fetch<StaticJobTable>(std::nullopt,
                                     std::vector<store::SortDescriptor>{{"insertedTime", true}});
    }
    std::vector<StaticJobAckTable> acks() { return fetch<StaticJobAckTable>(); }

    // Moves the clock in one-second steps, letting the queues catch up between steps.
    void advanceSeconds(int seconds) {
        for (int i = 0; i < seconds; ++i) {
            clock_.advance(std::chrono::seconds(1));
            run([](store::Context&) {});
        }
    }

    NotificationCenter notifications_;
    FakeAckTransport transport_;
    RecordingDispatcher dispatcher_;
    std::unique_ptr<JobAckHandler> handler_;
    std::shared_ptr<JobManager> manager_;
    std::shared_ptr<JobAckManager> ackManager_;

  private:
    std::mutex settingsMutex_;
    std::string deviceId_ = "DEVICE-1";
    std::string customerId_ = "CUSTOMER-1";
    std::optional<std::int64_t> timeoutMinutes_;
};

}  // namespace corvane::testing
