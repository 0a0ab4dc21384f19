#include "Corvane_Agent/wiring/AgentCompliance.h"

#include <memory>
#include <string>
#include <utility>

#include "Corvane_Agent/core/Utility.h"
#include "Corvane_Agent/helper_client/HelperRemote.h"
#include "Corvane_Agent/inventory/BootTime.h"
#include "Corvane_Agent/inventory/ComplienceJobNHelper.h"
#include "Corvane_Agent/server/MDMService.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/paths/Paths.h"
#include "platform/process/ProcessRunner.h"
#include "platform/profiler/SystemProfiler.h"

namespace corvane::wiring {

void installComplianceHelper(Clock& clock) {
    inventory::ComplienceJobNHelper::Reporting reporting;
    reporting.clock = &clock;
    reporting.preferences = &UserDefaults::standard();
    reporting.bootTime = std::make_shared<inventory::ProcStatBootTime>(paths::resolve("/proc"));
    reporting.deviceId = [] { return Utility::getValue(EncryptedSettingKey::deviceId); };
    reporting.post = [](const std::string& endpoint, const std::string& xmlBody,
                        const std::string& sourceFunction,
                        std::function<void(Result<std::string>)> completion) {
        MDMService::shared().post(endpoint, xmlBody, sourceFunction, std::move(completion));
    };
    inventory::ComplienceJobNHelper::Neighbours neighbours{&HelperRemote::shared()};
    neighbours.profiler = std::make_shared<const profiler::SystemProfiler>(
        std::make_shared<process::SystemProcessRunner>(clock));
    // The reports are owed to the server: never on the display's main queue.
    neighbours.queue = DispatchQueue::serial("agent.compliance");
    inventory::ComplienceJobNHelper::setShared(std::make_shared<inventory::ComplienceJobNHelper>(
        std::move(neighbours), std::move(reporting)));
}

}  // namespace corvane::wiring
