#include "Corvane_Agent/jobs/JobManager.h"

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <vector>

#include "Corvane_Agent/core/CoreDataHelper.h"
#include "Corvane_Agent/core/DatabaseTables.h"
#include "Corvane_Agent/core/EncryptionManager.h"
#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/core/Utility.h"
#include "Corvane_Agent/jobs/JobAckHandler.h"
#include "Corvane_Agent/jobs/JobDispatcher.h"
#include "Corvane_Agent/jobs/JobDocuments.h"
#include "Corvane_Agent/jobs/JobLimits.h"
#include "Corvane_Agent/jobs/JobRows.h"
#include "Corvane_Agent/server/Reachability.h"
#include "platform/base/SharedInstance.h"
#include "platform/dispatch/OwnerWeak.h"

namespace corvane {

namespace {

constexpr const char* kJobManagerQueueLabel = "com.brimlow.jobManagerQueue";
constexpr const char* kJobXmlNotFound = "Job xml not found";
constexpr const char* kTimedOutText = "The job timed out. Please try again.";
constexpr const char* kClearedText = "All in-progress jobs have been removed from the queue.";

std::string timeText(const std::optional<Clock::TimePoint>& time) {
    return time ? std::to_string(store::secondsSince1970(*time)) : "nil";
}

// IDs, state and times only: the document may hold secrets.
std::string describe(const StaticJobTable& row) {
    return "jobID: " + row.jobID.value_or("nil") +
           ", jobQueueID: " + row.jobQueueID.value_or("nil") +
           ", jobStatus: " + row.jobStatus.value_or("nil") +
           ", insertedTime: " + timeText(row.insertedTime) +
           ", resumeTime: " + timeText(row.resumeTime);
}

std::int64_t timeoutFromMinutes(std::int64_t minutes) {
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    if (minutes > kMax / jobs::kJobTimeoutUnitSeconds) {
        return kMax;
    }
    if (minutes < kMin / jobs::kJobTimeoutUnitSeconds) {
        return kMin;
    }
    return minutes * jobs::kJobTimeoutUnitSeconds;
}

// Never destroyed: acknowledgement tasks still finishing on the store's thread at process exit
// kick the shared manager, which must outlive them.
SharedInstance<JobManager>& sharedJobManager() {
    static auto* holder = new SharedInstance<JobManager>("JobManager::shared()");
    return *holder;
}

}  // namespace

struct JobManager::TickAction {
    enum class Kind { none, dispatch, inProgress, completed, unreadable } kind = Kind::none;
    StaticJobTable row;
    std::shared_ptr<pugi::xml_document> document;
};

JobManager::JobManager(Collaborators collaborators)
    : c_(std::move(collaborators)),
      queue_(DispatchQueue::serial(kJobManagerQueueLabel)),
      timeoutSeconds_(jobs::kDefaultJobTimeoutSeconds) {
    LOG_INFO("JobManager init");
}

std::shared_ptr<JobManager> JobManager::create(Collaborators collaborators) {
    std::shared_ptr<JobManager> manager(new JobManager(std::move(collaborators)));
    const auto weak = serviceWeak(*manager);
    manager->observer_ = manager->c_.notifications.addObserver(
        "reachabilityChanged", manager->queue_.get(), [weak](const Notification& notification) {
            if (auto self = weak.lock()) {
                self->reachabilityChangedProcessInJobManager(notification);
            }
        });
    return manager;
}

JobManager::~JobManager() {
    c_.notifications.removeObserver(observer_);
    if (timer_) {
        timer_->cancel();
    }
}

JobManager& JobManager::shared() {
    return *sharedJobManager().get();
}

void JobManager::setShared(std::shared_ptr<JobManager> manager) {
    sharedJobManager().set(std::move(manager));
}

void JobManager::startJobManager() {
    LOG_INFO("startJobManager function called");
    queue_->async([weak = serviceWeak(*this)] {
        auto self = weak.lock();
        if (!self || self->isJobManagerRunning_) {
            return;
        }
        LOG_INFO("JobManager started");
        if (self->timer_) {
            self->timer_->cancel();
            self->timer_.reset();
        }
        self->isJobManagerRunning_ = true;
        self->timer_ = DispatchTimer::repeating(self->c_.clock, *self->queue_,
                                                jobs::kJobManagerTick, true, [weak] {
                                                    if (auto manager = weak.lock()) {
                                                        manager->processJobsInOrder();
                                                    }
                                                });
    });
}

void JobManager::stopJobManager() {
    LOG_INFO("stopJobManager function called");
    queue_->async([weak = serviceWeak(*this)] {
        auto self = weak.lock();
        if (!self || !self->timer_) {
            return;
        }
        self->isJobManagerRunning_ = false;
        LOG_INFO("JobManager stopped");
        self->timer_->cancel();
        self->timer_.reset();
    });
}

void JobManager::startJobManagerAndMoveAllInprogressToPending() {
    queue_->async([weak = serviceWeak(*this)] {
        auto self = weak.lock();
        if (!self || self->isJobManagerRunning_) {
            return;
        }
        if (self->firstStartDone_) {
            self->startJobManager();
            return;
        }
        self->firstStartDone_ = true;
        self->c_.database.performBackgroundTask(
            [](store::Context& context) {
                auto rows = jobs::detail::rowsOrEmpty(fetchEntities<StaticJobTable>(
                    StaticJobTable::withStatus(kJobStatusInProgress), std::nullopt, std::nullopt,
                    std::nullopt, context));
                for (auto& row : rows) {
                    row.jobStatus = std::string(kJobStatusPending);
                    context.update(row);
                }
            },
            [weak](bool) {
                LOG_INFO(
                    "JobManager startJobManagerAndMoveAllInprogressToPending: moved all inprogress "
                    "jobs to pending");
                if (auto manager = weak.lock()) {
                    manager->startJobManager();
                }
            });
    });
}

void JobManager::processJobsInOrder() {
    kickRequested_ = true;
    bool idle = false;
    if (!isJobFetchRequestRunning_.compare_exchange_strong(idle, true)) {
        LOG_INFO(
            "    JobManager processJobsInOrder  else part got called where:\n"
            "isJobFetchRequestRunning is true");
        return;
    }
    // Only the caller whose exchange won clears the flag, and before its tick reads the store: a
    // kick cleared here, whichever thread made it, is served by that read.
    kickRequested_ = false;
    auto action = std::make_shared<TickAction>();
    const auto weak = serviceWeak(*this);
    auto self = weak.lock();
    if (!self) {
        isJobFetchRequestRunning_ = false;
        return;
    }
    c_.database.performBackgroundTask(
        [self, action](store::Context& context) { self->readOldestJob(context, *action); },
        [self, action](bool saved) {
            if (!saved) {
                action->kind = TickAction::Kind::none;
            }
            self->queue_->async([self, action] { self->handleTick(std::move(*action)); });
        });
}

// On the database's thread: what the tick does with the oldest row, a pending row marked as
// running in the same task.
void JobManager::readOldestJob(store::Context& context, TickAction& action) {
    using Kind = TickAction::Kind;
    auto rows = jobs::detail::rowsOrEmpty(fetchEntities<StaticJobTable>(
        std::nullopt, StaticJobTable::oldest().sortDescriptors, 1, std::nullopt, context));
    if (rows.empty() || !rows.front().jobStatus) {
        return;
    }
    auto& row = rows.front();
    const auto& status = *row.jobStatus;
    LOG_INFO("JobManager processJobsInOrder got job with status:\n" + status +
             " and full job detail is :-> " + describe(row));
    if (status == kJobStatusPending) {
        startPendingJob(row, context, action);
    } else if (status == kJobStatusInProgress) {
        if (!row.resumeTime) {
            LOG_INFO("JobManager processInProgressJob: Resume time is missing for JobId " +
                     row.jobID.value_or("") + " and rowId " + row.jobQueueID.value_or(""));
            row.resumeTime = c_.clock.now();
            context.update(row);
            return;
        }
        action.kind = Kind::inProgress;
        action.row = row;
    } else if (status == kJobStatusCompleted) {
        action.kind = Kind::completed;
        action.row = row;
    } else {
        LOG_INFO("JobManager processJobsInOrder: Unknown job status: " + status);
    }
}

void JobManager::startPendingJob(StaticJobTable& row, store::Context& context, TickAction& action) {
    using Kind = TickAction::Kind;
    const auto document = jobs::decodeJobDocument(row.encodedJobXMLData, c_.cipher);
    const auto customerId = c_.settings(EncryptedSettingKey::custemerID);
    if (!row.jobID || !row.jobQueueID || customerId.empty()) {
        LOG_INFO(
            "JobManager processPendingJob: Failed to process job due to missing or "
            "invalid data");
        return;
    }
    auto parsed = std::make_shared<pugi::xml_document>();
    if (!document || !jobs::loadJobDocument(*parsed, jobs::normalizeAmpersands(*document))) {
        LOG_INFO(
            "JobManager processPendingJob: Failed to process job due to missing or "
            "invalid data");
        action.kind = Kind::unreadable;
        action.row = row;
        return;
    }
    LOG_INFO("JobManager processPendingJob: job picked from pending queue with\njobId : " +
             *row.jobID + " and rowId : " + *row.jobQueueID);
    row.jobStatus = std::string(kJobStatusInProgress);
    row.resumeTime = c_.clock.now();
    context.update(row);
    LOG_INFO("JobManager updateResumeTime: jobID: " + *row.jobID + ", rowID: " + *row.jobQueueID);
    action.kind = Kind::dispatch;
    action.row = row;
    action.document = std::move(parsed);
}

void JobManager::handleTick(TickAction action) {
    using Kind = TickAction::Kind;
    switch (action.kind) {
        case Kind::dispatch:
            c_.dispatcher.processStaticJob(*action.document);
            break;
        case Kind::inProgress:
            processInProgressJob(action.row);
            break;
        case Kind::completed: {
            LOG_INFO("JobManager processCompletedJob: job completed & it will be removed from DB");
            c_.database.performBackgroundTask(
                [row = action.row](store::Context& context) { context.remove(row); },
                [weak = serviceWeak(*this)](bool) {
                    if (auto self = weak.lock()) {
                        self->processJobsInOrder();
                    }
                });
            break;
        }
        case Kind::unreadable:
            c_.ackHandler.scheduleJobAckToDeviceService(
                action.row.jobQueueID.value_or(""), action.row.jobID.value_or(""), false,
                std::string(kJobXmlNotFound), std::nullopt, std::nullopt);
            break;
        case Kind::none:
            break;
    }
    finishTick();
}

void JobManager::finishTick() {
    isJobFetchRequestRunning_ = false;
    if (kickRequested_) {
        processJobsInOrder();
    }
}

void JobManager::refreshTimeout() {
    if (auto minutes = c_.timeoutPreference ? c_.timeoutPreference() : std::nullopt) {
        timeoutSeconds_ = timeoutFromMinutes(*minutes);
    }
}

void JobManager::processInProgressJob(const StaticJobTable& row) {
    refreshTimeout();
    const std::chrono::duration<double> elapsed = c_.clock.now() - *row.resumeTime;
    if (elapsed.count() > static_cast<double>(timeoutSeconds_.load())) {
        processTimedOutJob(row, false);
    }
}

void JobManager::processTimedOutJob(const StaticJobTable& row, bool isDbClear) {
    const auto text = jobs::decodeJobDocument(row.encodedJobXMLData, c_.cipher).value_or("");
    pugi::xml_document document;
    jobs::loadJobDocument(document, jobs::normalizeAmpersands(text));
    const auto response = document.child("Response");
    for (auto subJob : response.child("SubJobList").children("SubJobXmlData")) {
        const std::string jobId = subJob.child("JobID").text().as_string();
        const std::string queueId = subJob.child("JobQueueID").text().as_string();
        if (!jobId.empty() && !queueId.empty()) {
            scheduleTimoutJobAck(subJob, jobId, queueId, isDbClear);
        }
    }
    scheduleTimoutJobAck(response, row.jobID.value_or(""), row.jobQueueID.value_or(""), isDbClear);
}

void JobManager::scheduleTimoutJobAck(const pugi::xml_node& xml, const std::string& jobID,
                                      const std::string& jobQueueId, bool isDbClear) {
    const auto job = xml.child("JobXmlData").child("Job");
    const auto typeNode = job.child("Type");
    const std::string type = typeNode.text().as_string();
    std::string destination = "DRS";
    std::optional<JobAckHandler::Parameters> parameters;
    if (type == "MACOS_INSTALL_DMG" || type == "INSTALL_APPS_URL") {
        if (const auto ackTo = job.child("JobAckTo")) {
            destination = ackTo.text().as_string();
        }
        parameters = JobAckHandler::Parameters{
            {"appGuid", job.child("AppGuid").text().as_string()},
            {"msgType", job.child("RequestFrom") ? "CorvaneAppStoreAck" : ""},
            {"jobKind", xml.child("JobKind").text().as_string()},
        };
    } else if (typeNode) {
        LOG_INFO("buildDictForInProgressJobAck : default");
    }
    LOG_INFO("JobManager processInProgressJob: JobId " + jobID + " and rowId " + jobQueueId +
             "will be send timout jobAck to server : " + destination);
    const std::string ackText = isDbClear ? kClearedText : kTimedOutText;
    if (destination == "DRS") {
        c_.ackHandler.scheduleJobAckToDeviceService(jobQueueId, jobID, false, ackText, parameters,
                                                    std::nullopt);
    } else {
        c_.ackHandler.scheduleJobAckToVornservice(jobQueueId, jobID, false, ackText,
                                                  "INTERNALJOBACK");
    }
}

void JobManager::handleClearDBAndMoveJobsToError() {
    auto rows = std::make_shared<std::vector<StaticJobTable>>();
    c_.database.performBackgroundTask(
        [rows, now = c_.clock.now()](store::Context& context) {
            auto found = fetchEntities<StaticJobTable>(
                StaticJobTable::withStatus(kJobStatusInProgress) ||
                    StaticJobTable::withStatus(kJobStatusPending),
                std::vector<store::SortDescriptor>{{"insertedTime", true}}, std::nullopt,
                std::nullopt, context);
            if (found) {
                *rows = std::move(*found);
            }
            // Until their failure acknowledgements remove them, the rows count as running, so a
            // tick in between holds the queue instead of starting a job that is being cleared.
            for (auto row : *rows) {
                if (row.jobStatus == kJobStatusPending) {
                    row.jobStatus = std::string(kJobStatusInProgress);
                    row.resumeTime = now;
                    context.update(row);
                }
            }
        },
        [weak = serviceWeak(*this), rows](bool) {
            auto self = weak.lock();
            if (!self) {
                return;
            }
            self->queue_->async([self, rows] {
                for (const auto& row : *rows) {
                    self->processTimedOutJob(row, true);
                }
                LOG_INFO("Moved all pending & inprogress jobs to error state");
            });
        });
}

void JobManager::removeInprogressJobIncaseOfVornAgentUpdateWithPkgUrl(
    std::function<void(bool)> completion) {
    auto found = std::make_shared<std::optional<StaticJobTable>>();
    auto complete = [completion = std::move(completion)](bool flag) {
        if (completion) {
            completion(flag);
        }
    };
    c_.database.performBackgroundTask(
        [found](store::Context& context) {
            auto rows = jobs::detail::rowsOrEmpty(fetchEntities<StaticJobTable>(
                StaticJobTable::withStatus(kJobStatusInProgress),
                std::vector<store::SortDescriptor>{{"insertedTime", true}}, 1, std::nullopt,
                context));
            if (!rows.empty()) {
                *found = rows.front();
            }
        },
        [this, self = shared_from_this(), found, complete](bool) {
            if (!*found) {
                LOG_INFO(
                    "JobManager removeInprogressJobIncaseOfVornAgentUpdateWithPkgUrl: job not "
                    "found");
                complete(false);
                return;
            }
            const auto text =
                jobs::decodeJobDocument((*found)->encodedJobXMLData, c_.cipher).value_or("");
            if (text.find("INSTALL_APPS_URL") == std::string::npos ||
                text.find("vornagent") == std::string::npos) {
                LOG_INFO(
                    "JobManager removeInprogressJobIncaseOfVornAgentUpdateWithPkgUrl: job doesn't "
                    "have vornurl");
                complete(false);
                return;
            }
            c_.database.performBackgroundTask(
                [row = **found](store::Context& context) {
                    context.remove(row);
                    LOG_INFO(
                        "JobManager removeInprogressJobIncaseOfVornAgentUpdateWithPkgUrl: removed "
                        "inprogress job");
                },
                complete);
        });
}

void JobManager::reachabilityChangedProcessInJobManager(const Notification& notification) {
    LOG_INFO("Reachability changed");
    if (Reachability::connection(notification) != Reachability::Connection::unavailable) {
        if (!isJobManagerRunning_) {
            startJobManagerAndMoveAllInprogressToPending();
        }
    } else {
        stopJobManager();
    }
}

}  // namespace corvane
