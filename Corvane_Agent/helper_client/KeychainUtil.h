#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "Corvane_Agent/helper_client/HelperRemote.h"
#include "platform/base/Result.h"

namespace corvane {

// The agent's small secrets and markers as generic-password items of the System keychain, which
// only the helper tool (root) reads and writes. An item is addressed by a group and a name; its
// account and service are both bundleIdentifier() + "." + group + "." + name, and its stored text
// is name + ":" + value. Nothing is kept in memory: every call is one call to the helper.
//
// Every operation returns at once and calls its completion exactly once: on a thread of the
// helper's connection, or on the caller's thread before it returns when no helper can be had (the
// RuvuvuzuError of HelperRemote). A value is never logged: "****" stands for it, here and in the
// helper. Calls are independent and may run at the same time; callers that need one item after
// another chain them through the completions.
class KeychainUtil {
  public:
    static constexpr const char* kSystemKeychainPath = "/Library/Keychains/System.keychain";
    // Failures of a store or removal that the helper reported: code the tool's exit status,
    // description its output.
    static constexpr const char* kErrorDomain = "KeychainUtil";

    using BoolCompletion = std::function<void(Result<bool>)>;
    using StringCompletion = std::function<void(Result<std::string>)>;

    // Adds the item or replaces its value. Success is true.
    static void storeString(const std::string& group, const std::string& name,
                            const std::string& value, bool isSystemKeychain,
                            BoolCompletion completion,
                            HelperProxySource& helper = HelperRemote::shared());
    // The stored value with line breaks removed and blanks squeezed; the empty text for a missing
    // or unreadable item.
    static void readString(const std::string& group, const std::string& name, bool isSystemKeychain,
                           StringCompletion completion,
                           HelperProxySource& helper = HelperRemote::shared());
    // Removes the item; a missing item counts as removed. Success is true.
    static void removeString(const std::string& group, const std::string& name,
                             bool isSystemKeychain, BoolCompletion completion,
                             HelperProxySource& helper = HelperRemote::shared());
    // True when the stored value is "true" in any case; false for any other value or none.
    static void readBool(const std::string& group, const std::string& name, bool isSystemKeychain,
                         BoolCompletion completion,
                         HelperProxySource& helper = HelperRemote::shared());

    // What the helper printed for a "security" vector, and how it ended.
    struct CommandOutput {
        std::string text;
        int exitStatus = 0;
    };
    // Runs the vector through the helper; the arguments at `secretPositions` are never logged.
    static void execCommand(std::vector<std::string> arguments,
                            std::vector<std::size_t> secretPositions,
                            std::function<void(Result<CommandOutput>)> completion,
                            HelperProxySource& helper = HelperRemote::shared());

    // CFBundleIdentifier of the agent's Info property list beside its program, else
    // "com.brimlow.Corvane-Vorn"; read once per process.
    static const std::string& bundleIdentifier();
    static std::string fullName(const std::string& group, const std::string& name);
    // A read's text made plain: every name + ":" removed, line breaks dropped, tabs and runs of
    // white space made one blank, blanks at both ends trimmed.
    static std::string normalizedValue(std::string text, const std::string& name);
};

}  // namespace corvane
