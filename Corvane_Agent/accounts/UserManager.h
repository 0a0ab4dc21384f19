#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Corvane_Agent/core/BaseManager.h"
#include "platform/directory/Directory.h"
#include "platform/dispatch/Clock.h"

// The Mac's local accounts as the local directory node holds them. UserManager keeps no state and
// has no shared instance: a caller makes one per use. Every operation asks the directory again.
//
// Thread-safety: any member from any thread at once; each call opens its own node. The two
// operations with a completion do their directory work on the global pool and call the
// completion exactly once, on the main run loop. uidFromCurrentTime() uses the shared date
// formatter of Utility under its lock.
namespace corvane {

// What a UserManager works with. The wiring installs the agent's as the default; tests pass their
// own.
struct UserManagerEnvironment {
    std::shared_ptr<directory::Directory> directory;
    Clock* clock = nullptr;
    // The short name of the user at the console; "" when there is none.
    std::function<std::string()> consoleUser;
};

class UserManager : public BaseManager {
  public:
    // One local account. password and passwordHint are filled only by account creation.
    struct MacUser {
        std::string username;
        std::optional<std::string> displayName;
        std::optional<std::string> password;
        std::optional<std::string> passwordHint;
        std::optional<std::string> userShell;
        std::optional<std::string> homeDirectory;
        std::optional<std::string> uid;
        bool isSystemUser = false;
        bool isAdminUser = false;

        bool operator==(const MacUser&) const = default;
    };
    using Records = directory::Records;
    using UserTypeCompletion = std::function<void(directory::DirectoryResult<bool>)>;

    // With the installed default environment: the machine's user database and the system clock
    // until the wiring installs its own.
    UserManager();
    explicit UserManager(UserManagerEnvironment environment);
    static void installDefaultEnvironment(UserManagerEnvironment environment);

    // None (after an ERROR line) when the node cannot be opened.
    std::shared_ptr<directory::Node> localNode() const;
    // False also when the directory could not be asked.
    bool userExistsUsingOpenDirectory(const std::string& username) const;
    // Whether a local account has the short name, or the directory's error when it could not be
    // asked: a failed read is not an absent account.
    directory::DirectoryResult<bool> accountPresence(const std::string& username) const;
    directory::DirectoryResult<Records> getAllLocalUserRecords() const;
    // Accounts with a user ID of at least 501 and a name not beginning with "_", in order; a failed
    // UniqueID read fails the whole listing.
    directory::DirectoryResult<Records> getAllNonSystemUsers() const;
    // Empty on any failure.
    std::vector<MacUser> getAllLocalUser() const;
    // Members of the group "admin" in stored order; empty on any failure.
    std::vector<std::string> getAdminUsers() const;
    // Success true for an account outside the group "admin" (exact comparison).
    void getUserTypeByGroup(const std::string& recordName, UserTypeCompletion completion) const;
    bool authenticateUser(const std::string& username, const std::string& password) const;
    void isCurrentUserAdmin(std::function<void(bool)> completion) const;
    // One above the highest decimal user ID of all local user records, at least 502; the
    // time-based ID when the directory cannot be listed.
    std::int64_t getNextUid() const;
    // Whole seconds since 1970 of the clock's time, read back through the shared formatter; 550
    // when that fails or is not positive.
    std::int64_t uidFromCurrentTime() const;

  private:
    const UserManagerEnvironment environment_;
};

// "[\"a\", \"b\"]": a list of names as log text.
std::string namesText(const std::vector<std::string>& names);
// An optional "+" or "-", then digits, within the 64-bit signed range.
std::optional<std::int64_t> decimalUserId(std::string_view text);

}  // namespace corvane
