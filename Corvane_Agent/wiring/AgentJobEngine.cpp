#include "Corvane_Agent/wiring/AgentJobEngine.h"

#include <string>
#include <utility>
#include <vector>

#include "Corvane_Agent/accounts/FilevaultRecoveryKeyOverrideHandler.h"
#include "Corvane_Agent/accounts/ServiceAccountService.h"
#include "Corvane_Agent/accounts/UserHandler.h"
#include "Corvane_Agent/core/Utility.h"
#include "Corvane_Agent/enrollment/EnrollmentService.h"
#include "Corvane_Agent/jit_admin/JITService.h"
#include "Corvane_Agent/password_rotation/LAPSHandler.h"
#include "Corvane_Agent/password_rotation/LAPSService.h"
#include "Corvane_Agent/remote_support/RemoteService.h"
#include "Corvane_Agent/script_jobs/PropertiesUpdateThread.h"
#include "Corvane_Agent/script_jobs/RunScriptManager.h"
#include "Corvane_Agent/script_jobs/RunScriptTags.h"
#include "Corvane_Agent/wiring/AgentAppService.h"
#include "Corvane_Agent/wiring/AgentDepsSlots.h"
#include "Corvane_Agent/wiring/AgentFileVault.h"
#include "Corvane_Agent/wiring/AgentHomebrew.h"
#include "Corvane_Agent/wiring/AgentJobEngineDetail.h"
#include "Corvane_Agent/wiring/AgentServiceAccount.h"
#include "Corvane_Agent/wiring/JobEngineForwarders.h"

namespace corvane::wiring {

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

std::shared_ptr<shell::JobQueues> makeAgentJobEngine(
    std::function<std::shared_ptr<RunScriptJobs>()> makeRunScriptJobs,
    std::shared_ptr<RemoteServiceJobs> remoteService,
    std::shared_ptr<PropertiesUpdateThread> propertiesRunner, std::shared_ptr<BrewJobs> brew,
    std::shared_ptr<JITJobs> jit, LAPSJobHandlers laps,
    std::shared_ptr<FilevaultRecoveryKeyOverrideJobs> filevault, CoreDataHelper& database,
    std::function<int()> enrollmentState) {
    return detail::makeJobQueues(std::move(makeRunScriptJobs), &Utility::getValue,
                                 std::move(remoteService), std::move(propertiesRunner),
                                 std::move(brew), std::move(jit), std::move(laps),
                                 std::move(filevault), database, std::move(enrollmentState));
}

void installAgentServerClient(CoreDataHelper& database) {
    detail::installServerClient(database);
}

void installAgentJobStore(CoreDataHelper& database) {
    detail::installJobStore(database);
}

std::shared_ptr<StaticJobAcknowledger> makeAgentJobAcknowledger(CoreDataHelper& database) {
    return detail::makeJobAcknowledger(database);
}

std::shared_ptr<VornSettingsApplier> makeAgentVornSettings(
    std::shared_ptr<RemoteServiceJobs> remoteService, CoreDataHelper& database) {
    return detail::makeVornSettingsApplier(std::move(remoteService), database);
}

}  // namespace corvane::wiring

namespace corvane {

namespace {

// The tags' service account, asked for at each call so that the service comes to life when a tag
// first needs it.
class ServiceAccountSlot : public ServiceAccountStateStore {
  public:
    explicit ServiceAccountSlot(AgentDeps& deps) : deps_(deps) {}
    void updateState(bool isattemptUpdate, const std::string& status,
                     std::function<void()> completion) override {
        deps_.serviceAccount()->updateState(isattemptUpdate, status, std::move(completion));
    }
    void resetState(std::function<void()> completion) override {
        deps_.serviceAccount()->resetState(std::move(completion));
    }
    std::string serviceAccountStatusForDisplay() const override {
        return deps_.serviceAccount()->serviceAccountStatusForDisplay();
    }

  private:
    AgentDeps& deps_;
};

}  // namespace

wiring::AgentRunScripts& AgentDeps::runScripts() {
    return fixedSlot(slots_->runScripts, [this] {
        wiring::RunScriptHooks hooks;
        hooks.getNextJobQueue = [this](std::function<void()> completion) {
            jobQueues()->getNextJobQueue(std::move(completion));
        };
        hooks.longPoll = longPoll();
        hooks.restartProfileTimer = [this] { enrollment()->restartProfileTimer(); };
        hooks.restartServerTimer = [this] { enrollment()->restartServerTimer(); };
        hooks.sendDeviceInfo = [this] { inventory()->sendDeviceInfo(); };
        hooks.ejectAllUSBsAtLaunch = [this] { inventory()->ejectAllUSBsAtLaunch(); };
        hooks.serviceAccountService = std::make_shared<ServiceAccountSlot>(*this);
        hooks.readServiceAccountPassword = [this](std::function<void(const std::string&)> done) {
            serviceAccount()->getServiceAccountPassword(
                [done](std::optional<std::string> password) { done(password.value_or("")); });
        };
        hooks.serviceAccountManager = wiring::agentServiceAccountLifecycle(*this);
        hooks.handleBrewAction = wiring::brewTagAction(brewHandler());
        hooks.changeRotationFrequency = [this](const std::string& period) {
            using Period = JLAPSModel::FrequencyPeriodModel;
            const std::pair<const char*, Period> periods[] = {{"Minutes", Period::minutes},
                                                              {"Hours", Period::hours},
                                                              {"Days", Period::days},
                                                              {"Months", Period::months}};
            for (const auto& [name, value] : periods) {
                if (period == name) {
                    lapsService()->changeRotationFrequency(value);
                }
            }
        };
        return std::make_shared<wiring::AgentRunScripts>(
            wiring::makeAgentRunScripts(std::move(hooks)));
    });
}

std::function<std::shared_ptr<RunScriptJobs>()> AgentDeps::runScriptJobs() {
    return runScripts().makeRunScriptJobs;
}

std::shared_ptr<shell::JobQueues> AgentDeps::jobQueues() {
    return slot(slots_->jobQueues, [this] {
        return wiring::makeAgentJobEngine(
            runScripts().makeRunScriptJobs, remoteService(), propertiesRunner(),
            std::make_shared<wiring::BrewJobsAdapter>(brewHandler()), jitService(),
            wiring::LAPSJobHandlers{std::make_shared<laps::LAPSHandler>(lapsService()),
                                    std::make_shared<laps::LAPSServiceJobsAdapter>(lapsService()),
                                    lapsService()->environment().store},
            filevaultOverride(), database(), [this] { return enrollment()->isEnrolled(); });
    });
}
void AgentDeps::setJobQueues(std::shared_ptr<shell::JobQueues> queues) {
    std::lock_guard lock(mutex_);
    slots_->jobQueues = std::move(queues);
}

}  // namespace corvane
