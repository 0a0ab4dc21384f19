#include "Corvane_Agent/script_jobs/PropertiesUpdateThread.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "Corvane_Agent/core/CoreDataHelper.h"
#include "Corvane_Agent/core/DatabaseTables.h"
#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/server/KeyUtil.h"
#include "Corvane_Agent/server/Reachability.h"
#include "platform/base/SharedInstance.h"
#include "platform/dispatch/OwnerWeak.h"

namespace corvane {

namespace {

constexpr const char* kLogPrefix = "PropertiesUpdateThread ";

SharedInstance<PropertiesUpdateThread> sharedRunner("PropertiesUpdateThread::shared()");

std::string timeText(Clock::TimePoint when) {
    return std::to_string(
               std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch())
                   .count()) +
           " ms";
}

std::string describe(const PropertiesUpdateThread::ScriptJob& job) {
    return "ScriptJob(key: " + job.key + ", dataType: " + job.dataType +
           ", interval: " + std::to_string(job.interval) +
           ", nextExecutionTime: " + timeText(job.nextExecutionTime) +
           ", script: " + PropertiesUpdateThread::scriptDigest(job.script) + ")";
}

}  // namespace

std::shared_ptr<PropertiesUpdateThread> PropertiesUpdateThread::create(
    CustomPropertyServices services) {
    auto runner =
        std::shared_ptr<PropertiesUpdateThread>(new PropertiesUpdateThread(std::move(services)));
    if (runner->services_.notifications != nullptr) {
        runner->reachabilityToken_ = runner->services_.notifications->addObserver(
            Reachability::kChangedNotification, nullptr,
            [weak = serviceWeak(*runner)](const Notification& note) {
                if (const auto self = weak.lock()) {
                    self->reachabilityChangedInCustomProperties(note);
                }
            });
    }
    return runner;
}

std::shared_ptr<PropertiesUpdateThread> PropertiesUpdateThread::shared() {
    return sharedRunner.get();
}

void PropertiesUpdateThread::setShared(std::shared_ptr<PropertiesUpdateThread> runner) {
    sharedRunner.set(std::move(runner));
}

PropertiesUpdateThread::PropertiesUpdateThread(CustomPropertyServices services)
    : services_(std::move(services)), builtIns_(services_.builtIns) {}

PropertiesUpdateThread::~PropertiesUpdateThread() {
    if (reachabilityToken_ != 0) {
        services_.notifications->removeObserver(reachabilityToken_);
    }
    if (workItem_) {
        workItem_->cancel();
    }
}

bool PropertiesUpdateThread::isRunning() const {
    std::lock_guard lock(mutex_);
    return threadIsRunning_;
}

void PropertiesUpdateThread::startScriptRunner() {
    std::shared_ptr<DispatchTimer> pending;
    {
        std::lock_guard lock(mutex_);
        if (threadIsRunning_) {
            return;
        }
        threadIsRunning_ = true;
        pending = std::move(workItem_);
    }
    LOG_INFO(std::string(kLogPrefix) + "startScriptRunner startScriptRunner got called");
    if (pending) {
        pending->cancel();
    }
    scriptRunner();
}

void PropertiesUpdateThread::stopScriptRunner() {
    std::shared_ptr<DispatchTimer> pending;
    {
        std::lock_guard lock(mutex_);
        threadIsRunning_ = false;
        reachabilityGuard_ = false;
        pending = std::move(workItem_);
    }
    LOG_INFO(std::string(kLogPrefix) + "stopScriptRunner got called");
    if (pending) {
        pending->cancel();
    }
}

void PropertiesUpdateThread::scriptRunner() {
    LOG_INFO(std::string(kLogPrefix) + "scriptRunner scptRunner got called");
    fetchScriptJobs([weak = serviceWeak(*this)](std::vector<ScriptJob> jobs) {
        if (const auto self = weak.lock()) {
            self->runDueScripts(jobs);
        }
    });
}

void PropertiesUpdateThread::fetchScriptJobs(std::function<void(std::vector<ScriptJob>)> then) {
    if (services_.database == nullptr) {
        LOG_ERROR(std::string(kLogPrefix) + "fetchScriptJobs: no database");
        then({});
        return;
    }
    services_.database->performBackgroundTask([then = std::move(then)](store::Context& context) {
        std::vector<ScriptJob> jobs;
        const auto rows = fetchEntities<CustomPropertiesTable>(std::nullopt, std::nullopt,
                                                               std::nullopt, std::nullopt, context);
        if (rows) {
            for (const auto& row : rows.value()) {
                if (!row.retrieveValueFromScript || !row.nextTimeToExecute || !row.script ||
                    !row.key || !row.value || !row.dataType) {
                    continue;
                }
                jobs.push_back(ScriptJob{*row.nextTimeToExecute, *row.script, row.timeInterval,
                                         *row.key, *row.value, *row.dataType});
            }
        }
        std::stable_sort(jobs.begin(), jobs.end(), [](const ScriptJob& a, const ScriptJob& b) {
            return a.nextExecutionTime < b.nextExecutionTime;
        });
        then(std::move(jobs));
    });
}

void PropertiesUpdateThread::runDueScripts(const std::vector<ScriptJob>& jobs) {
    const auto now = services_.clock->now();
    std::vector<ScriptJob> batch;
    for (const auto& job : jobs) {
        if (job.nextExecutionTime > now) {
            LOG_INFO("scriptJob - >" + describe(job) + " is not yet time to run");
            break;
        }
        batch.push_back(job);
    }
    if (batch.empty()) {
        clearReachabilityGuard();
        rescheduleAfterFetch();
        return;
    }
    std::vector<KeyUtil::Task<std::string>> tasks;
    tasks.reserve(batch.size());
    for (const auto& job : batch) {
        tasks.push_back([weak = serviceWeak(*this), job](KeyUtil::Callback<std::string> deliver) {
            const auto self = weak.lock();
            if (!self) {
                deliver(Error{"PropertiesUpdateThread", 0, "The runner has gone"});
                return;
            }
            self->getValueFromScript(job.script, job.key, job.dataType, std::move(deliver));
        });
    }
    const auto waitLimit = std::chrono::duration_cast<Clock::Duration>(
                               std::chrono::duration<double>(services_.scriptTimeout)) +
                           std::chrono::seconds(script_job_limits::kPropertyBatchGraceSeconds);
    KeyUtil::runConcurrently<std::string>(
        std::move(tasks),
        [self = shared_from_this(), batch](std::vector<KeyUtil::Entry<std::string>> results) {
            self->handleScriptResults(results, batch);
        },
        *services_.clock, waitLimit);
}

void PropertiesUpdateThread::handleScriptResults(
    const std::vector<std::pair<std::size_t, Result<std::string>>>& results,
    const std::vector<ScriptJob>& batch) {
    UpdateList updateList;
    for (const auto& [index, result] : results) {
        const ScriptJob& job = batch.at(index);
        LOG_INFO("[" + std::to_string(index) + "] = " + scriptDigest(job.script) + " = " +
                 (result ? result.value() : "error: " + result.error().domain));
        handleResult(job, result, updateList);
    }
    clearReachabilityGuard();
    if (!updateList.empty()) {
        sendCustomPropertiesToServer(updateList);
    }
    rescheduleAfterFetch();
}

void PropertiesUpdateThread::handleResult(const ScriptJob& scriptData,
                                          const Result<std::string>& result,
                                          UpdateList& updateList) {
    if (!result) {
        const Error& error = result.error();
        LOG_INFO(std::string(kLogPrefix) +
                 "scriptRunner Failed to retrieve value from script: " + error.domain +
                 (error.description.empty() ? "" : " " + error.description) + " for script \u201c" +
                 scriptDigest(scriptData.script) + "\u201d key=" + scriptData.key);
        updateCustomProperty(scriptData.key, "N/A");
        return;
    }
    const std::string& value = result.value();
    if (value == scriptData.value) {
        LOG_INFO(std::string(kLogPrefix) + "scriptRunner " +
                 "Value unchanged for key: " + scriptData.key);
    } else {
        updateList.emplace_back(scriptData.key, value);
    }
    updateCustomProperty(scriptData.key, value);
}

void PropertiesUpdateThread::updateCustomProperty(const std::string& key,
                                                  const std::optional<std::string>& newValue) {
    if (services_.database == nullptr) {
        return;
    }
    const std::string start = "Background task to update CustomProperty with key: " + key;
    services_.database->performBackgroundTask(
        [key, newValue, clock = services_.clock](store::Context& context) {
            auto rows = fetchEntities<CustomPropertiesTable>(
                CustomPropertiesTable::byKey(key), std::nullopt, 1, std::nullopt, context);
            if (!rows || rows.value().empty()) {
                LOG_INFO(std::string(kLogPrefix) + "updateCustomProperty: " +
                         "No matching CustomProperty found for key: " + key);
                return;
            }
            auto row = rows.value().front();
            // Without a new value only the due time moves.
            row.recordScriptResult(newValue.value_or(row.value.value_or("")), *clock);
            context.update(row);
        },
        [start](bool saved) {
            LOG_INFO(start + (saved ? " completed successfully." : " failed."));
        });
}

void PropertiesUpdateThread::rescheduleAfterFetch() {
    fetchScriptJobs([weak = serviceWeak(*this)](std::vector<ScriptJob> jobs) {
        if (const auto self = weak.lock()) {
            self->rescheduleScriptRunner(jobs);
        }
    });
}

void PropertiesUpdateThread::rescheduleScriptRunner(const std::vector<ScriptJob>& updateList) {
    if (updateList.empty()) {
        LOG_INFO(std::string(kLogPrefix) +
                 "rescheduleScriptRunner --------->asyncTimer is nil<----------");
        return;
    }
    const auto now = services_.clock->now();
    const ScriptJob& first = updateList.front();
    LOG_INFO(std::string(kLogPrefix) +
             "rescheduleScriptRunner asyncTimer will updated according to current time " +
             timeText(now) + " " + describe(first));
    const auto delay = first.nextExecutionTime - now;
    auto item = DispatchTimer::oneShot(*services_.clock, DispatchQueue::global(), delay,
                                       [weak = serviceWeak(*this)] {
                                           const auto self = weak.lock();
                                           if (!self) {
                                               return;
                                           }
                                           std::shared_ptr<DispatchTimer> stored;
                                           {
                                               std::lock_guard lock(self->mutex_);
                                               stored = std::move(self->workItem_);
                                           }
                                           if (stored) {
                                               stored->cancel();
                                           }
                                           self->scriptRunner();
                                       });
    std::shared_ptr<DispatchTimer> previous;
    {
        std::lock_guard lock(mutex_);
        if (!threadIsRunning_) {
            item->cancel();
            return;
        }
        previous = std::exchange(workItem_, item);
    }
    if (previous) {
        previous->cancel();
    }
    LOG_INFO(
        std::string(kLogPrefix) + "rescheduleScriptRunner =====> Rescheduling scptRunner after " +
        std::to_string(std::chrono::duration<double>(delay).count()) + " s at " + timeText(now));
}

void PropertiesUpdateThread::clearReachabilityGuard() {
    std::lock_guard lock(mutex_);
    reachabilityGuard_ = false;
}

void PropertiesUpdateThread::reachabilityChangedInCustomProperties(const Notification& note) {
    LOG_INFO("Reachability changed");
    if (!Reachability::sender(note)) {
        return;
    }
    {
        std::lock_guard lock(mutex_);
        if (reachabilityGuard_) {
            return;
        }
        reachabilityGuard_ = true;
    }
    LOG_INFO(std::string(kLogPrefix) +
             "reachabilityChangedInCustomProperties reachabilityChangedInCustomProperties got "
             "called ");
    if (Reachability::connection(note) != Reachability::Connection::unavailable) {
        LOG_INFO(std::string(kLogPrefix) +
                 "reachabilityChangedInCustomProperties Network available");
        startScriptRunner();
    } else {
        LOG_INFO(std::string(kLogPrefix) +
                 "reachabilityChangedInCustomProperties Network is not available.");
        stopScriptRunner();
    }
}

void PropertiesUpdateThread::getBuiltInPropertyValue(const std::string& key,
                                                     ValueCallback callback) {
    derivedPropertyValue(key, std::move(callback));
}

void PropertiesUpdateThread::derivedPropertyValue(const std::string& name,
                                                  ValueCallback callback) const {
    builtIns_.derivedPropertyValue(name, std::move(callback));
}

}  // namespace corvane
