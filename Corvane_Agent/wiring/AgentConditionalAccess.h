#pragma once

#include <functional>
#include <memory>

#include "Corvane_Agent/accounts/IdentityProviderServices.h"
#include "Corvane_Agent/enrollment/DeviceNameHelper.h"
#include "Corvane_Agent/login_plugin/GlimtData.h"
#include "Corvane_Agent/login_plugin/OSLoginConditionalAccess.h"
#include "Corvane_Agent/login_plugin/ZentridUtil.h"
#include "Corvane_Agent/shell/ShellNeighbours.h"

// The wiring of conditional access and of the identity-provider helper: the fence check over the
// login profile, the device service, the helper tool and the agent's windows; the helper's
// device-name refresh over the System keychain and the device service; and the views of both that
// the shell and the account work use.
namespace corvane {
class AgentDeps;
}

namespace corvane::wiring {

std::shared_ptr<login::OSLoginConditionalAccess> makeAgentConditionalAccess(
    AgentDeps& deps, std::shared_ptr<login::GlimtData> glimtData);
std::shared_ptr<login::ZentridUtil> makeAgentZentridUtil(
    AgentDeps& deps, std::shared_ptr<login::OSLoginConditionalAccess> conditionalAccess);

// The plug-in's host-name and conditional-access members over the real objects.
class ConditionalAccessLoginPlugin : public shell::LoginPluginHostNameAndAccess {
  public:
    explicit ConditionalAccessLoginPlugin(
        std::function<std::shared_ptr<login::ZentridUtil>()> zentrid);
    bool updateHostNameUsingOSLoginProfile() override;
    bool hostNameConfigAllowsRefresh() override;
    // Reads the name item; `completion` runs once the text is there, and the rename it starts
    // (checkHostNameStatusAndUpdateToSever) uses that text.
    void refreshIDPUserName(std::function<void()> completion) override;
    void checkHostNameStatusAndUpdateToSever() override;
    // Main thread.
    void saveTimerState() override;
    void saveCACheckTimerState() override;
    void invalidateConditionalAccessTimer() override;

  private:
    const std::function<std::shared_ptr<login::ZentridUtil>()> zentrid_;
    std::mutex textMutex_;
    std::string lastText_;  // guarded by textMutex_
};

// The account work's countdown and login-window visibility, over the objects `zentrid` leads to.
class ConditionalAccessCountdown : public RestartCountdown {
  public:
    explicit ConditionalAccessCountdown(
        std::function<std::shared_ptr<login::OSLoginConditionalAccess>()> conditionalAccess)
        : conditionalAccess_(std::move(conditionalAccess)) {}
    bool userSessionTerminated() const override;
    void setUserSessionTerminated(bool terminated) override;
    std::string commonMessage() const override;
    void postWarningOnMainQueue(std::vector<std::string> parts) override;
    void invalidateTimer() override;

  private:
    const std::function<std::shared_ptr<login::OSLoginConditionalAccess>()> conditionalAccess_;
};

class ZentridLoginWindowVisibility : public LoginWindowVisibility {
  public:
    explicit ZentridLoginWindowVisibility(
        std::function<std::shared_ptr<login::ZentridUtil>()> zentrid)
        : zentrid_(std::move(zentrid)) {}
    void handleUserVisibility(const std::string& shortName, bool hide,
                              std::function<void(std::optional<std::string>)> completion) override;

  private:
    const std::function<std::shared_ptr<login::ZentridUtil>()> zentrid_;
};

}  // namespace corvane::wiring
