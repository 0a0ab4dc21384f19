#include "Corvane_Agent/wiring/AgentFileVault.h"

#include "Corvane_Agent/accounts/FileVaultLimits.h"
#include "Corvane_Agent/accounts/FileVaultPromptBudget.h"
#include "Corvane_Agent/accounts/FilevaultRecoveryKeyOverrideHandler.h"
#include "Corvane_Agent/core/Utility.h"
#include "Corvane_Agent/helper_client/HelperRemote.h"
#include "Corvane_Agent/wiring/AgentDeps.h"
#include "Corvane_Agent/wiring/AgentDepsSlots.h"
#include "Corvane_Agent/wiring/AgentJobEngine.h"

namespace corvane::wiring {

std::shared_ptr<FilevaultRecoveryKeyOverrideHandler> makeFilevaultOverrideHandler(AgentDeps& deps) {
    FilevaultOverrideEnvironment environment;
    environment.helper = &HelperRemote::shared();
    environment.clock = &deps.clock();
    environment.mainQueue = &deps.mainQueue();
    environment.windows = [] { return Utility::shared().neighbours().windows; };
    environment.budget = deps.fileVaultPromptBudget();
    environment.serviceAccount = deps.serviceAccount();
    environment.acknowledger = makeAgentJobAcknowledger(deps.database());
    environment.isExecutableCommand = &Utility::isExecutableCommand;
    return FilevaultRecoveryKeyOverrideHandler::make(std::move(environment));
}

}  // namespace corvane::wiring

namespace corvane {

std::shared_ptr<FileVaultPromptBudget> AgentDeps::fileVaultPromptBudget() {
    return slot(slots_->fileVaultPromptBudget, [] {
        auto budget = std::make_shared<FileVaultPromptBudget>();
        budget->reset(filevault_limits::kPromptBudget);
        return budget;
    });
}

std::shared_ptr<FilevaultRecoveryKeyOverrideHandler> AgentDeps::filevaultOverride() {
    return slot(slots_->filevaultOverride,
                [this] { return wiring::makeFilevaultOverrideHandler(*this); });
}

std::shared_ptr<RecoveryKeyReveal> AgentDeps::recoveryKeyRevealed() {
    return slot(slots_->recoveryKeyRevealed, [] { return std::make_shared<RecoveryKeyReveal>(); });
}

}  // namespace corvane
