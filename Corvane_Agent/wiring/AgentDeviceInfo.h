#pragma once

#include <memory>

#include "Corvane_Agent/inventory/DeviceManager.h"

// What the running agent's device-information report reads: the identity settings, the battery
// and zone under the root folder, the environment's language, the interfaces of the system's
// network, the desktop's permissions and notification settings, and the services the wiring
// holds. Made afresh for each report, so it sees the services as they are bound at that moment.
namespace corvane {
class AgentDeps;
}

namespace corvane::wiring {

std::shared_ptr<const inventory::DeviceInfoEnvironment> makeAgentDeviceInfo(AgentDeps& deps);

}  // namespace corvane::wiring
