#include "Corvane_Agent/shell/AgentJobEngine.h"

#include <string>
#include <utility>
#include <vector>

#include "Corvane_Agent/core/HardwareUtil.h"
#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/core/Utility.h"
#include "Corvane_Agent/jobs/JobManager.h"
#include "Corvane_Agent/script_jobs/RunScriptTags.h"
#include "Corvane_Agent/script_jobs/ScriptJobRunner.h"
#include "Corvane_Agent/server/HMACService.h"
#include "Corvane_Agent/shell/AgentJobEngineDetail.h"

namespace corvane::shell {

std::shared_ptr<JobQueues> makeAgentJobEngine(JobEngineHooks hooks) {
    // The queues exist only after the runner's tag actions; the tag line that asks for a fetch
    // reaches them through this slot.
    auto queuesSlot = std::make_shared<std::weak_ptr<JobQueues>>();

    RunScriptTagActions tags;
    tags.getNextJobQueue = [queuesSlot](std::function<void()> completion) {
        if (auto queues = queuesSlot->lock()) {
            queues->getNextJobQueue(std::move(completion));
        } else if (completion) {
            completion();
        }
    };
    tags.handleClearDBAndMoveJobsToError = [] {
        JobManager::shared().handleClearDBAndMoveJobsToError();
    };
    tags.restartProfileTimer = hooks.restartProfileTimer;
    tags.restartServerTimer = hooks.restartServerTimer;
    tags.hmacEnable = [](bool shouldStart) { HMACService::shared().enable(shouldStart); };
    tags.hmacDisable = [] { HMACService::shared().disable(); };
    tags.hmacStart = [] { HMACService::shared().start(); };
    tags.hmacStop = [] { HMACService::shared().stop(); };
    tags.longPoll = Utility::shared().neighbours().longPoll;
    tags.sendDeviceInfo = hooks.sendDeviceInfo;
    tags.ejectAllUSBsAtLaunch = hooks.ejectAllUSBsAtLaunch;
    tags.showUSBModeNotification = [](const std::string& type) {
        Utility::shared().showUSBModeNotification(type);
    };
    tags.handleBrewAction = [](const std::string& action, const std::string&, const std::string&,
                               std::function<void(const std::string&)> completion) {
        LOG_INFO("[StandIn] BrewHandler::handleBrewAction " + action);
        completion("Job is not supported by Corvane Agent " + HardwareUtil::getAppVersion());
    };
    tags.changeUserTypeRunScriptCommandSeperateUser = [](const std::vector<std::string>&) {
        LOG_INFO("[StandIn] UserHandler::changeUserTypeRunScriptCommandSeperateUser");
    };
    tags.readServiceAccountPassword = [](std::function<void(const std::string&)> completion) {
        completion("");
    };
    tags.changeRotationFrequency = hooks.changeRotationFrequency;

    auto queues = detail::makeJobQueues(
        ScriptJobRunner::factory(ScriptJobServices::agentServices(std::move(tags))),
        &Utility::getValue);
    *queuesSlot = queues;
    return queues;
}

std::shared_ptr<VornSettingsApplier> makeAgentVornSettings() {
    return detail::makeVornSettingsApplier();
}

}  // namespace corvane::shell
