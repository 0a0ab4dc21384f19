#include "Corvane_Agent/accounts/AccountNames.h"

#include "Corvane_Agent/core/AgentConfig.h"
#include "platform/directory/DirectoryLimits.h"
#include "platform/paths/Paths.h"

namespace corvane::account_names {

std::string adminGroup() {
    return directory::administratorsGroup(AgentConfig::shared().adminGroup,
                                          paths::resolve(directory::kGroupFile));
}

directory::UidRange ordinaryUids() {
    return directory::ordinaryUidRange(paths::resolve(directory::kLoginDefsFile));
}

}  // namespace corvane::account_names
