#include "Corvane_Agent/shell/AgentAppManagement.h"

#include "Corvane_Agent/apps/AppFileOldService.h"

namespace corvane::shell {

void AgentAppManagement::createAppFileOldService() {
    apps::AppFileOldService::shared();
}

}  // namespace corvane::shell
