#include "Corvane_Agent/shell/AgentJobEngine.h"

#include <string>
#include <utility>
#include <vector>

#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/core/Utility.h"
#include "Corvane_Agent/script_jobs/RunScriptManager.h"
#include "Corvane_Agent/script_jobs/RunScriptTags.h"
#include "Corvane_Agent/shell/AgentJobEngineDetail.h"
#include "Corvane_Agent/shell/StandIns.h"

namespace corvane::shell {

AgentRunScripts makeAgentRunScripts(RunScriptHooks hooks) {
    RunScriptTagActions tags;
    tags.getNextJobQueue = std::move(hooks.getNextJobQueue);
    tags.restartProfileTimer = std::move(hooks.restartProfileTimer);
    tags.restartServerTimer = std::move(hooks.restartServerTimer);
    tags.longPoll = std::move(hooks.longPoll);
    tags.sendDeviceInfo = std::move(hooks.sendDeviceInfo);
    tags.ejectAllUSBsAtLaunch = std::move(hooks.ejectAllUSBsAtLaunch);
    tags.handleBrewAction = [](const std::string& action, const std::string&, const std::string&,
                               std::function<void(const std::string&)> completion) {
        LOG_INFO("[StandIn] BrewHandler::handleBrewAction " + action);
        completion(notSupportedMessage());
    };
    tags.changeUserTypeRunScriptCommandSeperateUser = [](const std::vector<std::string>&) {
        LOG_INFO("[StandIn] UserHandler::changeUserTypeRunScriptCommandSeperateUser");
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
    std::shared_ptr<PropertiesUpdateThread> propertiesRunner) {
    return detail::makeJobQueues(std::move(makeRunScriptJobs), &Utility::getValue,
                                 std::move(remoteService), std::move(propertiesRunner));
}

std::shared_ptr<VornSettingsApplier> makeAgentVornSettings(
    std::shared_ptr<RemoteServiceJobs> remoteService) {
    return detail::makeVornSettingsApplier(std::move(remoteService));
}

}  // namespace corvane::shell
