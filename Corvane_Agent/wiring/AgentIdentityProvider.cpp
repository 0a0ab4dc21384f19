#include "Corvane_Agent/wiring/AgentIdentityProvider.h"

#include "Corvane_Agent/accounts/ServiceAccountPasswordStore.h"
#include "Corvane_Agent/accounts/UserManager.h"
#include "Corvane_Agent/core/Logger.h"
#include "platform/dispatch/DispatchQueue.h"

namespace corvane::wiring {

shell::ProfileData LoginPluginProfileAdapter::reloadedProfile() const {
    if (auto stored = plugin_()->getProfileData(true)) {
        return *stored;
    }
    shell::ProfileData fresh;
    fresh.clearIDPRecord = true;
    return fresh;
}

void LoginPluginProfileAdapter::saveClearIDPRecord() {
    auto profile = reloadedProfile();
    profile.clearIDPRecord = true;
    plugin_()->saveProfileData(profile);
}

std::optional<std::string> LoginPluginProfileAdapter::updateUsersLists(
    const std::vector<std::string>& allowedUsers) {
    LOG_INFO("Updating allowed users list: " + namesText(allowedUsers));
    auto profile = reloadedProfile();
    if (profile.usersData == allowedUsers) {
        return std::nullopt;
    }
    profile.usersData = allowedUsers;
    return plugin_()->saveProfileData(profile);
}

IdentityProviderServices agentIdentityProviderServices(
    std::function<std::shared_ptr<shell::LoginPlugin>()> plugin,
    std::shared_ptr<RestartCountdown> countdown,
    std::shared_ptr<LoginWindowVisibility> visibility) {
    return IdentityProviderServices{ServiceAccountPasswordStore::shared(),
                                    std::make_shared<LoginPluginProfileAdapter>(std::move(plugin)),
                                    std::move(countdown), std::move(visibility)};
}

}  // namespace corvane::wiring
