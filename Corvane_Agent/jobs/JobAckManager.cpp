#include "Corvane_Agent/jobs/JobAckManager.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <vector>

#include "Corvane_Agent/core/CoreDataHelper.h"
#include "Corvane_Agent/core/DatabaseTables.h"
#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/core/StringUtil.h"
#include "Corvane_Agent/jobs/JobAckTransport.h"
#include "Corvane_Agent/jobs/JobDocuments.h"
#include "Corvane_Agent/jobs/JobLimits.h"
#include "Corvane_Agent/jobs/JobRows.h"
#include "Corvane_Agent/server/Reachability.h"
#include "platform/base/SharedInstance.h"
#include "platform/dispatch/OwnerWeak.h"

namespace corvane {

namespace {

constexpr const char* kAckManagerQueueLabel = "com.brimlow.ackManagerQueue";

Clock::Duration backoffAfter(std::int32_t failures) {
    const auto exponent = std::min(std::max(failures, 0), jobs::kAckBackoffMaxExponent);
    return std::chrono::seconds((std::int64_t{1} << exponent) * jobs::kAckBackoffUnitSeconds +
                                jobs::kAckBackoffExtraSeconds);
}

SharedInstance<JobAckManager> sharedAckManager("JobAckManager::shared()");

}  // namespace

struct JobAckManager::Send {
    std::int64_t objectID = 0;
    std::string jobID;
    std::string jobQueueID;
    std::string endPoint;
    std::string body;
};

struct JobAckManager::Reply {
    std::int64_t objectID = 0;
    std::string jobID;
    std::string jobQueueID;
    bool delivered = false;
};

JobAckManager::JobAckManager(Collaborators collaborators)
    : c_(collaborators), queue_(DispatchQueue::serial(kAckManagerQueueLabel)) {
    LOG_INFO("JobAckManager init");
}

std::shared_ptr<JobAckManager> JobAckManager::create(Collaborators collaborators) {
    std::shared_ptr<JobAckManager> manager(new JobAckManager(collaborators));
    const auto weak = serviceWeak(*manager);
    manager->observer_ = manager->c_.notifications.addObserver(
        "reachabilityChanged", manager->queue_.get(), [weak](const Notification& notification) {
            if (auto self = weak.lock()) {
                self->reachabilityChangedProcessInJobAckManager(notification);
            }
        });
    return manager;
}

JobAckManager::~JobAckManager() {
    c_.notifications.removeObserver(observer_);
    if (timer_) {
        timer_->cancel();
    }
}

JobAckManager& JobAckManager::shared() {
    return *sharedAckManager.get();
}

void JobAckManager::setShared(std::shared_ptr<JobAckManager> manager) {
    sharedAckManager.set(std::move(manager));
}

void JobAckManager::startAckManager() {
    LOG_INFO("startAckManager function called");
    queue_->async([weak = serviceWeak(*this)] {
        auto self = weak.lock();
        if (!self || self->isJobAckManagerRunning_) {
            return;
        }
        LOG_INFO("JobAckManager started");
        if (self->timer_) {
            self->timer_->cancel();
            self->timer_.reset();
        }
        self->isJobAckManagerRunning_ = true;
        self->timer_ = DispatchTimer::repeating(self->c_.clock, *self->queue_,
                                                jobs::kAckManagerTick, true, [weak] {
                                                    if (auto manager = weak.lock()) {
                                                        manager->processJobAckInOrder();
                                                    }
                                                });
    });
}

void JobAckManager::stopAckManager() {
    LOG_INFO("stopAckManager function called");
    queue_->async([weak = serviceWeak(*this)] {
        auto self = weak.lock();
        if (!self || !self->timer_) {
            return;
        }
        self->isJobAckManagerRunning_ = false;
        LOG_INFO("JobAckManager stopped");
        self->timer_->cancel();
        self->timer_.reset();
    });
}

void JobAckManager::startJobAckManagerAndMoveAllInprogressToPending() {
    queue_->async([weak = serviceWeak(*this)] {
        auto self = weak.lock();
        if (!self || self->isJobAckManagerRunning_) {
            return;
        }
        self->c_.database.performBackgroundTask(
            [](store::Context& context) {
                auto rows = jobs::detail::rowsOrEmpty(fetchEntities<StaticJobAckTable>(
                    StaticJobAckTable::withStatus(kJobStatusInProgress), std::nullopt, std::nullopt,
                    std::nullopt, context));
                for (auto& row : rows) {
                    row.jobStatus = std::string(kJobStatusPending);
                    context.update(row);
                }
            },
            [weak](bool) {
                if (auto manager = weak.lock()) {
                    manager->startAckManager();
                }
                LOG_INFO(
                    "JobAckManager startJobAckManagerAndMoveAllInprogressToPending: moved all "
                    "inprogress joback to pending");
            });
    });
}

void JobAckManager::processJobAckInOrder() {
    auto sends = std::make_shared<std::vector<Send>>();
    auto self = shared_from_this();
    c_.database.performBackgroundTask(
        [self, sends](store::Context& context) {
            const auto now = self->c_.clock.now();
            auto rows = jobs::detail::rowsOrEmpty(
                fetchEntities<StaticJobAckTable>(StaticJobAckTable::dueBefore(now), std::nullopt,
                                                 std::nullopt, std::nullopt, context));
            for (auto& row : rows) {
                const auto& status = row.jobStatus;
                bool send = false;
                if (status == kJobStatusPending) {
                    if (row.retryCount <= jobs::kAckMaxRetryCount) {
                        LOG_INFO("JobAckManager processPendingJobAck: proceed to send jobAck " +
                                 StringUtil::optionalDescription(row.jobID));
                        send = true;
                    } else {
                        LOG_INFO(
                            "JobAckManager processPendingJobAck: retry count exceed. So job is "
                            "removed from pending queuq jobID: " +
                            StringUtil::optionalDescription(row.jobID));
                        LOG_INFO(
                            "JobAckManager processCompletedJobAck: completed jobAck & will be "
                            "removed from DB");
                        context.remove(row);
                    }
                } else if (status == kJobStatusInProgress) {
                    if (row.retryCount <= jobs::kAckMaxRetryCount && row.nextRetryTime &&
                        *row.nextRetryTime < now) {
                        LOG_INFO(
                            "JobAckManager processPendingJobAck: proceed to send jobAck from "
                            "inprogress jobID: " +
                            StringUtil::optionalDescription(row.jobID));
                        send = true;
                    }
                } else if (status == kJobStatusCompleted) {
                    LOG_INFO(
                        "JobAckManager processCompletedJobAck: completed jobAck & will be removed "
                        "from DB");
                    context.remove(row);
                } else {
                    LOG_INFO("JobAckManager processJobAckInOrder: Unknown job status: " +
                             StringUtil::optionalDescription(status));
                }
                if (send) {
                    sends->push_back(self->startSend(row, now, context));
                }
            }
        },
        [self, sends](bool saved) {
            if (!saved) {
                return;
            }
            for (const auto& send : *sends) {
                self->sendJobAckToServer(
                    send, [self, send](bool delivered) { self->recordReply(send, delivered); });
            }
        });
}

void JobAckManager::deliverNow(const std::string& jobId, const std::string& jobQueueId,
                               std::function<void(bool delivered)> done) {
    auto send = std::make_shared<std::optional<Send>>();
    auto self = shared_from_this();
    c_.database.performBackgroundTask(
        [self, send, jobId, jobQueueId](store::Context& context) {
            auto rows = jobs::detail::rowsOrEmpty(fetchEntities<StaticJobAckTable>(
                StaticJobAckTable::byJob(jobId, jobQueueId) &&
                    StaticJobAckTable::withStatus(kJobStatusPending),
                std::vector<store::SortDescriptor>{{"objectID", false}}, 1, std::nullopt, context));
            if (!rows.empty()) {
                *send = self->startSend(rows.front(), self->c_.clock.now(), context);
            }
        },
        [self, send, done = std::move(done)](bool saved) {
            if (!saved || !send->has_value()) {
                LOG_INFO("JobAckManager deliverNow: no pending jobAck to send");
                done(false);
                return;
            }
            self->sendJobAckToServer(**send, [self, sent = **send, done](bool delivered) {
                // `done` waits for the reply's record, so that a delivered row is not sent again
                // after whatever follows ends the agent.
                self->c_.database.performBackgroundTask(
                    [self, reply = Reply{sent.objectID, sent.jobID, sent.jobQueueID, delivered}](
                        store::Context& context) { self->applyReply(reply, context); },
                    [done, delivered](bool) { done(delivered); });
            });
        });
}

JobAckManager::Send JobAckManager::startSend(StaticJobAckTable& row, Clock::TimePoint now,
                                             store::Context& context) const {
    row.jobStatus = std::string(kJobStatusInProgress);
    row.nextRetryTime = now + jobs::kAckInFlightHold;
    context.update(row);
    return Send{row.objectID, row.jobID.value_or(""), row.jobQueueID.value_or(""),
                row.endPoint.value_or(""), jobs::decodeAckDocument(row.jobXml).value_or("")};
}

void JobAckManager::sendJobAckToServer(const Send& send,
                                       std::function<void(bool delivered)> onReply) {
    LOG_INFO("Sending jobAck to server : jobId " + send.jobID + ", rowId " + send.jobQueueID);
    c_.transport.post(send.endPoint, send.body, "sendJobAckToServer(jobAck:)",
                      [send, onReply = std::move(onReply)](Result<std::string> reply) {
                          const auto ids =
                              " for jobId " + send.jobID + ", rowId " + send.jobQueueID + ".";
                          if (reply.ok()) {
                              LOG_INFO("Server Response:" + *reply + ids);
                          } else {
                              LOG_ERROR("Error occurred while sending acknowledgement:\n" +
                                        reply.error().description + ids);
                          }
                          onReply(reply.ok());
                      });
}

void JobAckManager::recordReply(const Send& send, bool delivered) {
    {
        std::lock_guard lock(repliesMutex_);
        unrecordedReplies_.push_back(Reply{send.objectID, send.jobID, send.jobQueueID, delivered});
        if (unrecordedReplies_.size() > 1) {
            return;  // the task queued for the first one has not taken the list yet
        }
    }
    c_.database.performBackgroundTask([self = shared_from_this()](store::Context& context) {
        std::vector<Reply> replies;
        {
            std::lock_guard lock(self->repliesMutex_);
            replies.swap(self->unrecordedReplies_);
        }
        for (const auto& reply : replies) {
            self->applyReply(reply, context);
        }
    });
}

void JobAckManager::applyReply(const Reply& reply, store::Context& context) {
    // The row this send came from: two acknowledgements of one job each keep their own state, and
    // the key finds it without scanning a long queue.
    auto rows = jobs::detail::rowsOrEmpty(fetchEntities<StaticJobAckTable>(
        store::Predicate::equal("objectID", reply.objectID) &&
            StaticJobAckTable::byJob(reply.jobID, reply.jobQueueID),
        std::nullopt, std::nullopt, std::nullopt, context));
    if (rows.empty()) {
        LOG_INFO(reply.delivered ? "JobAckManager updateJobAckStatus: job not found"
                                 : "JobAckManager increaseJobAckRetryCount: job not found");
        return;
    }
    StaticJobAckTable& row = rows.front();
    const auto now = c_.clock.now();
    if (reply.delivered) {
        LOG_INFO("JobAckManager updateJobAckStatus: jobID: " + reply.jobID +
                 ", rowID: " + reply.jobQueueID + ", " + std::string(kJobStatusCompleted));
        row.jobStatus = std::string(kJobStatusCompleted);
        row.nextRetryTime = now;
    } else {
        LOG_INFO("JobAckManager increaseJobAckRetryCount: jobID: " + reply.jobID +
                 ", rowID: " + reply.jobQueueID);
        row.retryCount += 1;
        row.nextRetryTime = now + backoffAfter(row.retryCount);
    }
    context.update(row);
}

void JobAckManager::reachabilityChangedProcessInJobAckManager(const Notification& notification) {
    LOG_INFO("Reachability changed");
    if (Reachability::connection(notification) != Reachability::Connection::unavailable) {
        if (!isJobAckManagerRunning_) {
            startJobAckManagerAndMoveAllInprogressToPending();
        }
    } else {
        stopAckManager();
    }
}

}  // namespace corvane
