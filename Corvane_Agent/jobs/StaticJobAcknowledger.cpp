#include "Corvane_Agent/jobs/StaticJobAcknowledger.h"

#include <memory>
#include <vector>

#include "Corvane_Agent/core/CoreDataHelper.h"
#include "Corvane_Agent/core/DatabaseTables.h"
#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/jobs/JobAckHandler.h"

namespace corvane {

JobAckHandlerAcknowledger::JobAckHandlerAcknowledger(JobAckHandler& handler,
                                                     CoreDataHelper& database,
                                                     std::function<void()> kickJobManager)
    : handler_(handler), database_(database), kickJobManager_(std::move(kickJobManager)) {}

void JobAckHandlerAcknowledger::scheduleJobAckToDeviceService(
    const std::string& rowId, const std::string& jobId, bool success,
    const std::optional<std::string>& ackMsg, const Parameters& optionalParamDictonary) {
    handler_.scheduleJobAckToDeviceService(rowId, jobId, success, ackMsg, optionalParamDictonary,
                                           std::nullopt);
}

void JobAckHandlerAcknowledger::sendCompeteAckToDeviceService(
    const std::string& rowId, const std::string& jobId, bool success,
    const std::optional<std::string>& ackMsg, const Parameters& optionalParamDictonary) {
    handler_.sendCompeteAckToDeviceService(rowId, jobId, success, ackMsg, optionalParamDictonary,
                                           std::nullopt);
}

void JobAckHandlerAcknowledger::removeJobRow(const std::string& rowId, const std::string& jobId) {
    database_.performBackgroundTask(
        [rowId, jobId](store::Context& context) {
            auto rows = fetchEntities<StaticJobTable>(
                StaticJobTable::byJob(jobId, rowId),
                std::vector<store::SortDescriptor>{{"insertedTime", true}}, 1, std::nullopt,
                context);
            if (rows && !rows->empty()) {
                context.remove(rows->front());
            }
        },
        [rowId, jobId, kick = kickJobManager_](bool saved) {
            LOG_INFO("Removed job row after its direct acknowledgement: jobId: " + jobId +
                     ", rowId: " + rowId + " got sucess status " + (saved ? "true" : "false"));
            if (kick) {
                kick();
            }
        });
}

void JobAckHandlerAcknowledger::hasJobRow(const std::string& rowId, const std::string& jobId,
                                          std::function<void(bool)> completion) {
    auto found = std::make_shared<bool>(false);
    database_.performBackgroundTask(
        [rowId, jobId, found](store::Context& context) {
            auto rows = fetchEntities<StaticJobTable>(StaticJobTable::byJob(jobId, rowId),
                                                      std::nullopt, 1, std::nullopt, context);
            *found = rows && !rows->empty();
        },
        [found, completion = std::move(completion)](bool) { completion(*found); });
}

}  // namespace corvane
