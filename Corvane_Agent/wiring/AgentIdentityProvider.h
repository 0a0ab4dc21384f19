#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Corvane_Agent/accounts/IdentityProviderServices.h"
#include "Corvane_Agent/shell/ShellNeighbours.h"

// The identity-provider account work's view of the login plug-in: its profile through the
// plug-in's store.
//
// Thread-safety: any member from any thread.
namespace corvane::wiring {

class LoginPluginProfileAdapter : public LoginPluginProfileStore {
  public:
    // The plug-in is asked for at each call, so a replaced slot is followed.
    explicit LoginPluginProfileAdapter(std::function<std::shared_ptr<shell::LoginPlugin>()> plugin)
        : plugin_(std::move(plugin)) {}
    void saveClearIDPRecord() override;
    // Writes only when the list differs from the stored one.
    std::optional<std::string> updateUsersLists(
        const std::vector<std::string>& allowedUsers) override;

  private:
    // The stored profile, reloaded; a new empty one that asks for clearing when none is stored.
    shell::ProfileData reloadedProfile() const;

    const std::function<std::shared_ptr<shell::LoginPlugin>()> plugin_;
};

// The plug-in's profile through `plugin`, the shared password cache, and the restart countdown and
// login-window visibility of the conditional access.
IdentityProviderServices agentIdentityProviderServices(
    std::function<std::shared_ptr<shell::LoginPlugin>()> plugin,
    std::shared_ptr<RestartCountdown> countdown, std::shared_ptr<LoginWindowVisibility> visibility);

}  // namespace corvane::wiring
