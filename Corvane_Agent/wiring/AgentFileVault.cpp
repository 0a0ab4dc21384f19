#include "Corvane_Agent/wiring/AgentFileVault.h"

#include "Corvane_Agent/accounts/FilevaultRecoveryKeyOverrideHandler.h"
#include "Corvane_Agent/core/Utility.h"
#include "Corvane_Agent/helper_client/HelperRemote.h"
#include "Corvane_Agent/wiring/AgentDeps.h"
#include "Corvane_Agent/wiring/AgentJobEngine.h"

namespace corvane::shell {

std::shared_ptr<FilevaultRecoveryKeyOverrideHandler> makeFilevaultOverrideHandler(AgentDeps& deps) {
    FilevaultOverrideEnvironment environment;
    environment.helper = &HelperRemote::shared();
    environment.clock = &deps.clock();
    environment.mainQueue = &deps.mainQueue();
    environment.windows = [] { return Utility::shared().neighbours().windows; };
    environment.budget = deps.fileVaultPromptBudget();
    environment.serviceAccount = deps.serviceAccount();
    environment.acknowledger = makeAgentJobAcknowledger();
    environment.isExecutableCommand = &Utility::isExecutableCommand;
    return FilevaultRecoveryKeyOverrideHandler::make(std::move(environment));
}

}  // namespace corvane::shell
