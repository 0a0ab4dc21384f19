#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "Corvane_Agent/core/UtilityNeighbours.h"

// The job engine as the shared utility object's neighbours see it: its acknowledgements and its
// job table. Both only forward; thread-safe as what they forward to is.
namespace corvane {
class JobAckHandler;
}

namespace corvane::wiring {

// core's JobAcknowledger over the job engine's JobAckHandler, which must outlive it.
class JobAckHandlerForwarder : public JobAcknowledger {
  public:
    explicit JobAckHandlerForwarder(JobAckHandler& handler) : handler_(handler) {}

    void sendCompeteAckToDeviceService(
        const std::string& rowId, const std::string& jobId, bool success, const std::string& ackMsg,
        const std::map<std::string, std::string>& optionalParamDictonary,
        const std::optional<std::string>& remotePolling) override;
    void scheduleJobAckToDeviceService(
        const std::string& rowId, const std::string& jobId, bool success,
        const std::optional<std::string>& ackMsg,
        const std::map<std::string, std::string>& optionalParamDictonary,
        const std::optional<std::string>& remotePolling,
        std::function<void(bool)> completion) override;
    void scheduleJobAckToVornservice(const std::string& rowId, const std::string& jobId,
                                     bool success, const std::optional<std::string>& ackMsg,
                                     const std::string& msgType,
                                     std::function<void(bool)> completion) override;

  private:
    JobAckHandler& handler_;
};

// The agent-update job's removal through the job queue installed at the time of the call
// (JobManager::shared()).
class JobTableUpdateRemover : public AgentUpdateJobRemover {
  public:
    void removeInprogressJobIncaseOfVornAgentUpdateWithPkgUrl(
        std::function<void(bool)> completion) override;
};

}  // namespace corvane::wiring
