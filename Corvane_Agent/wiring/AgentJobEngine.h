#pragma once

#include <functional>
#include <memory>
#include <string>

#include "Corvane_Agent/shell/ShellNeighbours.h"

// The job engine as the shell drives it: both persistent queues, the job fetch and the run-script
// runners' services.
//
// The wiring reaches the job engine through this header, which names the engine's classes only by
// declaration, so the wiring place does not build against the engine's internals.
namespace corvane {
class BrewJobs;
class CoreDataHelper;
class FilevaultRecoveryKeyOverrideJobs;
class JITJobs;
class LAPSHelperJobs;
class LAPSJobs;
class LAPSServiceJobs;
class LongPollSwitch;
class PropertiesUpdateThread;
class RemoteServiceJobs;
class RunScriptJobs;
class RunScriptStarter;
class StaticJobAcknowledger;
class ServiceAccountLifecycle;
class ServiceAccountStateStore;
class VornSettingsApplier;
}  // namespace corvane

namespace corvane::wiring {

// What the run-script tag lines may reach of the rest of the agent; the wiring fills it in.
struct RunScriptHooks {
    std::function<void(std::function<void()> completion)> getNextJobQueue;
    // The long poll the polling tag lines switch; none: the shared utility object's, read when
    // the services are built.
    std::shared_ptr<LongPollSwitch> longPoll;
    std::function<void()> restartProfileTimer;
    std::function<void()> restartServerTimer;
    std::function<void()> sendDeviceInfo;
    std::function<void()> ejectAllUSBsAtLaunch;
    std::function<void(const std::string& period)> changeRotationFrequency;
    // The service account's state, its stored password ("" for none) and what follows a change.
    std::shared_ptr<ServiceAccountStateStore> serviceAccountService;
    std::function<void(std::function<void(const std::string& password)> completion)>
        readServiceAccountPassword;
    std::shared_ptr<ServiceAccountLifecycle> serviceAccountManager;
    // The "brew" tag's Homebrew action; none: the tag logs that Homebrew is not available.
    std::function<void(const std::string& action, const std::string& token,
                       const std::string& appName,
                       std::function<void(const std::string& message)> completion)>
        handleBrewAction;
};

// The run-script runners' services, built once: the job engine's dispatcher makes a runner from
// them for each job, and the shared utility object's pushed-script download starts its runs with
// them.
struct AgentRunScripts {
    std::function<std::shared_ptr<RunScriptJobs>()> makeRunScriptJobs;
    std::shared_ptr<RunScriptStarter> starter;
};
AgentRunScripts makeAgentRunScripts(RunScriptHooks hooks);

// Builds and sets the services the job engine hands jobs to: the mailbox (its store in `database`
// and its job handler), the log collection and the application installs. Before
// makeAgentJobEngine and the push service; main thread.
void installJobServices(CoreDataHelper& database);

// The agent's job engine on `database`, the shared device-service client and acknowledgement
// queue: the job service dispatches run-script jobs to `makeRunScriptJobs`, the remote-support
// option to `remoteService`, the custom-property scripts and built-in values to
// `propertiesRunner`, the Homebrew jobs to `brew`, the just-in-time jobs to `jit`, the
// password-rotation jobs to `laps` and the FileVault recovery-key change to `filevault`, and the
// device events ask `enrollmentState`; every handler is required. Installs the shared JobManager
// (call it before anything else touches JobManager::shared()). Main thread, once.
struct LAPSJobHandlers {
    std::shared_ptr<LAPSJobs> laps;
    std::shared_ptr<LAPSServiceJobs> service;
    std::shared_ptr<LAPSHelperJobs> helper;
};
std::shared_ptr<shell::JobQueues> makeAgentJobEngine(
    std::function<std::shared_ptr<RunScriptJobs>()> makeRunScriptJobs,
    std::shared_ptr<RemoteServiceJobs> remoteService,
    std::shared_ptr<PropertiesUpdateThread> propertiesRunner, std::shared_ptr<BrewJobs> brew,
    std::shared_ptr<JITJobs> jit, LAPSJobHandlers laps,
    std::shared_ptr<FilevaultRecoveryKeyOverrideJobs> filevault, CoreDataHelper& database,
    std::function<int()> enrollmentState);

// Installs the shared signing service (its keys in the System keychain through the helper tool),
// the device-service client it signs for, and installAgentJobStore()'s services over them and
// `database`. Main thread, once, before anything touches them.
void installAgentServerClient(CoreDataHelper& database);

// Installs the shared acknowledgement handler, acknowledgement queue and job table over
// `database` and the shared device-service client, which must be set. Main thread, once, before
// anything touches JobAckHandler::shared(), JobAckManager::shared() or JobDBHelper::shared().
void installAgentJobStore(CoreDataHelper& database);

// Ends static jobs as the job engine does: through the shared acknowledgement queue, deleting the
// job's row from `database` and letting the job queue take the next job.
std::shared_ptr<StaticJobAcknowledger> makeAgentJobAcknowledger(CoreDataHelper& database);

// The settings job's writer for the managed "VornSettings" section, on the agent's preferences and
// acknowledgement queue (the section passes no job IDs, so nothing is acknowledged); the
// unattended remote-support option goes to `remoteService`.
std::shared_ptr<VornSettingsApplier> makeAgentVornSettings(
    std::shared_ptr<RemoteServiceJobs> remoteService, CoreDataHelper& database);

}  // namespace corvane::wiring
