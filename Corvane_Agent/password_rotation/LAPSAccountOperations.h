#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Result.h"

// The Mac's accounts as the password rotation reaches them: local accounts, the account scripts
// run as root, the reset as the hidden service account and secure tokens. Passwords go in and
// out in plain text; implementations never log them.
//
// Thread-safety: every member may be called from any thread at once. Members with a completion
// return at once and complete exactly once, on any thread.
namespace corvane::laps {

struct LocalAccount {
    std::string username;
    std::string displayName;
    std::string uid;  // decimal text
    bool isAdminUser = false;

    bool operator==(const LocalAccount&) const = default;
};

class LAPSAccountOperations {
  public:
    // None is success; a text is the failure's reason.
    using MessageCompletion = std::function<void(std::optional<std::string>)>;

    virtual ~LAPSAccountOperations() = default;

    // The non-system local accounts; a directory that cannot be read is an error, never an
    // empty list.
    virtual Result<std::vector<LocalAccount>> localAccounts() const = 0;
    virtual std::int64_t nextUserId() const = 0;
    // False also when the directory cannot be asked.
    virtual bool accountExists(const std::string& username) const = 0;
    // Whether `password` is the account's password now.
    virtual bool checkPassword(const std::string& username, const std::string& password) const = 0;
    virtual std::vector<std::string> loggedInUserNames() const = 0;

    virtual void createAccount(const LocalAccount& account, const std::string& password,
                               const std::string& passwordHint, MessageCompletion completion) = 0;
    virtual void deleteAccount(const std::string& username) = 0;
    // The account script, proving the old password; it also sets the hint.
    virtual void changePassword(const std::string& username, const std::string& oldPassword,
                                const std::string& newPassword, const std::string& passwordHint,
                                MessageCompletion completion) = 0;
    // The reset as the hidden service account, without the old password.
    virtual void resetPasswordAsServiceAccount(const std::string& username,
                                               const std::string& newPassword,
                                               MessageCompletion completion) = 0;
    // The token tool's output for the account, or the failure's description.
    virtual void secureTokenStatus(const std::string& username,
                                   std::function<void(std::string)> completion) = 0;
    // True when the token was enabled.
    virtual void enableSecureToken(const std::string& username, const std::string& password,
                                   std::function<void(bool)> completion) = 0;
};

}  // namespace corvane::laps
