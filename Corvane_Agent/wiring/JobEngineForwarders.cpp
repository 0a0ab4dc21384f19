#include "Corvane_Agent/wiring/JobEngineForwarders.h"

#include <utility>

#include "Corvane_Agent/jobs/JobAckHandler.h"
#include "Corvane_Agent/jobs/JobManager.h"

namespace corvane::wiring {

void JobAckHandlerForwarder::sendCompeteAckToDeviceService(
    const std::string& rowId, const std::string& jobId, bool success, const std::string& ackMsg,
    const std::map<std::string, std::string>& optionalParamDictonary,
    const std::optional<std::string>& remotePolling) {
    handler_.sendCompeteAckToDeviceService(rowId, jobId, success, ackMsg, optionalParamDictonary,
                                           remotePolling);
}

void JobAckHandlerForwarder::scheduleJobAckToDeviceService(
    const std::string& rowId, const std::string& jobId, bool success,
    const std::optional<std::string>& ackMsg,
    const std::map<std::string, std::string>& optionalParamDictonary,
    const std::optional<std::string>& remotePolling, std::function<void(bool)> completion) {
    handler_.scheduleJobAckToDeviceService(rowId, jobId, success, ackMsg, optionalParamDictonary,
                                           remotePolling, std::move(completion));
}

void JobAckHandlerForwarder::scheduleJobAckToVornservice(const std::string& rowId,
                                                         const std::string& jobId, bool success,
                                                         const std::optional<std::string>& ackMsg,
                                                         const std::string& msgType,
                                                         std::function<void(bool)> completion) {
    handler_.scheduleJobAckToVornservice(rowId, jobId, success, ackMsg, msgType,
                                         std::move(completion));
}

void JobTableUpdateRemover::removeInprogressJobIncaseOfVornAgentUpdateWithPkgUrl(
    std::function<void(bool)> completion) {
    JobManager::shared().removeInprogressJobIncaseOfVornAgentUpdateWithPkgUrl(
        std::move(completion));
}

}  // namespace corvane::wiring
