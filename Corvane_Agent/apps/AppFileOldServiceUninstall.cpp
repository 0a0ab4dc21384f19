#include <utility>

#include "Corvane_Agent/apps/AppFileOldService.h"
#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/core/StringUtil.h"

namespace corvane::apps {

namespace {

constexpr const char* kMissingApplication = "application not found";

std::string value(const std::map<std::string, std::string>& record, const char* key) {
    const auto found = record.find(key);
    return found == record.end() ? std::string() : found->second;
}

// The removals of one job that are still under way, and whether all so far succeeded. The last
// one to leave posts `whenDone` to the service's queue.
class RemovalGroup {
  public:
    RemovalGroup(DispatchQueue& queue, std::function<void(bool allPassed)> whenDone)
        : queue_(queue), whenDone_(std::move(whenDone)) {}

    void enter() {
        std::lock_guard lock(mutex_);
        ++outstanding_;
    }
    void leave(bool passed) {
        bool last = false;
        bool allPassed = false;
        {
            std::lock_guard lock(mutex_);
            allPassed_ = allPassed_ && passed;
            last = --outstanding_ == 0;
            allPassed = allPassed_;
        }
        if (last) {
            queue_.async([whenDone = whenDone_, allPassed] { whenDone(allPassed); });
        }
    }

  private:
    DispatchQueue& queue_;
    const std::function<void(bool)> whenDone_;
    std::mutex mutex_;
    // The caller's own hold counts until every removal was started.
    std::size_t outstanding_ = 1;  // guarded by mutex_
    bool allPassed_ = true;        // guarded by mutex_
};

}  // namespace

void AppFileOldService::handleUninstallAppJobs(std::vector<std::map<std::string, std::string>> apps,
                                               const std::string& jobId, const std::string& rowId,
                                               const std::string& type) {
    const auto acks = steps_->jobAcks();
    if (!acks) {
        LOG_ERROR("No job acknowledger for the application job " + jobId);
        return;
    }
    auto group = std::make_shared<RemovalGroup>(queue_, [acks, jobId, rowId](bool allPassed) {
        acks->scheduleJobAckToDeviceService(
            rowId, jobId, allPassed,
            allPassed ? std::nullopt : std::optional<std::string>("job passed partially"), {},
            std::nullopt, [](bool) {});
    });
    for (const auto& app : apps) {
        const auto appName = value(app, "appName");
        const auto bundleId = value(app, "bundleId");
        const auto subJobId = value(app, "jobID");
        const auto subRowId = value(app, "jobQueueID");
        group->enter();
        sendProgressAck(subJobId, subRowId, "uninstallApp", " for subJob");
        steps_->uninstallAppUsingHelperTool(
            appName, bundleId,
            [acks, group, bundleId, subJobId, subRowId, type](std::optional<std::string> failure) {
                auto leave = [group, passed = !failure](bool) { group->leave(passed); };
                if (!failure) {
                    acks->scheduleJobAckToDeviceService(subRowId, subJobId, true, std::nullopt, {},
                                                        std::nullopt, leave);
                    return;
                }
                const std::string text(StringUtil::trimmed(*failure));
                std::map<std::string, std::string> retry;
                if (text.find(kMissingApplication) == std::string::npos) {
                    // Any other failure may still succeed through the device's MDM profile.
                    retry = {
                        {"subMsgType", "RetryViaMDM"}, {"jobType", type}, {"bundleId", bundleId}};
                }
                acks->scheduleJobAckToDeviceService(subRowId, subJobId, false, text, retry,
                                                    std::nullopt, leave);
            });
    }
    group->leave(true);
}

}  // namespace corvane::apps
