#include "Corvane_Agent/wiring/AzureADRegistrationAdapter.h"

#include <optional>
#include <string>
#include <utility>

#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/login_plugin/AzureADManager.h"

namespace corvane::wiring {

void AzureADRegistrationAdapter::isRegistrationPending(
    int enrollmentState, std::function<void(bool pending)> completion) {
    login::AzureADManager::getAADDeviceID(enrollmentState, std::move(completion));
}

void AzureADRegistrationAdapter::openCompanyPortalAppForConditionalAccess() {
    utility_.openCompanyPortalAppForConditionalAccess([](std::optional<std::string> strError) {
        LOG_INFO("openCompanyPortalAppForConditionalAccess strError : " + strError.value_or("nil"));
    });
}

}  // namespace corvane::wiring
