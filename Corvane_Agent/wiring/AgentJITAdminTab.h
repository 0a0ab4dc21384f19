#pragma once

#include <memory>

#include "Corvane_Agent/jit_admin/JITAdminPage.h"
#include "Corvane_Agent/jit_admin/JITServerRequest.h"
#include "Corvane_Agent/wiring/AgentDeps.h"

namespace corvane::wiring {

// The tab over the agent's database, preferences, notification centre, clock and just-in-time
// service. `deps` must outlive the page.
std::shared_ptr<jit::JITAdminPage> makeAgentJITAdminTab(AgentDeps& deps);

// What the agent's just-in-time service sends requests with: the shared device-service client,
// the identity settings, random UUIDs and the computer's name.
std::shared_ptr<jit::JITRequestServices> makeAgentJITRequests(NotificationCenter& notifications);

}  // namespace corvane::wiring
