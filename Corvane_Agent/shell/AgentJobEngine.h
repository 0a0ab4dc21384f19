#pragma once

#include <functional>
#include <memory>
#include <string>

// The job engine as the shell drives it: both persistent queues and the job fetch.
//
// Kept apart from the rest of the wiring because the job engine's headers and the shared utility
// object's neighbour headers name different classes alike; this header includes neither.
namespace corvane {
class VornSettingsApplier;
}

namespace corvane::shell {

class JobQueues {
  public:
    virtual ~JobQueues() = default;
    virtual bool isJobManagerRunning() = 0;
    virtual void startJobManagerAndMoveAllInprogressToPending() = 0;
    virtual bool isJobAckManagerRunning() = 0;
    virtual void startJobAckManagerAndMoveAllInprogressToPending() = 0;
    // One fetch loop at a time; `completion` runs when the loop serving this call ended.
    virtual void getNextJobQueue(std::function<void()> completion) = 0;
};

// What the run-script tag lines may reach of the rest of the agent; the wiring fills it in.
struct JobEngineHooks {
    std::function<void()> restartProfileTimer;
    std::function<void()> restartServerTimer;
    std::function<void()> sendDeviceInfo;
    std::function<void()> ejectAllUSBsAtLaunch;
    std::function<void(const std::string& period)> changeRotationFrequency;
};

// The agent's job engine on the shared database, device-service client and acknowledgement
// queue: the job service dispatches run-script jobs to the real runner and every job type whose
// subsystem is not built yet to handlers that acknowledge it as failed ("Job is not supported by
// Corvane Agent " + version), so no job holds the queue. Installs the shared JobManager (call it
// before anything else touches JobManager::shared()). Main thread, once.
std::shared_ptr<JobQueues> makeAgentJobEngine(JobEngineHooks hooks);

// The settings job's writer for the managed "VornSettings" section, on the agent's preferences and
// acknowledgement queue (the section passes no job IDs, so nothing is acknowledged).
std::shared_ptr<VornSettingsApplier> makeAgentVornSettings();

}  // namespace corvane::shell
