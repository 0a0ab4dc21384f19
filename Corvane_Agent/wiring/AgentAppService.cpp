#include "Corvane_Agent/wiring/AgentAppService.h"

#include "Corvane_Agent/core/ManagedConfigUtil.h"
#include "Corvane_Agent/core/Utility.h"
#include "Corvane_Agent/enrollment/EnrollmentService.h"
#include "Corvane_Agent/password_rotation/DailyScheduler.h"
#include "Corvane_Agent/server/MDMService.h"
#include "Corvane_Agent/wiring/AgentDepsSlots.h"
#include "Corvane_Agent/wiring/AgentHomebrew.h"
#include "Corvane_Agent/wiring/AgentPasswordRotation.h"
#include "platform/paths/Paths.h"

namespace corvane::wiring {

apps::AppServiceEnvironment agentAppServiceEnvironment(
    apps::AppsEnvironment apps, Clock& clock,
    std::shared_ptr<apps::AppStoreIdentitySource> identity,
    std::shared_ptr<apps::DailyTriggerSchedule> schedule, std::function<bool()> isEnrolled) {
    apps::AppServiceEnvironment environment;
    environment.identity = std::move(identity);
    environment.schedule = std::move(schedule);
    environment.passwordBox = std::make_shared<apps::PasswordBoxWithOk>(apps.runner);
    environment.apps = std::move(apps);
    environment.clock = &clock;
    environment.notifications = &NotificationCenter::shared();
    environment.isEnrolled = std::move(isEnrolled);
    environment.homebrewSettings = [] {
        return ManagedConfigUtil::getSettings().CorvaneAppStore.HomeBrew;
    };
    environment.customerId = [] { return Utility::getValue(EncryptedSettingKey::custemerID); };
    environment.postDeviceService = [](const std::string& body,
                                       std::function<void(Result<std::string>)> completion) {
        MDMService::shared().post(MDMService::kDeviceServicesEndpoint, body,
                                  "fetchLastestDetailsOfAppAvailabeOnServer(_:completion:)",
                                  std::move(completion));
    };
    return environment;
}

apps::AppStoreCertificateEnvironment agentAppStoreCertificateEnvironment(Clock& clock) {
    apps::AppStoreCertificateEnvironment environment;
    environment.identities = [] {
        return keychain::copyAllIdentities(paths::resolve(keychain::kIdentitiesFolderPath));
    };
    environment.customerId = [] { return Utility::getValue(EncryptedSettingKey::custemerID); };
    environment.deviceId = [] { return Utility::getValue(EncryptedSettingKey::deviceId); };
    environment.clock = &clock;
    environment.postDeviceService = [](const std::string& body,
                                       std::function<void(Result<std::string>)> completion) {
        MDMService::shared().post(MDMService::kDeviceServicesEndpoint, body,
                                  "sendCertificateRenewalRequest()", std::move(completion));
    };
    return environment;
}

std::optional<std::string> DailySchedulerEvents::scheduledEvent(const std::string& kind) const {
    const auto name = DailyScheduler::scheduleNameFromRawValue(kind);
    if (!name) {
        return std::nullopt;
    }
    const auto entry = DailyScheduler::scheduledEntry(scheduler_().schedules(), *name);
    return entry ? std::optional(entry->second->event) : std::nullopt;
}

void BrewJobsAdapter::handleBrewAction(const std::string& action, const std::string& token,
                                       const jBrewModel&, const std::string&, const std::string&,
                                       const JobParameters&, Completion completion) {
    handler_->handleBrewAction(
        action, token,
        [token, completion = std::move(completion)](bool success, std::string message) {
            completion(success, message, token);
        });
}

std::function<void(const std::string&, const std::string&, const std::string&,
                   std::function<void(const std::string&)>)>
brewTagAction(std::shared_ptr<apps::BrewHandler> handler) {
    return [handler = std::move(handler)](const std::string& action, const std::string& token,
                                          const std::string&,
                                          std::function<void(const std::string&)> completion) {
        handler->handleBrewAction(action, token,
                                  [completion = std::move(completion)](bool, std::string message) {
                                      completion(message);
                                  });
    };
}

}  // namespace corvane::wiring

namespace corvane {

std::shared_ptr<shell::AppManagement> AgentDeps::appManagement() {
    return slot(slots_->appManagement, [this] {
        return std::make_shared<wiring::AgentAppManagement>(
            wiring::agentAppsEnvironment(
                clock(), [this] { return consoleUser(); }, desktopApplications()),
            [this] { return appService(); });
    });
}
std::shared_ptr<apps::AppService> AgentDeps::appService() {
    return slot(slots_->appService, [this] {
        return apps::AppService::create(wiring::agentAppServiceEnvironment(
            wiring::agentAppsEnvironment(
                clock(), [this] { return consoleUser(); }, desktopApplications()),
            clock(), appStoreCertificate(),
            std::make_shared<wiring::DailySchedulerEvents>([this]() -> DailyScheduler& {
                passwordRotation()->createDailyScheduler();
                return DailyScheduler::shared();
            }),
            [this] { return enrollment()->isEnrolled() == EnrollmentService::kEnrolled; }));
    });
}
std::shared_ptr<apps::AppStoreCertificate> AgentDeps::appStoreCertificate() {
    return slot(slots_->appStoreCertificate, [this] {
        return std::make_shared<apps::AppStoreCertificate>(
            wiring::agentAppStoreCertificateEnvironment(clock()));
    });
}
std::shared_ptr<apps::BrewHandler> AgentDeps::brewHandler() {
    return slot(slots_->brewHandler, [this] {
        return std::make_shared<apps::BrewHandler>(
            appService(), wiring::agentAppsEnvironment(
                              clock(), [this] { return consoleUser(); }, desktopApplications()));
    });
}
void AgentDeps::setAppManagement(std::shared_ptr<shell::AppManagement> service) {
    std::lock_guard lock(mutex_);
    slots_->appManagement = std::move(service);
}

}  // namespace corvane
