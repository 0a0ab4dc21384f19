#pragma once

#include <memory>

// The FileVault recovery-key change bound to the agent: the helper tool for the script and the
// keychain flag, the agent's windows for the sheets and alerts, the one service account, the
// prompt budget AgentDeps owns and the job engine's acknowledgement queue.
namespace corvane {
class AgentDeps;
class FilevaultRecoveryKeyOverrideHandler;
}  // namespace corvane

namespace corvane::wiring {

std::shared_ptr<FilevaultRecoveryKeyOverrideHandler> makeFilevaultOverrideHandler(AgentDeps& deps);

}  // namespace corvane::wiring
