#include "Corvane_Agent/wiring/AgentEnrollmentWindow.h"

#include "Corvane_Agent/core/AgentConfig.h"
#include "Corvane_Agent/enrollment/EnrollmentService.h"
#include "Corvane_Agent/server/ServerHttpClient.h"
#include "Corvane_Agent/wiring/AgentConditionalAccess.h"
#include "platform/defaults/UserDefaults.h"

namespace corvane::shell {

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
        {presenter, *deps.deviceNameSources(), agentDeviceNameHelper(),
         DeviceNameState{
             [enrollment] { return enrollment->deviceNameString(); },
             [enrollment](const std::string& name) { enrollment->setDeviceNameString(name); },
             [enrollment] { return enrollment->isEnrolled(); }},
         deps.notifications(), UserDefaults::standard()});
    sheet->setEditDeviceNameDelegate(std::move(delegate));
    return sheet;
}

}  // namespace corvane::shell
