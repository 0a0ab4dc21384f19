#pragma once

#include "Corvane_Agent/helper_client/HelperRemote.h"
#include "Corvane_Agent/server/KeychainItems.h"

// HMAC mode's keychain items in the System keychain, through KeychainUtil and the helper tool.
namespace corvane {

class HelperKeychainItems : public KeychainItems {
  public:
    // `helper` must outlive this object and its calls.
    explicit HelperKeychainItems(HelperProxySource& helper = HelperRemote::shared())
        : helper_(helper) {}

    void storeString(const std::string& group, const std::string& name, const std::string& value,
                     bool systemKeychain, BoolCompletion completion) override;
    void readString(const std::string& group, const std::string& name, bool systemKeychain,
                    StringCompletion completion) override;
    void removeString(const std::string& group, const std::string& name, bool systemKeychain,
                      BoolCompletion completion) override;
    void readBool(const std::string& group, const std::string& name, bool systemKeychain,
                  BoolCompletion completion) override;

  private:
    HelperProxySource& helper_;
};

}  // namespace corvane
