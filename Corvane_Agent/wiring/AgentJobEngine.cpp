#include "Corvane_Agent/wiring/AgentJobEngine.h"

#include <string>
#include <utility>
#include <vector>

#include "Corvane_Agent/accounts/UserHandler.h"
#include "Corvane_Agent/core/Utility.h"
#include "Corvane_Agent/script_jobs/RunScriptManager.h"
#include "Corvane_Agent/script_jobs/RunScriptTags.h"
#include "Corvane_Agent/wiring/AgentJobEngineDetail.h"

namespace corvane::shell {

AgentRunScripts makeAgentRunScripts(RunScriptHooks hooks) {
    RunScriptTagActions tags;
    tags.getNextJobQueue = std::move(hooks.getNextJobQueue);
    tags.restartProfileTimer = std::move(hooks.restartProfileTimer);
    tags.restartServerTimer = std::move(hooks.restartServerTimer);
    tags.longPoll = std::move(hooks.longPoll);
    tags.sendDeviceInfo = std::move(hooks.sendDeviceInfo);
    tags.ejectAllUSBsAtLaunch = std::move(hooks.ejectAllUSBsAtLaunch);
    tags.handleBrewAction = std::move(hooks.handleBrewAction);
    tags.changeUserTypeRunScriptCommandSeperateUser = [](const std::vector<std::string>& lines) {
        UserHandler(UserHandlerEnvironment{}).changeUserTypeRunScriptCommandSeperateUser(lines);
    };
    tags.readServiceAccountPassword = std::move(hooks.readServiceAccountPassword);
    tags.serviceAccountService = std::move(hooks.serviceAccountService);
    tags.serviceAccountManager = std::move(hooks.serviceAccountManager);
    tags.changeRotationFrequency = std::move(hooks.changeRotationFrequency);

    // The HMAC, job-table, USB-notice and (when none is given) long-poll actions are the agent's
    // own, bound by agentServices().
    const ScriptJobServices services = ScriptJobServices::agentServices(std::move(tags));
    return AgentRunScripts{RunScriptManager::factory(services),
                           RunScriptManager::starter(services)};
}

std::shared_ptr<JobQueues> makeAgentJobEngine(
    std::function<std::shared_ptr<RunScriptJobs>()> makeRunScriptJobs,
    std::shared_ptr<RemoteServiceJobs> remoteService,
    std::shared_ptr<PropertiesUpdateThread> propertiesRunner, std::shared_ptr<BrewJobs> brew,
    std::shared_ptr<JITJobs> jit, LAPSJobHandlers laps,
    std::shared_ptr<FilevaultRecoveryKeyOverrideJobs> filevault) {
    return detail::makeJobQueues(std::move(makeRunScriptJobs), &Utility::getValue,
                                 std::move(remoteService), std::move(propertiesRunner),
                                 std::move(brew), std::move(jit), std::move(laps),
                                 std::move(filevault));
}

std::shared_ptr<StaticJobAcknowledger> makeAgentJobAcknowledger() {
    return detail::makeJobAcknowledger();
}

std::shared_ptr<VornSettingsApplier> makeAgentVornSettings(
    std::shared_ptr<RemoteServiceJobs> remoteService) {
    return detail::makeVornSettingsApplier(std::move(remoteService));
}

}  // namespace corvane::shell
