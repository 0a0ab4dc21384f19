#pragma once

#include <memory>
#include <string>

#include "Corvane_Agent/helper_client/KeychainUtil.h"

// The service account's two System-keychain items, "state" and "password" of the group
// "CorvaneServiceAccount". The values are already enciphered by the caller.
//
// What survives a crash is what the helper's keychain layer wrote: an item is replaced atomically,
// so a killed process or a power loss leaves the old value or the new one.
namespace corvane {

inline constexpr const char* kServiceAccountKeychainGroup = "CorvaneServiceAccount";
inline constexpr const char* kServiceAccountStateItem = "state";
inline constexpr const char* kServiceAccountPasswordItem = "password";

// Each call completes exactly once, on any thread (the caller's own when the helper cannot be
// reached), as KeychainUtil does.
class ServiceAccountKeychain {
  public:
    virtual ~ServiceAccountKeychain() = default;
    // The empty text for a missing item.
    virtual void readString(const std::string& name, KeychainUtil::StringCompletion completion) = 0;
    virtual void storeString(const std::string& name, const std::string& value,
                             KeychainUtil::BoolCompletion completion) = 0;
    virtual void removeString(const std::string& name, KeychainUtil::BoolCompletion completion) = 0;

    // The items through KeychainUtil and `helper`, which must outlive the result.
    static std::shared_ptr<ServiceAccountKeychain> throughHelper(HelperProxySource& helper);
};

}  // namespace corvane
