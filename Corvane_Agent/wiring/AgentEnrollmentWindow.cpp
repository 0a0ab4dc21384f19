#include "Corvane_Agent/wiring/AgentEnrollmentWindow.h"

#include "Corvane_Agent/accounts/ServiceAccountService.h"
#include "Corvane_Agent/core/AgentConfig.h"
#include "Corvane_Agent/enrollment/DeviceNameSources.h"
#include "Corvane_Agent/enrollment/DmiSerialNumber.h"
#include "Corvane_Agent/enrollment/EnrollProfileWatch.h"
#include "Corvane_Agent/enrollment/EnrollmentService.h"
#include "Corvane_Agent/enrollment/EnrollmentServiceNeighbours.h"
#include "Corvane_Agent/enrollment/Workspace.h"
#include "Corvane_Agent/login_plugin/AzureADManager.h"
#include "Corvane_Agent/mailbox/MailboxManager.h"
#include "Corvane_Agent/script_jobs/PropertiesUpdateThread.h"
#include "Corvane_Agent/server/ServerHttpClient.h"
#include "Corvane_Agent/wiring/AgentConditionalAccess.h"
#include "Corvane_Agent/wiring/AgentDepsSlots.h"
#include "Corvane_Agent/wiring/AgentServiceAccount.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/paths/Paths.h"
#include "platform/process/ProcessRunner.h"

namespace corvane::wiring {

std::shared_ptr<EnrollViewController> makeAgentEnrollmentWindow(
    AgentDeps& deps, EnrollmentWindowPresenter& presenter) {
    const auto enrollment = deps.enrollment();
    const auto session = deps.httpSession();
    EnrollmentRequest::Collaborators request;
    request.session = session;
    request.jsonClient = std::make_shared<ServerHttpClient>(session);
    request.workspace = Workspace::shared();
    request.profileWatch = deps.enrollProfileWatch();
    request.clock = &deps.clock();
    request.enrollmentState = [enrollment] { return enrollment->isEnrolled(); };
    request.deviceTokenNeedsSending = [enrollment] {
        enrollment->setIsDeviceTokenSendToServer(false);
    };
    const AgentConfig& config = AgentConfig::shared();
    return EnrollViewController::create({
        .presenter = presenter,
        .uiState = EnrollmentUiState::shared(),
        .sources = deps.deviceNameSources(),
        .request = std::move(request),
        .session = session,
        .reachability = deps.networkTargets(),
        .notifications = &deps.notifications(),
        .setDeviceNameString =
            [enrollment](const std::string& name) { enrollment->setDeviceNameString(name); },
        .signUpPageURL = config.signUpPageURL,
        .apnsHelpPageURL = config.apnsHelpPageURL,
    });
}

std::shared_ptr<EditDeviceNameViewController> makeAgentRenameSheet(
    AgentDeps& deps, SheetPresenter& presenter, std::weak_ptr<EditDeviceNameDelegate> delegate) {
    const auto enrollment = deps.enrollment();
    auto sheet = EditDeviceNameViewController::create(
        {presenter, *deps.deviceNameSources(), deps.deviceNameHelper(),
         DeviceNameState{
             [enrollment] { return enrollment->deviceNameString(); },
             [enrollment](const std::string& name) { enrollment->setDeviceNameString(name); },
             [enrollment] { return enrollment->isEnrolled(); }},
         deps.notifications(), UserDefaults::standard()});
    sheet->setEditDeviceNameDelegate(std::move(delegate));
    return sheet;
}

}  // namespace corvane::wiring

namespace corvane {

namespace deps_detail {

// The unenrollment clean-up's neighbours over the agent's services, each asked for at each call:
// their slots may be replaced. A just-in-time slot that keeps no sessions has none to end.
class UnenrollmentCleanup : public JITSessions,
                            public MailboxCleaner,
                            public LoginPluginCleanup,
                            public ServiceAccountCleanup,
                            public RecoveryKeyRevealFlag,
                            public PasswordRotationCleanup {
  public:
    explicit UnenrollmentCleanup(AgentDeps& deps) : deps_(deps) {}

    void endAllJITSessions() override {
        if (auto* sessions = dynamic_cast<JITSessions*>(&deps_.jit())) {
            sessions->endAllJITSessions();
        }
    }
    void cleanMailboxMessagesInTask() override {
        mailbox::MailboxManager::cleanMailboxMessagesInTask(mailbox::MailboxHelper::shared(),
                                                            deps_.notifications());
    }
    void clearAADConfiguration() override { login::AzureADManager::clearAADConfiguration(); }
    void removeOSLoginConfig() override { deps_.loginPlugin()->removeOSLoginConfig(); }
    void deleteServiceAccount() override {
        deps_.serviceAccountSchedule()->store(true);
        wiring::makeServiceAccountManager(deps_)->deleteServiceAccount();
    }
    void invalidatePromptTimer() override { deps_.serviceAccount()->invalidatePromptTimer(); }
    void setRevealed(bool revealed) override { deps_.recoveryKeyRevealed()->setRevealed(revealed); }
    void setUpForUnEnrolledState(std::function<void()> completion) override {
        deps_.passwordRotation()->setUpForUnEnrolledState();
        if (completion) {
            completion();
        }
    }

  private:
    AgentDeps& deps_;
};

}  // namespace deps_detail

// What the agent opens for the user opens as the console user, in their desktop session.
void AgentDeps::wireWorkspace(Clock& systemClock) {
    Workspace::setShared(std::make_shared<DesktopWorkspace>(
        std::make_shared<process::SystemProcessRunner>(systemClock),
        [this] { return consoleUser(); }));
}

std::shared_ptr<EnrollmentService> AgentDeps::enrollment() {
    std::lock_guard lock(mutex_);
    if (!slots_->enrollment) {
        if (!slots_->cleanup) {
            slots_->cleanup = std::make_shared<deps_detail::UnenrollmentCleanup>(*this);
        }
        const std::shared_ptr<deps_detail::UnenrollmentCleanup> shared = slots_->cleanup;
        EnrollmentService::Collaborators collaborators;
        collaborators.clock = &clock();
        // The checks are owed to the server: never on the display's main queue.
        collaborators.queue = DispatchQueue::serial("agent.enrollment");
        collaborators.notifications = &notifications();
        collaborators.database = &database();
        collaborators.profileInstalled = [this] { return isEnrollmentProfileInstalled(); };
        collaborators.serialNumber = std::make_shared<DmiSerialNumber>(
            paths::resolve("/sys"), paths::resolve("/etc/machine-id"));
        collaborators.services = makeSharedEnrolledServices();
        collaborators.customProperties = propertiesRunner();
        collaborators.jit = shared;
        collaborators.mailbox = shared;
        collaborators.loginPlugin = shared;
        collaborators.serviceAccount = shared;
        collaborators.recoveryKeyReveal = shared;
        collaborators.passwordRotation = shared;
        slots_->enrollment = EnrollmentService::create(std::move(collaborators));
        EnrollmentService::setShared(slots_->enrollment);
    }
    return slots_->enrollment;
}
void AgentDeps::setEnrollment(std::shared_ptr<EnrollmentService> service) {
    std::lock_guard lock(mutex_);
    // EnrollmentService::shared() hands out the same instance as the slot.
    EnrollmentService::releaseShared(slots_->enrollment.get());
    slots_->enrollment = std::move(service);
    if (slots_->enrollment) {
        EnrollmentService::setShared(slots_->enrollment);
    }
}
std::shared_ptr<const DeviceNameSources> AgentDeps::deviceNameSources() {
    return slot(slots_->deviceNameSources, [] {
        return std::make_shared<const DeviceNameSources>(
            paths::resolve("/sys"), std::make_shared<DmiSerialNumber>(
                                        paths::resolve("/sys"), paths::resolve("/etc/machine-id")));
    });
}
std::shared_ptr<EnrollProfileWatch> AgentDeps::enrollProfileWatch() {
    return slot(slots_->enrollProfileWatch, [this] {
        auto watch = EnrollProfileWatch::create(
            {.clock = &clock(),
             .notifications = &notifications(),
             .profileInstalled = [this] { return isEnrollmentProfileInstalled(); },
             .enrollmentState = [this] { return enrollment()->isEnrolled(); },
             // The looks lead to status checks owed to the server: never on the main queue.
             .queue = DispatchQueue::serial("agent.enrollProfileWatch")});
        // The watch lives as long as the wiring, and so does its observer. Any thread may stop
        // it.
        notifications().addObserver(
            "dismissEnrollVC", nullptr,
            [weak = std::weak_ptr<EnrollProfileWatch>(watch)](const Notification&) {
                if (const auto alive = weak.lock()) {
                    alive->stop();
                }
            });
        return watch;
    });
}

}  // namespace corvane
