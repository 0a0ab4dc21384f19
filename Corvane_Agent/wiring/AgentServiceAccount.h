#pragma once

#include <memory>

#include "Corvane_Agent/accounts/ServiceAccountManager.h"

// The service account's lifecycle bound to the agent: each call gets a new manager over the one
// service account, the helper tool, the agent's windows and alerts, the login plug-in's password
// cache and the schedule flag that AgentDeps owns.
namespace corvane {
class AgentDeps;
}

namespace corvane::wiring {

std::shared_ptr<ServiceAccountManager> makeServiceAccountManager(AgentDeps& deps);
// For the run-script tag and the status tab.
std::shared_ptr<ServiceAccountLifecycle> agentServiceAccountLifecycle(AgentDeps& deps);

}  // namespace corvane::wiring
