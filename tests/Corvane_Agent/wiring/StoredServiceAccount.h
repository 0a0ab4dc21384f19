#pragma once

#include <filesystem>
#include <string>

#include "Corvane_Agent/accounts/ServiceAccountKeychain.h"
#include "Corvane_Agent/accounts/ServiceAccountState.h"
#include "Corvane_Agent/core/Encoding.h"
#include "Corvane_Agent/core/EncryptionManager.h"
#include "Corvane_Agent/helper_client/KeychainUtil.h"
#include "platform/dispatch/Clock.h"
#include "platform/keychain/KeychainFile.h"

namespace corvane::testing {

// The items of a service account that is set up and ready, in the helper's keychain under `root`
// and enciphered as the agent stores them: its state ("successwithsecuretoken") and `password`.
// The account itself belongs in the root's account files. False when an item was not stored.
inline bool storeReadyServiceAccount(const std::filesystem::path& root,
                                     const std::string& password) {
    keychain::KeychainFile file(root / "Library/Keychains/System.keychain",
                                root / std::string(keychain::kKeyFilePath).substr(1));
    const auto& cipher = EncryptionManager::shared();
    const auto store = [&](const std::string& name, const std::optional<std::string>& sealed) {
        const std::string item = KeychainUtil::fullName(kServiceAccountKeychainGroup, name);
        return sealed && file.addGenericPassword(item, item, name + ":" + *sealed, true).ok();
    };
    const ServiceAccountState ready{0, Clock::system().now(),
                                    ServiceAccountStatus::successwithsecuretoken};
    std::filesystem::create_directories(root / "Library/Keychains");
    return store(kServiceAccountStateItem,
                 cipher.encryptToBase64(base64Encode(stateJson(ready)))) &&
           store(kServiceAccountPasswordItem, cipher.encryptToBase64(password));
}

}  // namespace corvane::testing
