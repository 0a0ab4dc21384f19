#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Corvane_Agent/accounts/IdentityProviderServices.h"
#include "Corvane_Agent/shell/ShellNeighbours.h"

// The identity-provider account work's view of the login plug-in: its profile through the
// plug-in's store, and logging stand-ins for the restart countdown and the login-window
// visibility until the plug-in's conditional access is built.
//
// Thread-safety: any member from any thread; the countdown's flag has its own mutex.
namespace corvane::shell {

class LoginPluginProfileAdapter : public LoginPluginProfileStore {
  public:
    // The plug-in is asked for at each call, so a replaced slot is followed.
    explicit LoginPluginProfileAdapter(std::function<std::shared_ptr<LoginPlugin>()> plugin)
        : plugin_(std::move(plugin)) {}
    void saveClearIDPRecord() override;
    // Writes only when the list differs from the stored one.
    void updateUsersLists(const std::vector<std::string>& allowedUsers) override;

  private:
    // The stored profile, reloaded; a new empty one that asks for clearing when none is stored.
    ProfileData reloadedProfile() const;

    const std::function<std::shared_ptr<LoginPlugin>()> plugin_;
};

class StandInRestartCountdown : public RestartCountdown {
  public:
    bool userSessionTerminated() const override;
    void setUserSessionTerminated(bool terminated) override;
    std::string commonMessage() const override;
    void postWarningOnMainQueue(std::vector<std::string> parts) override;
    void invalidateTimer() override;

  private:
    mutable std::mutex mutex_;
    bool terminated_ = false;  // guarded by mutex_
};

class StandInLoginWindowVisibility : public LoginWindowVisibility {
  public:
    void handleUserVisibility(const std::string& shortName, bool hide,
                              std::function<void(std::optional<std::string>)> completion) override;
};

// The plug-in's profile through `plugin`, the shared password cache and the stand-ins above.
IdentityProviderServices agentIdentityProviderServices(
    std::function<std::shared_ptr<LoginPlugin>()> plugin);

}  // namespace corvane::shell
