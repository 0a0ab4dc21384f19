#include "Corvane_Agent/wiring/AgentServiceAccount.h"

#include "Corvane_Agent/accounts/ServiceAccountPasswordStore.h"
#include "Corvane_Agent/accounts/ServiceAccountService.h"
#include "Corvane_Agent/accounts/UserManager.h"
#include "Corvane_Agent/core/AgentConfig.h"
#include "Corvane_Agent/core/HardwareUtil.h"
#include "Corvane_Agent/core/Utility.h"
#include "Corvane_Agent/helper_client/HelperRemote.h"
#include "Corvane_Agent/wiring/AgentDeps.h"
#include "Corvane_Agent/wiring/AgentDepsSlots.h"

namespace corvane::wiring {

std::shared_ptr<ServiceAccountManager> makeServiceAccountManager(AgentDeps& deps) {
    ServiceAccountManagerEnvironment environment;
    const auto service = deps.serviceAccount();
    environment.service = service;
    environment.helper = &HelperRemote::shared();
    environment.clock = &deps.clock();
    environment.mainQueue = &deps.mainQueue();
    environment.notifications = &deps.notifications();
    environment.windows = Utility::shared().neighbours().windows;
    environment.isServiceAccountSchedule = deps.serviceAccountSchedule();
    environment.passwordCache = ServiceAccountPasswordStore::shared();
    environment.makeViewController = [&deps, service] {
        ServiceAccountViewEnvironment view;
        view.clock = &deps.clock();
        view.mainQueue = &deps.mainQueue();
        view.getUserData = [service](ServiceAccountService::AdministratorsCompletion done) {
            service->getUserData(std::move(done));
        };
        view.serialNumber = [hardware = deps.hardware()] { return hardware->getSerialNumber(); };
        view.passwordSuffix = AgentConfig::shared().serviceAccountPasswordSuffix;
        return ServiceAccountViewController::make(std::move(view));
    };
    environment.isExecutableCommand = &Utility::isExecutableCommand;
    environment.accountPresence = [](const std::string& name) {
        return UserManager().accountPresence(name);
    };
    return ServiceAccountManager::make(std::move(environment));
}

std::shared_ptr<ServiceAccountLifecycle> agentServiceAccountLifecycle(AgentDeps& deps) {
    return std::make_shared<ServiceAccountManagers>(
        [&deps] { return makeServiceAccountManager(deps); });
}

}  // namespace corvane::wiring

namespace corvane {

void AgentDeps::wireServiceAccountSource() {
    ServiceAccountService::setSharedSource([this] { return serviceAccount(); });
}

std::shared_ptr<ServiceAccountService> AgentDeps::serviceAccount() {
    return slot(slots_->serviceAccount, [this] {
        ServiceAccountEnvironment environment = ServiceAccountService::agentEnvironment();
        environment.clock = &clock();
        environment.queue = DispatchQueue::serial("agent.service-account");
        environment.notifications = &notifications();
        environment.showServiceAccountPrompt = [this](bool isFromClickStatusRow) {
            wiring::makeServiceAccountManager(*this)->showServiceAccountPrompt(
                isFromClickStatusRow);
        };
        return ServiceAccountService::make(std::move(environment));
    });
}

std::shared_ptr<std::atomic<bool>> AgentDeps::serviceAccountSchedule() {
    std::lock_guard lock(mutex_);
    return slots_->serviceAccountSchedule;
}

}  // namespace corvane
