#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Corvane_Agent/core/EncryptedSettingKey.h"
#include "Corvane_Agent/core/ManagedAccountSource.h"
#include "Corvane_Agent/jobs/JobModels.h"
#include "Corvane_Agent/jobs/LAPSUser.h"
#include "Corvane_Agent/password_rotation/DailyScheduler.h"
#include "Corvane_Agent/password_rotation/LAPSAccountOperations.h"
#include "Corvane_Agent/password_rotation/LAPSConfig.h"
#include "Corvane_Agent/password_rotation/LAPSHelper.h"
#include "Corvane_Agent/password_rotation/LAPSPolicyStore.h"
#include "Corvane_Agent/password_rotation/RotationQueue.h"
#include "platform/base/Result.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/notify/NotificationCenter.h"

// The password-rotation service: the managed list, the rotation trigger, the acknowledgement
// texts of a password job, the password change of one managed account, the report to the server,
// the rotations (on the trigger, after a login, on the server's request, when the network returns)
// and the release of accounts.
//
// Rotations run one at a time (rotationQueue_): a rotation waiting for its turn reads the accounts
// from the store when it starts, so every account is changed from the password it really has and
// every row ends with the password its account last received. The service observes
// "reachabilityChanged" at most once, and "LAPSScheduler_Trigger" once from the moment a policy is
// in force (at start or later) until the Mac leaves management.
//
// A password change survives a killed process: the new password is stored as the account's
// pending password before the account is changed, and the next change of that account first
// asks the directory which of the two the account has. The start and every report first make
// each pending password that its account has the stored one, so the server never receives a
// password the account does not have.
//
// Thread-safety: any member from any thread. One mutex (mutex_) guards the acknowledgement texts,
// the trigger and every field of the managed list's records (the list itself is guarded inside
// LAPSConfig); it is never held while calling out. Completions run on the threads of the store, of
// the account operations' replies and of the environment's queue.
namespace corvane::laps {

struct LAPSEnvironment {
    using PostCompletion = std::function<void(Result<std::string>)>;

    std::shared_ptr<LAPSHelper> store;
    std::shared_ptr<LAPSAccountOperations> accounts;
    const Clock* clock = nullptr;
    // Runs the service's own continuations, in order; the agent gives it a serial queue of its own
    // (the rotation's, where its triggers also fire), never the main queue.
    DispatchQueue* queue = nullptr;
    // A device-service request (MDMService::post in the agent).
    std::function<void(const std::string& endpoint, const std::string& body,
                       const std::string& sourceFunction, PostCompletion completion)>
        post;
    // The identity settings; "" is no value.
    std::function<std::string(EncryptedSettingKey)> settings;
    // A new password of the length and complexity, none when it cannot be made.
    std::function<std::optional<std::string>(std::int64_t, JLAPSModel::PasswordComplexityModel)>
        generatePassword;
    // The zone of the report's dates ("" the environment's).
    std::string timeZoneId;

    // The stored policy.
    std::shared_ptr<LAPSPolicyStore> policy;
    // Where the rotation trigger is registered; it posts on `notifications`.
    DailyScheduler* scheduler = nullptr;
    NotificationCenter* notifications = nullptr;
    // Whether the network can be reached now; no monitor counts as offline.
    std::function<bool()> isOnline;
    // The user logged in at the console, "" when there is none.
    std::function<std::string()> consoleUser;
    // The last-login text of the console user, none when it cannot be read.
    std::function<std::optional<std::string>(const std::string& username)> lastLoginDate;
};

class LAPSService : public ManagedAccountSource, public std::enable_shared_from_this<LAPSService> {
  public:
    using Completion = std::function<void(bool, const std::string&)>;
    using FrequencyPeriod = JLAPSModel::FrequencyPeriodModel;

    static constexpr const char* kSchedulerName = "LAPSScheduler";
    static constexpr const char* kTriggerEvent = "LAPSScheduler_Trigger";
    static constexpr const char* kRotationMissedKey = "LAPSRotationMissed";
    static constexpr const char* kLastLoginDateKey = "lastLoginDate";

    static constexpr const char* kPasswordHint = "Password changed by Corvane";
    static constexpr const char* kGenerationFailed = "Failed to generate new password";

    explicit LAPSService(LAPSEnvironment environment);
    // Stops observing; completions still under way must not outlive the service.
    ~LAPSService() override;
    LAPSService(const LAPSService&) = delete;
    LAPSService& operator=(const LAPSService&) = delete;

    // Applies the pending passwords (applyPendingPasswords), then the start-up steps that depend
    // on the stored policy: with an enabled one, observes the trigger and configures the schedule
    // (configureSchedular, keeping a registered trigger).
    void start();
    // Each pending password that its account has now becomes the stored one, in the store and in
    // the managed list; then `next` runs, also when the store or the directory cannot be asked
    // (logged). A pending password the account does not have stays pending, as a change under way
    // may still give it: the account's next change settles it.
    void applyPendingPasswords(std::function<void()> next);

    std::vector<std::string> managedUserNames() const override;

    std::string message() const;
    void setMessage(const std::string& message);
    std::vector<std::string> deletedUserNames() const;
    std::vector<std::string> userNames() const;
    std::vector<std::string> userNamePWDFailed() const;
    void resetAckMessage();

    LAPSConfig& config() { return config_; }
    const LAPSEnvironment& environment() const { return environment_; }
    // The record's fields as one consistent copy.
    LAPSUser snapshot(const LAPSUser& user) const;

    // A new password of the policy's length and complexity for the account.
    void rotatePassword(const std::shared_ptr<LAPSUser>& user, std::int64_t passwordLength,
                        JLAPSModel::PasswordComplexityModel passwordComplexity,
                        Completion completion);
    // The script with the stored password, the service account when that fails or there is none.
    // The new password is the account's pending one in the store before the account is changed
    // (the caller's write of the record promotes it); (false, "Update failed") and no change when
    // it cannot be kept.
    void changePassword(const std::shared_ptr<LAPSUser>& user, const std::string& newPassword,
                        const std::string& passwordHint, bool fromRotate, Completion completion);
    void changePasswordUsingServiceAc(const std::shared_ptr<LAPSUser>& user,
                                      const std::string& newPassword, bool fromRotate,
                                      Completion completion);

    // Posts the report; (true, the reply) once the server answered 2xx.
    void updateServerAboutChanges(LAPSStatusModel status, const std::string& lapsData,
                                  Completion completion);

    // The period in minutes: `minutes` as given, `hours` × 60, `days` and `months` × 1440; none
    // when it does not fit 64 bits.
    static std::optional<std::int64_t> periodMinutes(std::int64_t rotationFrequency,
                                                     FrequencyPeriod period);

    // The schedule.
    void schedule(FrequencyPeriod rotateAfter, bool replace);
    std::shared_ptr<DailyScheduler::Scheduler> getLapsScheduler(std::int64_t minutes);
    void unschedule();
    void changeRotationFrequency(FrequencyPeriod to);

    // The rotations.
    void customTriggerHandle();
    void rotatePasswordBasedOnNetworkStatus(const std::vector<std::shared_ptr<LAPSUser>>& users);
    void reachabilityChangedProcessInLapsService(const Notification& note);
    // Waits for the rotations before it; `completion` may be empty.
    void rotatePasswords(const std::vector<std::shared_ptr<LAPSUser>>& users,
                         Completion completion);
    void updateUserRecordOnDB(const std::vector<std::shared_ptr<LAPSUser>>& users,
                              bool updateToServer, Completion completion);

    // Start-up, login and request.
    void configureSchedular(const JLAPSModel& model, bool replace);
    void onLaunch();
    void loginSuccess(const std::string& username);
    void rotatePasswordWithUserId(const std::vector<std::string>& userIds, Completion completion);
    void rotatePasswordForUsers(const std::vector<std::string>& userIds, Completion completion);
    void checkUserExistsInLocalUsers(const std::vector<std::string>& userIds,
                                     std::function<void(const std::string&)> completion);

    // The account set-up of a policy. Runs one at a time with the rotations; a directory that
    // cannot be listed stops it before any change with (false, "Local accounts could not be read:
    // " + the error). Completes with the closing server report's result.
    void configure(const JLAPSModel& model, Completion completion);
    // The same set-up with the stored accounts and passwords as the policy's users, read when its
    // turn comes, so that no rotation queued before it is undone; a store that cannot be read
    // completes (false, its error) and changes nothing.
    void configureStoredAccounts(const JLAPSModel& model, Completion completion);
    virtual void reconfigure(const JLAPSModel& model, Completion completion);
    virtual void newUsers(const std::vector<JLAPSModel::User>& users,
                          bool createAccountIfNotPresent, Completion completion);
    void handleExistingLocalUser(const LocalAccount& localUser, const JLAPSModel::User& user,
                                 std::function<void(bool)> completion);
    // `done` runs once the account was created, refused or left alone.
    virtual void handleMissingLocalUser(const JLAPSModel::User& user, std::int64_t uid,
                                        bool createAccountIfNotPresent, std::function<void()> done);
    // Creates the administrator unless the name exists already (hidden accounts included);
    // after a failure only an account that the attempt brought into being is deleted. A stored
    // account's new password is its pending one before the creation; (false, "Update failed")
    // and no creation when it cannot be kept.
    void createUser(const LocalAccount& user, const std::string& password, bool isAlreadyLapsUser,
                    Completion completion);
    // Sets the policy password on an existing account; (true, the password it has now) or
    // (false, "") when it could not be set (the name then joins userNames).
    void processUserPasswordChange(const JLAPSModel::User& user, const LocalAccount& localUserData,
                                   bool isAlreadyLAPSUser, Completion completion);
    // Stores an account taken over; an account whose password could not be set
    // (`passwordSet` false) is neither stored nor reported.
    void updatingLocalUserAccounts(const LocalAccount& localUserData, const std::string& password,
                                   bool passwordSet, bool isAlreadyLAPSUser,
                                   std::function<void(bool)> completion);

    // Release of accounts and the acknowledgement texts.
    void deleteUsers(const std::vector<std::shared_ptr<LAPSUser>>& lapsUsers,
                     Completion completion);
    void unconfigure(Completion completion);
    // Without a completion the outcome is logged.
    void setUpForUnEnrolledState(Completion completion = nullptr);
    void checkAllLapsUsersExist(Completion completion);
    static std::string passwordMismatchMessage(const std::vector<std::string>& names,
                                               bool accountWording);
    static std::pair<bool, std::string> passcodePolicyFailureMessage(
        const std::string& jobMessage, const std::vector<std::string>& passwordNotSet,
        const std::vector<std::string>& creationFailed, const std::string& defaultText,
        bool accountWording, bool defaultSuccess);

  private:
    // Idempotent; the tokens are guarded by mutex_, the notification center called without it.
    void observeTrigger();
    void stopObservingTrigger();
    void observeReachability();
    void stopObservingReachability();
    // The rotation itself, once its turn has come.
    void rotateInTurn(const std::vector<std::shared_ptr<LAPSUser>>& users, Completion completion);
    // The set-up itself, once its turn has come.
    void configureInTurn(const JLAPSModel& model, Completion completion);
    // createUser's creation and record write, once the name is free and the password kept.
    void createStoredOrNewUser(const LocalAccount& user, const std::string& password,
                               bool isAlreadyLapsUser, Completion completion,
                               std::function<void(const std::string&)> fail);

    // Makes the account's pending password its stored one when the account has it, drops it
    // otherwise, then runs `next`; completes (false, "Update failed") when the store fails.
    void settlePendingPassword(const std::shared_ptr<LAPSUser>& user, Completion completion,
                               std::function<void()> next);
    void changeSettledPassword(const std::shared_ptr<LAPSUser>& user,
                               const std::string& newPassword, const std::string& passwordHint,
                               bool fromRotate, Completion completion);
    void applyChange(LAPSUser& user, const std::string& newPassword);

    const LAPSEnvironment environment_;
    mutable std::mutex mutex_;
    std::string message_;                                       // guarded by mutex_
    std::vector<std::string> deletedUserNames_;                 // guarded by mutex_
    std::vector<std::string> userNames_;                        // guarded by mutex_
    std::vector<std::string> userNamePWDFailed_;                // guarded by mutex_
    std::shared_ptr<DailyScheduler::Scheduler> lapsScheduler_;  // guarded by mutex_
    LAPSConfig config_;                                         // its list guarded by mutex_
    ObserverToken triggerToken_ = 0;                            // guarded by mutex_
    ObserverToken reachabilityToken_ = 0;                       // guarded by mutex_
    // Makes onLaunch's read and write of "lastLoginDate" one step.
    std::mutex lastLoginMutex_;
    RotationQueue rotationQueue_;
};

}  // namespace corvane::laps
