#pragma once

#include <memory>

// The custom-property runner as the agent runs it.
namespace corvane {
class AgentDeps;
class PropertiesUpdateThread;
}  // namespace corvane

namespace corvane::wiring {

// On the shared store, helper, device-service client and settings, the wiring's clock and
// notification center, the hardware's serial number and the interface list of the network path.
std::shared_ptr<PropertiesUpdateThread> makeAgentPropertiesRunner(AgentDeps& deps);

}  // namespace corvane::wiring
