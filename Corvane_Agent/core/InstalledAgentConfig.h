#pragma once

#include "Corvane_Agent/core/AgentConfig.h"
#include "Corvane_Agent/core/EncryptionManager.h"
#include "Corvane_Agent/core/LogEncryption.h"

// The installed agent configuration together with the ciphers keyed from it, made once when it is
// installed: AgentConfig::shared(), EncryptionManager::shared() and LogEncryption::shared() hand
// out its parts and build nothing themselves.
namespace corvane::detail {

struct InstalledAgentConfig {
    explicit InstalledAgentConfig(AgentConfig installed);

    const AgentConfig config;
    const EncryptionManager storedDataCipher;
    const LogEncryption logCipher;
};

// The configuration setShared() installed last, or the one loaded from defaultFile() on first use.
// Every installed one is kept and never destroyed, so references handed out stay valid after a
// later install and while other threads still log as the process exits.
const InstalledAgentConfig& installedAgentConfig();

}  // namespace corvane::detail
