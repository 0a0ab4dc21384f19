#include "Corvane_Agent/wiring/AgentCustomProperties.h"

#include <utility>
#include <vector>

#include "Corvane_Agent/core/HardwareUtil.h"
#include "Corvane_Agent/inventory/PrivateIPHelper.h"
#include "Corvane_Agent/script_jobs/PropertiesUpdateThread.h"
#include "Corvane_Agent/wiring/AgentDeps.h"
#include "Corvane_Agent/wiring/AgentDepsSlots.h"
#include "platform/network/NetworkInterfaces.h"
#include "platform/paths/Paths.h"

namespace corvane::wiring {

std::shared_ptr<PropertiesUpdateThread> makeAgentPropertiesRunner(AgentDeps& deps) {
    CustomPropertyServices services = CustomPropertyServices::agentServices(deps.database());
    services.clock = &deps.clock();
    services.notifications = &deps.notifications();
    services.builtIns.serialNumber = [hardware = deps.hardware()] {
        return hardware->getSerialNumber();
    };
    network::SystemNetworkOptions network;
    network.sysfsRoot = paths::resolve("/sys");
    network.procRoot = paths::resolve("/proc");
    const auto interfaces =
        std::make_shared<inventory::PrivateIPHelper>(network::makeSystemNetwork(network));
    services.builtIns.interfaces = [interfaces](BuiltInValueSources::InterfacesCompletion done) {
        interfaces->getInterfacesDetails(
            [done = std::move(done)](std::vector<inventory::InterfaceRecord> list) {
                done(std::move(list));
            });
    };
    return PropertiesUpdateThread::create(std::move(services));
}

}  // namespace corvane::wiring

namespace corvane {

std::shared_ptr<PropertiesUpdateThread> AgentDeps::propertiesRunner() {
    return slot(slots_->propertiesRunner, [this] {
        auto runner = wiring::makeAgentPropertiesRunner(*this);
        PropertiesUpdateThread::setShared(runner);
        return runner;
    });
}

}  // namespace corvane
