#pragma once

#include <memory>

#include "Corvane_Agent/login_plugin/GlimtData.h"
#include "Corvane_Agent/login_plugin/OSLoginSetup.h"
#include "Corvane_Agent/shell/ShellNeighbours.h"

// The wiring of the login plug-in: the profile store written through the helper tool, fed by the
// service account, the user manager, the console user and the server's image addresses; the
// plug-in's installation through the helper tool; the identity-provider checks through the user
// manager, conditional access and the host-name helper.
namespace corvane {
class AgentDeps;
}

namespace corvane::wiring {

// Not started: the application delegate's createGlimtData() starts it.
std::shared_ptr<login::GlimtData> makeAgentGlimtData(AgentDeps& deps);
// Over the helper tool, the rights folder under the root folder (written through the helper) and
// the user manager.
std::shared_ptr<login::OSLoginSetup> makeAgentOSLoginSetup(
    AgentDeps& deps, std::shared_ptr<login::GlimtData> glimtData);
std::shared_ptr<shell::LoginPlugin> makeAgentLoginPlugin(
    AgentDeps& deps, std::shared_ptr<login::GlimtData> glimtData);

}  // namespace corvane::wiring
