#pragma once

#include <functional>
#include <string>

#include "platform/base/Result.h"

// The four System-keychain operations HMAC mode needs, so that it can be tested with a fake and
// wired to the helper tool in the agent. Each call ends by calling its completion once, on any
// thread (the caller's own only for a failure found before anything was sent).
namespace corvane {

class KeychainItems {
  public:
    using BoolCompletion = std::function<void(Result<bool>)>;
    using StringCompletion = std::function<void(Result<std::string>)>;

    virtual ~KeychainItems() = default;

    // Success true once the value is stored (an existing item is replaced).
    virtual void storeString(const std::string& group, const std::string& name,
                             const std::string& value, bool systemKeychain,
                             BoolCompletion completion) = 0;
    // Success with the stored value; the empty text for a missing or unreadable item.
    virtual void readString(const std::string& group, const std::string& name, bool systemKeychain,
                            StringCompletion completion) = 0;
    // Success true once the item is gone, also when it never existed.
    virtual void removeString(const std::string& group, const std::string& name,
                              bool systemKeychain, BoolCompletion completion) = 0;
    // Success true when the stored value is "true" in any letter case, false for anything else.
    virtual void readBool(const std::string& group, const std::string& name, bool systemKeychain,
                          BoolCompletion completion) = 0;
};

}  // namespace corvane
