#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Corvane_Agent/accounts/ServiceAccountKeychain.h"
#include "Corvane_Agent/accounts/ServiceAccountState.h"
#include "Corvane_Agent/script_jobs/RunScriptTags.h"
#include "platform/directory/DirectoryTypes.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchTimer.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/profiles/ProfileStore.h"
#include "shared/HelperProxy.h"

// The one keeper of the hidden service account: its state record and password, both enciphered
// with the stored-data cipher in the System keychain; a cache of the last state; the status-row
// text and server word derived from it; the set-up prompt timer; the monitor that demotes the
// state when the account disappears; the enrollment profile's installation date, read from the
// machine's profile store; and the administrators holding a secure token, read through the
// helper tool.
//
// Crash: the cache is memory only; what survives is what the keychain layer wrote, and it replaces
// an item atomically, so a killed process leaves the old record or the new one. The password is
// never logged.
//
// Thread-safety: every member may be called from any thread. Every store of the state (save,
// update, reset) runs as one step of a serial chain: a step starts when the one before it has
// reported back, in call order, so no update loses another. mutex_ guards the cache, both texts,
// lastStatus and the two timers; checkMutex_ makes existence checks take turns. Completions run on
// the thread on which the keychain or the helper reports back (the caller's own when the helper
// cannot be reached, and for the profile listing, which is read on the caller's thread); the
// prompt timer and the monitor's ticks run on the service's serial queue, never on the main queue,
// which a stopped display holds (the prompt itself opens on the main queue).
namespace corvane {

inline constexpr const char* kRefreshServiceAccountStatus = "REFRESH_ServiceAccountStatus";
// The hidden service account's short name.
inline constexpr const char* kServiceAccountUserName = "_corvaneserviceaccount";

// What the service works with. ServiceAccountService::agentEnvironment() gives the agent's.
struct ServiceAccountEnvironment {
    std::shared_ptr<ServiceAccountKeychain> keychain;
    HelperProxySource* helper = nullptr;
    Clock* clock = nullptr;
    // A serial queue of the service's own: the prompt timer and the monitor's ticks run there.
    std::shared_ptr<DispatchQueue> queue;
    NotificationCenter* notifications = nullptr;
    // Whether the local account exists, or the directory's error when it could not be asked.
    std::function<directory::DirectoryResult<bool>(const std::string& shortName)> accountPresence;
    // Shows the set-up prompt; the argument says whether the user clicked the status row.
    std::function<void(bool isFromClickStatusRow)> showServiceAccountPrompt;
    // Utility::isExecutableCommand in the agent.
    std::function<bool(std::string_view command)> isExecutableCommand;
    // The zone the installation date is shown in; "" is the environment's.
    std::string timeZoneId;
    // The machine's profiles; none: the record under the root folder.
    std::shared_ptr<const profiles::ProfileStore> profiles;
};

class ServiceAccountService : public ServiceAccountStateStore,
                              public std::enable_shared_from_this<ServiceAccountService> {
  public:
    using ServiceAccountState = corvane::ServiceAccountState;
    using StateCompletion = std::function<void(std::optional<ServiceAccountState>)>;
    using TextCompletion = std::function<void(const std::string&)>;
    using PasswordCompletion = std::function<void(std::optional<std::string>)>;
    // Each record has exactly the keys "UserName", "AccountType", "FullName", "UID" and
    // "SecureTokenStatus".
    using AdministratorRecords = std::vector<std::map<std::string, std::string>>;
    using AdministratorsCompletion = std::function<void(Result<AdministratorRecords>)>;

    // Makes the service and runs its initialiser: the stored state is loaded (when there is one it
    // is cached, "REFRESH_ServiceAccountStatus" is posted and the monitor starts) while both texts
    // are read from the keychain.
    static std::shared_ptr<ServiceAccountService> make(ServiceAccountEnvironment environment);
    // What the installed source gives (the wiring installs its slot); used before that, it
    // stops the process.
    static std::shared_ptr<ServiceAccountService> shared();
    static void setSharedSource(std::function<std::shared_ptr<ServiceAccountService>()> source);
    // The system clock, a serial queue and the notification center, the shared helper, the default
    // UserManager and Utility::isExecutableCommand; the prompt is only logged.
    static ServiceAccountEnvironment agentEnvironment();

    explicit ServiceAccountService(ServiceAccountEnvironment environment);
    // Stops both timers.
    ~ServiceAccountService() override;
    ServiceAccountService(const ServiceAccountService&) = delete;
    ServiceAccountService& operator=(const ServiceAccountService&) = delete;

    const std::string serviceAccountUserName = kServiceAccountUserName;
    const std::string serviceAccountUserNameForCreation = "corvaneserviceaccount";

    // The cache; the status tab may write it after its own read (the texts stay as they are).
    std::optional<ServiceAccountState> currentState() const;
    void setCurrentState(std::optional<ServiceAccountState> state);
    std::string serviceAccountStatusForDisplay() const override;
    std::string serviceAccountStatusForDeviceInfo() const;
    // Whether the account existed at the last monitor check; none before the first.
    std::optional<bool> lastStatus() const;

    // State and secrets.
    // Reads the keychain every time; never touches the cache.
    void loadState(StateCompletion completion);
    void decryptState(const std::string& base64String, StateCompletion completion) const;
    // On success the cache and both texts follow and "REFRESH_ServiceAccountStatus" is posted.
    void saveState(ServiceAccountState state, std::function<void()> completion);
    // Starts from the stored record (a new one without), counts an attempt when asked, sets the
    // status and lastAttempt (now) and stores it.
    void updateState(bool isattemptUpdate, ServiceAccountStatus status,
                     std::function<void()> completion);
    // The status as its stored text; another text is logged and nothing is stored.
    void updateState(bool isattemptUpdate, const std::string& status,
                     std::function<void()> completion) override;
    void resetState(std::function<void()> completion) override;
    // Removing the state empties the cache and resets both texts at once; nothing is posted.
    void removePasswordOrStateFromKeychain(bool isPasswordRemove, bool isStateRemove);
    void getServiceAcountStateForDisplay(TextCompletion completion);
    void getServiceAcountStateForSendToServer(TextCompletion completion);
    void saveServiceAccountPassword(const std::string& password);
    // None for a missing, unreadable or empty password.
    void getServiceAccountPassword(PasswordCompletion completion);
    // The stored text, "" on failure.
    std::string encryptServiceAccountPassword(const std::string& password) const;
    // The password, "" on failure.
    std::string decryptServiceAccountPassword(const std::string& stored) const;
    // (true, password) only for status successwithsecuretoken with a stored password; the
    // password item is read only then.
    void getServiceAccountPasswordIfReady(
        std::function<void(bool ready, std::optional<std::string> password)> completion);

    // Prompt timer and account monitor.
    // On the service's queue: replaces the prompt timer with one that fires once after the delay.
    void scheduleTimer(double timeUntilNextPrompt);
    void invalidatePromptTimer();
    // Checks at once on the calling thread, then every 60 seconds on the service's queue.
    void startServiceAccountMonitor();
    // Acts on the first answer and on every change; a directory that cannot be asked changes
    // nothing.
    void checkUserStatus();
    void handleStateIfServiceAccountDeleted();
    void updateStateAfterServiceAccountDeleted(ServiceAccountStatus status);

    // System queries.
    // The profile store's "show -all" listing (the agent reads the root-owned record itself),
    // handed on unchanged; the store's error when the record cannot be read or is refused.
    void fetchMDMEnrollmentDate(
        std::function<void(std::optional<std::string> output, std::optional<Error> error)>
            completion);
    // The "Corvane Enrollment" profile's installation date in `output`: (installed at most 48
    // hours ago or in the future, the date in the long date and time styles); (false, none) when
    // there is none that parses.
    std::pair<bool, std::optional<std::string>> getCorvaneEnrollmentInstallationDate(
        std::string_view output) const;
    // The administrators, from "UserDetails.sh" run as root (Linux has no secure token to ask for).
    void getUserData(AdministratorsCompletion completionHandler);
    static void parseUserDetails(std::string_view output,
                                 const AdministratorsCompletion& completionHandler);

  private:
    struct StoreChain;

    // The initialiser's reads.
    void start();
    // Reads the item; a failed read is logged and handed on as none. The service is held until
    // the read reports back.
    void readItem(const char* name, std::function<void(std::optional<std::string>)> then);
    void storeState(const ServiceAccountState& state, std::function<void()> completion);
    // A successful store (the state) or a removal (none): the cache and both texts follow, and
    // the change is counted.
    void recordChange(std::optional<ServiceAccountState> state);
    // A read that started before a store or removal reported back must not overwrite what that
    // change set: the reads take changes() when they start and write through ifUnchangedSince(),
    // which runs `write` under mutex_ only when no change came in between.
    std::uint64_t changes() const;
    void ifUnchangedSince(std::uint64_t since, const std::function<void()>& write);
    void answerFromState(bool forDisplay, TextCompletion completion);

    const ServiceAccountEnvironment environment_;
    const std::shared_ptr<StoreChain> chain_;

    mutable std::mutex mutex_;
    std::optional<ServiceAccountState> currentState_;  // guarded by mutex_
    std::string statusForDisplay_;                     // guarded by mutex_
    std::string statusForDeviceInfo_;                  // guarded by mutex_
    std::uint64_t changes_ = 0;                        // guarded by mutex_: counts recordChange()
    std::optional<bool> lastStatus_;                   // guarded by mutex_
    std::shared_ptr<DispatchTimer> promptTimer_;       // guarded by mutex_
    std::shared_ptr<DispatchTimer> monitorTimer_;      // guarded by mutex_
    std::mutex checkMutex_;                            // held through one existence check
};

}  // namespace corvane
