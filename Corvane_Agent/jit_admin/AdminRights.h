#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Result.h"
#include "platform/directory/AccountFacts.h"

// What just-in-time access asks of the Mac's accounts, and nothing more. Account names come from
// the server's jobs and the stored requests; implementations pass them to the account-type script
// as arguments, never through a shell.
//
// Thread-safety: implementations allow every member from any thread at once.
namespace corvane::jit {

class AdminRights {
  public:
    // No text: the change was made; a text: why it failed.
    using ChangeCompletion = std::function<void(std::optional<std::string>)>;

    virtual ~AdminRights() = default;

    // False also when the directory cannot be asked.
    virtual bool userExists(const std::string& name) const = 0;
    // The members of the administrators' group; none when the group does not exist. A directory
    // that cannot be read is an error, never an empty list.
    virtual Result<std::vector<std::string>> administrators() const = 0;
    // How the administrators' group holds the account, by the rule the account-type script
    // follows; none when the account files cannot be read.
    virtual std::optional<directory::AdminStanding> standing(const std::string& name) const = 0;
    // One account-type change: the accounts of the first list (names separated by ",") become
    // standard accounts, those of the second administrators; either list may be empty. The
    // completion runs once, on a thread of the implementation's choosing.
    virtual void changeUserType(const std::string& standardNames, const std::string& adminNames,
                                ChangeCompletion completion) = 0;
};

}  // namespace corvane::jit
