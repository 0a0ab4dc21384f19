#include "Corvane_Agent/wiring/AgentJITAdminTab.h"

#include <utility>

#include "Corvane_Agent/core/CoreDataHelper.h"
#include "Corvane_Agent/core/Utility.h"
#include "Corvane_Agent/enrollment/DeviceNameSources.h"
#include "Corvane_Agent/enrollment/EnrollmentService.h"
#include "Corvane_Agent/jit_admin/JITService.h"
#include "Corvane_Agent/server/MDMService.h"
#include "platform/defaults/UserDefaults.h"

namespace corvane::wiring {

std::shared_ptr<jit::JITAdminPage> makeAgentJITAdminTab(AgentDeps& deps) {
    const auto service = deps.jitService();
    auto page = std::make_shared<jit::JITAdminPage>(
        [&deps, service](jit::CreateJITRequestController::Mode mode,
                         const std::optional<JJITRequestModel>& selectedJob) {
            auto sheet = jit::CreateJITRequestController::make(
                {deps.notifications(), deps.mainQueue(),
                 [&deps] {
                     const auto enrollment = deps.enrollment();
                     return enrollment ? enrollment->isEnrolled() : EnrollmentService::kUnknown;
                 },
                 [service](const std::string& names) { return service->areAllUsersAdmins(names); },
                 [service](std::int32_t duration, const std::string& userName,
                           const std::string& reason, const std::optional<JJITRequestModel>& job) {
                     service->createAJitRequestToServer(duration, userName, reason, job);
                 },
                 deps.consoleUser()});
            sheet->mode = mode;
            sheet->selectedJob = selectedJob;
            return sheet;
        });
    page->setModel(jit::CorvaneJITAdminController::make(
        {UserDefaults::standard(), deps.notifications(), deps.mainQueue(), deps.clock(),
         service->now(), deps.database(),
         [service](std::function<void(std::size_t)> completion) {
             service->countDeviceRequests(std::move(completion));
         },
         *page, ""}));
    return page;
}

std::shared_ptr<jit::JITRequestServices> makeAgentJITRequests(NotificationCenter& notifications) {
    return std::make_shared<jit::JITRequestServices>(jit::JITRequestServices{
        [](const std::string& endpoint, const std::string& body, const std::string& source,
           MDMService::PostCompletion completion) {
            MDMService::shared().post(endpoint, body, source, std::move(completion));
        },
        [](EncryptedSettingKey key) { return Utility::getValue(key); }, UuidSource::random(),
        [] { return DeviceNameSources().localizedHostName(); }, notifications});
}

}  // namespace corvane::wiring
