#include "Corvane_Agent/shell/AgentIdentityProvider.h"

#include "Corvane_Agent/accounts/ServiceAccountPasswordStore.h"
#include "Corvane_Agent/accounts/UserManager.h"
#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/shell/StandIns.h"
#include "platform/dispatch/DispatchQueue.h"

namespace corvane::shell {

ProfileData LoginPluginProfileAdapter::reloadedProfile() const {
    if (auto stored = plugin_()->getProfileData(true)) {
        return *stored;
    }
    ProfileData fresh;
    fresh.clearIDPRecord = true;
    return fresh;
}

void LoginPluginProfileAdapter::saveClearIDPRecord() {
    auto profile = reloadedProfile();
    profile.clearIDPRecord = true;
    plugin_()->saveProfileData(profile);
}

void LoginPluginProfileAdapter::updateUsersLists(const std::vector<std::string>& allowedUsers) {
    LOG_INFO("Updating allowed users list: " + namesText(allowedUsers));
    auto profile = reloadedProfile();
    if (profile.usersData == allowedUsers) {
        return;
    }
    profile.usersData = allowedUsers;
    plugin_()->saveProfileData(profile);
}

bool StandInRestartCountdown::userSessionTerminated() const {
    std::lock_guard lock(mutex_);
    return terminated_;
}

void StandInRestartCountdown::setUserSessionTerminated(bool terminated) {
    std::lock_guard lock(mutex_);
    terminated_ = terminated;
}

std::string StandInRestartCountdown::commonMessage() const {
    return " seconds. Please save your work to avoid losing any data.";
}

void StandInRestartCountdown::postWarningOnMainQueue(std::vector<std::string> parts) {
    DispatchQueue::main().async([parts = std::move(parts)] {
        LOG_INFO("[StandIn] OSLoginConditionalAccess::postWarningOnMainQueue " + namesText(parts));
    });
}

void StandInRestartCountdown::invalidateTimer() {
    LOG_INFO("[StandIn] OSLoginConditionalAccess timer invalidated");
}

void StandInLoginWindowVisibility::handleUserVisibility(
    const std::string& shortName, bool hide,
    std::function<void(std::optional<std::string>)> completion) {
    LOG_INFO("[StandIn] ZentridUtil::handleUserVisibility " + shortName +
             (hide ? " hide" : " show"));
    completion(notSupportedMessage());
}

IdentityProviderServices agentIdentityProviderServices(
    std::function<std::shared_ptr<LoginPlugin>()> plugin) {
    return IdentityProviderServices{ServiceAccountPasswordStore::shared(),
                                    std::make_shared<LoginPluginProfileAdapter>(std::move(plugin)),
                                    std::make_shared<StandInRestartCountdown>(),
                                    std::make_shared<StandInLoginWindowVisibility>()};
}

}  // namespace corvane::shell
