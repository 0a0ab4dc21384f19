#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "Corvane_Agent/accounts/DSQueryableErrors.h"
#include "Corvane_Agent/accounts/IdentityProviderServices.h"
#include "Corvane_Agent/core/BaseManager.h"
#include "Corvane_Agent/core/ManagedAccountSource.h"
#include "Corvane_Agent/jobs/JobModels.h"
#include "platform/base/Result.h"
#include "platform/directory/Directory.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "shared/HelperProxy.h"

// The Mac's local accounts as the local directory node holds them. UserManager keeps no state and
// has no shared instance: a caller makes one per use. Every operation asks the directory again.
//
// Thread-safety: any member from any thread at once; each call opens its own node. The two
// operations with a completion do their directory work on the global pool and call the
// completion exactly once, on the main run loop. uidFromCurrentTime() uses the shared date
// formatter of Utility under its lock.
namespace corvane {

class ServiceAccountService;

// What a UserManager works with. The wiring installs the agent's as the default; tests pass their
// own.
struct UserManagerEnvironment {
    std::shared_ptr<directory::Directory> directory;
    Clock* clock = nullptr;
    // The short name of the user at the console; "" when there is none.
    std::function<std::string()> consoleUser;

    // The account scripts' collaborators; what is left unset takes the agent's own when used.
    // Where root runs come from (none: the shared helper client).
    HelperProxySource* helper = nullptr;
    // The program the helper starts; a run is refused unless it is an executable file.
    std::string envProgram = "/usr/bin/env";
    // The service account's password when its state allows granting a secure token with it, else
    // none (none: the shared service account's).
    std::function<void(std::function<void(std::optional<std::string>)>)> secureTokenGrantPassword{};
    // The accounts whose passwords the rotation manages (none: no account).
    std::shared_ptr<const ManagedAccountSource> managedAccounts{};
    // Device-service request (none: the shared device-service client) and the device ID (none:
    // the stored setting; "" is no value).
    std::function<void(const std::string& endpoint, const std::string& body,
                       const std::string& sourceFunction,
                       std::function<void(Result<std::string>)> completion)>
        post{};
    std::function<std::string()> deviceId{};
    // The service-account password cached for granting secure tokens (none: no password is
    // cached until the login plug-in's cache is bound).
    std::function<std::optional<std::string>()> cachedServiceAccountPassword{};
    // The service account whose stored state and password authorize token changes (none: the
    // shared one).
    std::shared_ptr<ServiceAccountService> serviceAccount{};
    // Where the scripts' output lines are written (none: at once, on the reply's thread) and a
    // re-enabled account's countdown is stopped a second time (none: the main queue).
    DispatchQueue* mainQueue = nullptr;
    // The "users" tool (none: the real one).
    std::string usersProgram{};
    // The login plug-in's side of the identity-provider account work.
    IdentityProviderServices identityProvider{};
};

// The environment's service account, else the shared one.
std::shared_ptr<ServiceAccountService> serviceAccountOf(const UserManagerEnvironment& environment);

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
    // No text is success; a text is the failure message.
    using MessageCompletion = std::function<void(std::optional<std::string>)>;
    // The record (none when nothing ran) and "" for a created account, else the reason.
    using CreationCompletion = std::function<void(std::optional<MacUser>, std::string)>;

    // With the installed default environment: the machine's user database and the system clock
    // until the wiring installs its own.
    UserManager();
    explicit UserManager(UserManagerEnvironment environment);
    static void installDefaultEnvironment(UserManagerEnvironment environment);
    // The installed default environment, or the machine's when none was installed.
    static UserManagerEnvironment defaultEnvironment();

    // None (after an ERROR line) when the node cannot be opened.
    std::shared_ptr<directory::Node> localNode() const;
    // False also when the directory could not be asked.
    bool userExistsUsingOpenDirectory(const std::string& username) const;
    // Whether a local account has the short name, or the directory's error when it could not be
    // asked: a failed read is not an absent account.
    directory::DirectoryResult<bool> accountPresence(const std::string& username) const;
    directory::DirectoryResult<Records> getAllLocalUserRecords() const;
    // Accounts with a user ID among the ordinary ones (account_names::ordinaryUids) and a name not
    // beginning with "_", in order; a failed UniqueID read fails the whole listing.
    directory::DirectoryResult<Records> getAllNonSystemUsers() const;
    // Empty on any failure.
    std::vector<MacUser> getAllLocalUser() const;
    // The same, with the directory's error when it could not be read.
    directory::DirectoryResult<std::vector<MacUser>> localUsers() const;
    // Members of the administrators' group (account_names::adminGroup) in stored order; empty on
    // any failure.
    std::vector<std::string> getAdminUsers() const;
    // The same, but no members only when there is no such group, and the directory's error when
    // it could not be read.
    directory::DirectoryResult<std::vector<std::string>> adminGroupMembers() const;
    // Success true for an account outside the administrators' group (exact comparison). The
    // group is read on the global queue, where the completion runs, never on the main queue.
    void getUserTypeByGroup(const std::string& recordName, UserTypeCompletion completion) const;
    bool authenticateUser(const std::string& username, const std::string& password) const;
    // Whether the console user is an administrator; read and answered on the global queue.
    void isCurrentUserAdmin(std::function<void(bool)> completion) const;
    // One above the highest user ID of the ordinary range that a local user record holds (the
    // range's first when none does; its lowest free ID when its last is taken); the time-based ID
    // when the directory cannot be listed or the range is full.
    std::int64_t getNextUid() const;
    // Whole seconds since 1970 of the clock's time, read back through the shared formatter; 550
    // when that fails or is not positive.
    std::int64_t uidFromCurrentTime() const;

    // Account scripts, run as root through the helper. The checks before a run (the env
    // program, an existing account, no helper) complete on the caller's thread before the call
    // returns; after a run the completion runs on the helper's reply thread, and "Output : " lines
    // are written there too unless the environment names a queue for them. The passwords go to
    // "UserCreation.sh" as arguments (the script's interface) but are never logged.
    void createUser(const MacUser& user, CreationCompletion completion) const;
    // A secure token is granted through the service account when its state allows it.
    void createUserTask(const std::string& newFullName, const std::string& newUserName,
                        const std::string& newUserPassword, const std::string& accountType,
                        const std::string& passwordHint, MessageCompletion completionHandler) const;
    void deleteLapsUser(const std::string& username) const;
    // The local accounts as the JSON list of Utility::parseUserDetailsOutput.
    void getUserData(std::function<void(Result<std::string>)> completionHandler) const;
    // Posts the user-list request; the reply is only logged.
    void sendJobDataInXMLToServer(const std::string& dataToSend, const std::string& msgType,
                                  const std::string& dJobIdValue) const;
    // The names the "users" tool prints, in order with repeats; blocks until it exits.
    std::vector<std::string> getLoggedInUsers() const;

    // One run of "UserTypeChange.sh": the first list's accounts become standard accounts, the
    // second's administrators; the lists go on unchanged. The demoted accounts' elevated shells
    // are ended afterwards, without waiting and whatever the outcome.
    void changeUserTypeRunScriptCommand(const std::string& userNamesStringStandard,
                                        const std::string& userNamesStringAdmin,
                                        MessageCompletion completionHandler) const;
    void killElevatedShellsCommand(const std::string& userNamesString,
                                   MessageCompletion completionHandler) const;
    // The kill, with its outcome only logged.
    void handleElevatedShellsForUser(const std::string& userNamesString) const;

    // Secure tokens through `sysadminctl` vectors, which the helper answers itself with no child:
    // Linux accounts have no secure token, so each call fails with a text saying so. The
    // passwords are marked secret for the helper's log. Each completes once, on the helper's reply
    // thread after a call.
    // The tool's output as it stands, or the failure's description.
    void checkSecureTokenStatus(const std::string& forUser,
                                std::function<void(std::string)> completion) const;
    // Through the service account with its cached password; true when the tool ran and refused
    // nothing.
    void enableSecureToken(const std::string& username, const std::string& password,
                           std::function<void(bool)> completion) const;
    void changeSecureTokenStatus(bool isEnable, const std::string& targetUserName,
                                 const std::string& targetPassword,
                                 const std::string& adminUserName, const std::string& adminPassword,
                                 MessageCompletion completionHandler) const;
    // The "MACOS_MANAGE_SECURE_TOKEN" job: the job's administrator when both its texts are
    // given, else the service account. Answers exactly once, with success and the message.
    void handleChangeSecureTokenStatus(const DjSecureTokenStatusModel& param,
                                       std::function<void(bool, std::string)> answer) const;

    // Identity-provider accounts: local accounts whose mark
    // "dsAttrTypeNative:_VornAuth_didCreateUser" holds "1" (active) or "0" (deactivated), found by
    // their identity names. Mark writes run on the global pool, one task per call, unordered
    // against each other, and authenticate with the service account and its cached password;
    // failures end in a log line.
    // The flag of the first mark value, why the name does not single out one account, or the
    // directory's error.
    using IDPUserCheck = std::variant<bool, DSQueryableErrors, directory::DirectoryError>;
    IDPUserCheck isIDPUser(const std::string& name) const;
    // False on every failure.
    bool isAnIDPUser(const std::string& name) const;
    // Whether the login fences apply: standard accounts, identity-provider administrators, and
    // whenever the administrators' group cannot be read. Completes once, on the main run loop.
    void needToDoCACheckForThis(const std::string& recordName,
                                std::function<void(bool)> completion) const;
    // With the cached password (asked for when none is cached), the mark write by identity name;
    // "" writes every account that has an identity name. The completion, where given, runs once,
    // on the global pool or the keychain reply's thread: no text when the mark was written, else
    // why not (no password, no console user, no such account, the directory's error).
    void updateODRecord(const std::string& name, const std::string& value, UserAction userHandle,
                        MessageCompletion completion = {}) const;
    void updateODRecordForUser(const std::string& name, const std::string& value,
                               UserAction userHandle, MessageCompletion completion = {}) const;
    void updateODRecordForAllUsers(const std::string& value, UserAction userHandle,
                                   MessageCompletion completion = {}) const;
    // After a mark was written on the console user's record: "0" warns and starts the restart
    // countdown; another value stops a pending one (on the main run loop).
    void handleConsoleUserAccountChange(const std::string& value, UserAction userHandle) const;
    // Marks the account found by identity name, then hides or shows it at the login window
    // (standard accounts only): both or neither. A mark that cannot be written leaves the
    // visibility alone; a visibility that cannot change puts the earlier mark back. The
    // completion, where given, runs once, on the thread of the last step, with no text when both
    // changed, else why not.
    void findIDPUserAndUpdate(const std::string& idpUserName, bool wantToHide,
                              UserAction userHandle, MessageCompletion completion = {}) const;
    // The completion, where given, runs once: no text when the account was shown or hidden, or is
    // an administrator (never shown or hidden), else why not.
    void updteODRecordAndUserVisibility(const directory::DirectoryResult<bool>& result,
                                        const std::string& recordName, bool wantToHide,
                                        UserAction userHandle,
                                        MessageCompletion completion = {}) const;

    // Clean-up when the login plug-in is switched off, and the service account's own record.
    // Directory writes happen only while the service account holds a secure token.
    void hideAllIDPUserExceptAdmin() const;
    void hideIDPUserRecords() const;
    void hideExistingIDPUsers() const;
    void checkServiceAccountState() const;
    // The cached password, enciphered with the stored-data cipher, as Base64 text in the record's
    // "dsAttrTypeNative:_VornAuth_ServiceAccountData". Never logs the password.
    void updateServiceACDRecord(const std::string& name) const;
    // The comma-separated allowed users, trimmed of tabs and space separators, empty pieces
    // dropped, handed to the plug-in's profile; runs to its end on the caller's thread. Always a
    // text: why the list could not be saved, else that nothing on this machine enforces it.
    std::optional<std::string> updateAllowedUsers(const std::string& value) const;

  private:
    directory::DirectoryResult<Records> allUserRecords(directory::Node& node) const;
    // The mark on the first account with the identity name, or (none) on every account that has
    // one; the first failure ends the run and is returned. Runs on the caller's thread.
    std::optional<std::string> writeMarks(const std::string& value, UserAction userHandle,
                                          const std::optional<std::string>& identityName) const;
    // The state read of the deactivation: marks "0" with a secure token, else the profile flag.
    void hideExistingIDPUsersAfterStateRead() const;
    Result<std::shared_ptr<HelperProtocol>> helperProxy() const;
    // None after the ERROR line "Error : " + the description, which the completion receives.
    std::shared_ptr<HelperProtocol> proxyOrFail(const MessageCompletion& completionHandler) const;
    DispatchQueue& mainQueue() const;
    // On the environment's queue when it names one, else at once on the calling thread.
    void logOutput(std::string line) const;
    void logOutput(const Result<std::string>& outcome) const;

    const UserManagerEnvironment environment_;
};

// "[\"a\", \"b\"]": a list of names as log text.
std::string namesText(const std::vector<std::string>& names);
// An optional "+" or "-", then digits, within the 64-bit signed range.
std::optional<std::int64_t> decimalUserId(std::string_view text);

// The outcome rules of the account scripts, from the helper's outcome and the exit status (any but
// 0: the script failed or could not be run, so output that would read as success is a failure).
// createUser's message: "" for a created account; a refused password also carries the script's
// note of a home folder that was there before the account and was kept when the account went.
std::string userCreationMessage(const Result<std::string>& outcome, std::optional<int> status);
// createUserTask's: none when the script ran.
std::optional<std::string> userCreationTaskMessage(const Result<std::string>& outcome,
                                                   std::optional<int> status);
// The type change's: none for a changed account type.
std::optional<std::string> userTypeChangeMessage(const Result<std::string>& outcome,
                                                 std::optional<int> status);
// The token change's: none for a changed token; a refusal of the tool is explained for the account.
std::optional<std::string> secureTokenChangeMessage(const Result<std::string>& outcome,
                                                    std::optional<int> status,
                                                    const std::string& targetUserName);
// The names of the "users" tool's output: split at blanks, trimmed, empty pieces dropped.
std::vector<std::string> loggedInUserNames(std::string_view output);

}  // namespace corvane
