#include "Corvane_Agent/server/HelperKeychainItems.h"

#include "Corvane_Agent/helper_client/KeychainUtil.h"

namespace corvane {

void HelperKeychainItems::storeString(const std::string& group, const std::string& name,
                                      const std::string& value, bool systemKeychain,
                                      BoolCompletion completion) {
    KeychainUtil::storeString(group, name, value, systemKeychain, std::move(completion), helper_);
}

void HelperKeychainItems::readString(const std::string& group, const std::string& name,
                                     bool systemKeychain, StringCompletion completion) {
    KeychainUtil::readString(group, name, systemKeychain, std::move(completion), helper_);
}

void HelperKeychainItems::removeString(const std::string& group, const std::string& name,
                                       bool systemKeychain, BoolCompletion completion) {
    KeychainUtil::removeString(group, name, systemKeychain, std::move(completion), helper_);
}

void HelperKeychainItems::readBool(const std::string& group, const std::string& name,
                                   bool systemKeychain, BoolCompletion completion) {
    KeychainUtil::readBool(group, name, systemKeychain, std::move(completion), helper_);
}

}  // namespace corvane
