#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "Corvane_Agent/core/CoreDataHelper.h"
#include "Corvane_Agent/core/CustomerDetailsSources.h"
#include "Corvane_Agent/core/UtilityNeighbours.h"
#include "Corvane_Agent/enrollment/EnrollmentServiceNeighbours.h"
#include "platform/base/Result.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchTimer.h"
#include "platform/http/HttpSession.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/profiles/ProfileStore.h"
#include "platform/url/Url.h"
#include "shared/HelperProxy.h"

// The agent's enrollment state and its two periodic checks: that the enrollment profile is still
// installed, and that the server still counts the machine as enrolled. A confirming check starts
// the enrolled services; a check that finds the machine unenrolled runs the local clean-up once.
// Also enrolls from the managed configuration and asks the server to deregister the machine.
//
// Thread-safety: `isEnrolled`, the once-guard, the profile flag and the device-token flag are
// atomics; the names and the enrollment type are guarded by `mutex_`, the timers by
// `timerMutex_`. The timers fire on the service's own serial queue, never the main queue, so a
// held display stops no check; they may be started, restarted and stopped from any thread. Check
// decisions, the enrolled services' start and the clean-up on the check paths run on that queue;
// completions of enrolledStatus() run there too, and a caller that updates a window hops to the
// main queue itself; the two early failures of enrolledStatus() (identifiers missing, address
// unusable) run on the caller's thread. The destructor only cancels the timers, which any thread
// may do. Lock order: `timerMutex_` is never held while `mutex_` is taken. Nothing of the state
// survives a restart: it starts at "unknown" (2).
namespace corvane {

class UserDefaults;

class EnrollmentService : public std::enable_shared_from_this<EnrollmentService>,
                          public EnrollmentTypeHolder,
                          public EnrollmentTypeSource {
  public:
    // The state values of isEnrolled().
    static constexpr int kNotEnrolled = 0;
    static constexpr int kEnrolled = 1;
    static constexpr int kUnknown = 2;
    static constexpr int kCheckRunning = 3;

    // Enrolled true, not enrolled false, unknown none.
    using StatusCompletion = std::function<void(std::optional<bool>)>;

    // A missing collaborator of the clean-up skips its step; the rest have working defaults.
    struct Collaborators {
        Clock* clock = &Clock::system();
        // Where the timers fire and the checks are decided; none: a serial queue of its own.
        std::shared_ptr<DispatchQueue> queue;
        NotificationCenter* notifications = &NotificationCenter::shared();
        // The status request's transport; none: http::Session::shared().
        std::shared_ptr<http::Session> session;
        // The machine's profiles, from which unenrollment removes the enrollment profile; none:
        // the record under the root folder.
        std::shared_ptr<profiles::ProfileStore> profiles;
        // Blocking profile check, run on a global queue; none: isEnrollmentProfileInstalled()
        // over `profiles`.
        std::function<bool()> profileInstalled;
        // The vendor ID of managed-configuration enrollment; none: DmiSerialNumber().
        std::shared_ptr<const SerialNumberSource> serialNumber;
        // The deregistration request; none: MDMService::shared().post.
        DeviceServicePost post;
        // The helper tool for the keychain item, the "Files" folder and the branding; none:
        // HelperRemote::shared().
        HelperProxySource* helper = nullptr;
        // The tables emptied at unenrollment; required.
        CoreDataHelper* database = nullptr;
        std::shared_ptr<EnrolledServices> services;
        std::shared_ptr<CustomPropertyRunner> customProperties;
        std::shared_ptr<JITSessions> jit;
        std::shared_ptr<MailboxCleaner> mailbox;
        std::shared_ptr<LoginPluginCleanup> loginPlugin;
        std::shared_ptr<ServiceAccountCleanup> serviceAccount;
        std::shared_ptr<RecoveryKeyRevealFlag> recoveryKeyReveal;
        std::shared_ptr<PasswordRotationCleanup> passwordRotation;
    };

    // Builds the service in state 2 and starts both timers.
    static std::shared_ptr<EnrollmentService> create(Collaborators collaborators);

    // The instance the wiring set with setShared(); used before that, it stops the process.
    static EnrollmentService& shared();
    static void setShared(std::shared_ptr<EnrollmentService> service);
    // Drops the shared instance when it is `service` (its owner is going away).
    static void releaseShared(const EnrollmentService* service);

    ~EnrollmentService() override;
    EnrollmentService(const EnrollmentService&) = delete;
    EnrollmentService& operator=(const EnrollmentService&) = delete;

    // The state value: 0 not enrolled, 1 enrolled, 2 unknown, 3 a check of the shell or the
    // status tab is under way. Only they write it.
    int isEnrolled() const { return isEnrolled_.load(); }
    void setIsEnrolled(int value) { isEnrolled_.store(value); }
    // Sets the state to 3 unless it already is, in one step: true when this call took it, so
    // requests of the shell and the status tab at the same moment start one check.
    bool beginStatusCheck() {
        int state = isEnrolled_.load();
        while (state != kCheckRunning) {
            if (isEnrolled_.compare_exchange_weak(state, kCheckRunning)) {
                return true;
            }
        }
        return false;
    }
    bool isMDMProfileFlag() const { return isMDMProfileFlag_.load(); }
    bool isAlreadyUnenrolled() const { return isAlreadyUnenrolled_.load(); }
    bool isDeviceTokenSendToServer() const { return isDeviceTokenSendToServer_.load(); }
    void setIsDeviceTokenSendToServer(bool sent) { isDeviceTokenSendToServer_.store(sent); }

    std::string groupNameString() const;
    void setGroupNameString(std::string name);
    std::string deviceNameString() const;
    void setDeviceNameString(std::string name);

    // 0 after enrollment from the managed configuration; none otherwise. Not persisted.
    std::optional<int> enrollmentType() const override;
    void setEnrollmentType(std::optional<int> type) override;

    // A start while the timer exists only logs. The first tick comes one interval
    // ("PROFILE_CHECK_INTERVAL" / "SERVER_CHECK_INTERVAL", else 30 / 300 s) later.
    void startProfileTimer();
    void startServerTimer();
    // Drops the running timer and starts it again with the interval stored now.
    void restartProfileTimer();
    void restartServerTimer();
    void stopTimers();

    // The queue the timers fire on and the checks are decided on.
    DispatchQueue& queue() const { return *queue_; }

    // One tick of the profile timer: asks the server once when a profile seen before has gone.
    void handleProfileTrigger();
    // Runs the profile check on a global queue; `completion` gets "found" on the service's queue.
    void checkMDMProfile(std::function<void(bool found)> completion);

    // The server status check (GET server path + "/isenrolled?id=" ..., each value encoded on
    // its own). Completes true and starts the enrolled services when a 2xx JSON object says
    // "Result": true (the Boolean) and the profile is installed; any other 2xx object, or the
    // profile missing, cleans up and completes false. A failed request, a non-2xx reply or a body
    // that is no JSON object completes with no value while the profile is installed, else cleans
    // up and completes false. Missing identifiers or an unusable address clean up and complete
    // false on the caller's thread. `completion` may be empty.
    void enrolledStatus(bool saveDeviceId, StatusCompletion completion = nullptr);
    // GET of the status address; the completion gets the reply's JSON object or an error, once,
    // on the transport's thread.
    void checkEnrollmentAPI(const Url& url, std::function<void(Result<nlohmann::json>)> completion);
    void handleSuccessResult(const nlohmann::json& dict, bool saveDeviceId,
                             StatusCompletion completion);
    void handleFailureResult(const Error& error, StatusCompletion completion);
    // HMAC, the polling choice, the custom-property runner, the job queues that are not running,
    // re-arms the clean-up and posts "REFRESH_ServiceAccountStatus". On the service's queue.
    void startEnrollmentServices(const nlohmann::json& dict);

    // The local clean-up, once until a confirming check re-arms it. Runs its steps on the calling
    // thread, the long poll's stop first, and stops both job queues two seconds later on a global
    // queue.
    void doAfterUnenrollment(const std::string& reason);
    // Asks the server to deregister the machine; on its confirmation the device and group names
    // are cleared on the service's queue.
    void unernrollDeviceFromServer();
    void clearDeviceAndGroupName();

    // Enrolls from the managed "VORNConfig" when its "EnrollmentMode" is the text "0", once.
    void enrollFromManagedConfiguration();
    // Stores "custemerID", "ServerPath", "vendorID" (the serial number) and "deviceId"
    // enciphered in the preferences and the settings plist, and clears the device-token flag.
    void saveDataForUserEnrollment(const std::string& serverPath, const std::string& customerID,
                                   int enrollmentType, const std::string& deviceID);

    // Stores one identity setting: enciphered with the stored-data cipher as Base64 text in the
    // preferences and mirrored into the settings plist; failures are logged per key. Any thread.
    static void storeEncryptedSetting(const std::string& key, const std::string& value);

  private:
    explicit EnrollmentService(Collaborators collaborators);

    std::shared_ptr<DispatchTimer> startTimer(bool profile);
    // With timerMutex_ held.
    void startTimerLocked(std::shared_ptr<DispatchTimer>& timer, bool profile);
    void stopTimerLocked(std::shared_ptr<DispatchTimer>& timer);
    // Hands the caller's completion to the main queue.
    void answer(const StatusCompletion& completion, std::optional<bool> enrolled) const;
    void serverTick();
    void finishEarly(const std::string& reason, const StatusCompletion& completion);
    void delayedStops();
    // doAfterUnenrollment's steps, in its order.
    void stopLongPoll();
    void forgetManagedConfigurationChecksums(UserDefaults& defaults);
    void endJustInTimeAccess();
    void removeEnrollmentData(UserDefaults& defaults);
    void unblockUSBAndHideRecoveryKey(UserDefaults& defaults);
    void removeBrandingAndAccounts();

    Collaborators c_;
    const std::shared_ptr<DispatchQueue> queue_;

    std::atomic<int> isEnrolled_{kUnknown};
    std::atomic<bool> isMDMProfileFlag_{false};
    std::atomic<bool> isAlreadyUnenrolled_{false};
    std::atomic<bool> isDeviceTokenSendToServer_{false};

    mutable std::mutex mutex_;
    std::string groupNameString_;        // guarded by mutex_
    std::string deviceNameString_;       // guarded by mutex_
    std::optional<int> enrollmentType_;  // guarded by mutex_

    std::mutex timerMutex_;
    std::shared_ptr<DispatchTimer> profileTimer_;  // guarded by timerMutex_
    std::shared_ptr<DispatchTimer> serverTimer_;   // guarded by timerMutex_
};

}  // namespace corvane
