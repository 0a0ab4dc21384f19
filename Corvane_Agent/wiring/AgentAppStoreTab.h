#pragma once

#include <memory>

#include "Corvane_Agent/apps/AppStoreViewController.h"
#include "Corvane_Agent/wiring/AgentDeps.h"

namespace corvane::wiring {

// The default route read at once: reachable with Reachable set and ConnectionRequired clear; a
// target or flags that cannot be had count as unreachable.
bool isDefaultRouteReachable(AgentDeps& deps);

// The App Store tab on the agent's wiring: the app service's client identity, list refresh and
// catalog filter, the managed configuration, the stored server path, the default route, the job
// engine's run-script runners for the page's job shortcut, and the debug mode's test hooks when
// they exist. `deps` must outlive the tab.
std::shared_ptr<AppStoreViewController> makeAgentAppStoreTab(AgentDeps& deps);

}  // namespace corvane::wiring
