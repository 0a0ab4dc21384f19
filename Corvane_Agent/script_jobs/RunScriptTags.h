#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Corvane_Agent/core/UtilityNeighbours.h"
#include "platform/notify/NotificationCenter.h"

// The in-band tag lines of a run-script job: lines holding "!#corvane" that change a setting of
// the agent or start one of its operations before the job's script runs. The lines come from the
// server's job text: a line is only searched for fixed words and its arguments are read as
// integers or fixed words, never run or used as a path.
namespace corvane {

// What marks a tag line.
inline constexpr std::string_view kTagMarker = "!#corvane";
// The preference that holds the scripts' time-out, which a tag line may set.
inline constexpr const char* kScriptTimeoutKey = "RuvuvuZuecutionTimeoutValue";

// The hidden service account's stored state.
class ServiceAccountStateStore {
  public:
    virtual ~ServiceAccountStateStore() = default;
    // Loads the stored state, sets its status (counting an attempt when `isattemptUpdate`),
    // stores it and then calls `completion`, on any thread.
    virtual void updateState(bool isattemptUpdate, const std::string& status,
                             std::function<void()> completion) = 0;
    // Stores a fresh state: no attempts, last attempt now, status "pending"; then calls
    // `completion` (which may be empty), on any thread.
    virtual void resetState(std::function<void()> completion) = 0;
    // The state as the user sees it: "Service Account with Secure Token", "Tap to create Service
    // Account", "Disabled", or another text of the account's own.
    virtual std::string serviceAccountStatusForDisplay() const = 0;
};

// What follows a change of the service account's state.
class ServiceAccountLifecycle {
  public:
    virtual ~ServiceAccountLifecycle() = default;
    virtual void handleEnableServiceAccount() = 0;
    virtual void handleDisableServiceAccount() = 0;
    // Shows the set-up prompt; `isForceOpen` shows it even while its timer waits (the user
    // clicked the status row).
    virtual void handleServiceAccountCreation(bool isForceOpen) = 0;
    // Whether the status tab's service-account row applies (an enrollment profile with an
    // installation date was found); may open or arm the first automatic prompt on the way. The
    // completion may run on any thread.
    virtual void shouldShowServiceAccountStatus(std::function<void(bool)> completion) = 0;
};

// The agent's operations that tags reach. The wiring fills in every member; a missing one makes
// its tag log "... is not available" and do nothing else. None may wait for the job-manager
// queue: tags run on it for stored jobs.
struct RunScriptTagActions {
    // JobService::getNextJobQueue; the completion runs when that fetch has been handled.
    std::function<void(std::function<void()> completion)> getNextJobQueue;
    // JobManager::handleClearDBAndMoveJobsToError.
    std::function<void()> handleClearDBAndMoveJobsToError;
    // EnrollmentService: invalidate and clear the check timer, then start it again with the
    // interval just stored. Called on the tag's thread; the timer fires on the enrollment's queue.
    std::function<void()> restartProfileTimer;
    std::function<void()> restartServerTimer;
    // HMACService.
    std::function<void(bool shouldStart)> hmacEnable;
    std::function<void()> hmacDisable;
    std::function<void()> hmacStart;
    std::function<void()> hmacStop;
    // The long poll and its timer; each call waits for its own queue.
    std::shared_ptr<LongPollSwitch> longPoll;
    // A new DeviceManager's sendDeviceInfo.
    std::function<void()> sendDeviceInfo;
    // A new USBBlockHandler's ejectAllUSBsAtLaunch.
    std::function<void()> ejectAllUSBsAtLaunch;
    // Utility::showUSBModeNotification: "Block" or "Allow".
    std::function<void(const std::string& type)> showUSBModeNotification;
    // BrewHandler::handleBrewAction; the completion gets the action's message.
    std::function<void(const std::string& action, const std::string& token,
                       const std::string& appName,
                       std::function<void(const std::string& message)> completion)>
        handleBrewAction;
    // UserHandler::changeUserTypeRunScriptCommandSeperateUser.
    std::function<void(const std::vector<std::string>& lines)>
        changeUserTypeRunScriptCommandSeperateUser;
    // The service account's password from the System keychain; "" when none is stored. The
    // password is never logged.
    std::function<void(std::function<void(const std::string& password)> completion)>
        readServiceAccountPassword;
    std::shared_ptr<ServiceAccountStateStore> serviceAccountService;
    std::shared_ptr<ServiceAccountLifecycle> serviceAccountManager;
    // LAPSService::changeRotationFrequency: "Minutes", "Hours", "Days" or "Months".
    std::function<void(const std::string& period)> changeRotationFrequency;
    NotificationCenter* notifications = &NotificationCenter::shared();
};

// Carries out the tag lines of one job, in order, on the caller's thread. Stateless apart from
// its actions, which are not changed after construction; any thread may use it, except the long
// poll's two queues, for which the PollingMechanism tag waits.
class RunScriptTagProcessor {
  public:
    explicit RunScriptTagProcessor(RunScriptTagActions actions) : actions_(std::move(actions)) {}

    // `remotePolling` is set by a PollingMechanism tag. The user-rights lines go to the account
    // change together, after the last tag.
    void processCorvaneTags(const std::vector<std::string>& tagLines,
                            std::optional<std::string>& remotePolling) const;

    void processPollingMechanismTag(const std::string& line,
                                    std::optional<std::string>& remotePolling) const;
    void processUSBModeTag(const std::string& line) const;
    void processJobExecutionTimeoutTag(const std::string& line) const;
    void processRuvuvuZuecutionTimeoutTag(const std::string& line) const;
    void processGetNextJobTag() const;
    void processEnableJITTag(const std::string& line) const;
    void processHMACTag(const std::string& line) const;
    void processBrewTag(const std::string& line) const;
    void processServiceAccountTag(const std::string& line) const;
    void processLAPSPasswordRotationFrequency(const std::string& line) const;
    void processClearStaticJobTable(const std::string& line) const;
    void processSetDefaultsTag(const std::string& tag) const;
    void setSingleDefault(const std::string& entry) const;

    // The integer between the first `tag` + " (" and the next ")": an optional sign and digits
    // only, within 64 bits; none otherwise.
    static std::optional<std::int64_t> parenthesisedInteger(std::string_view line,
                                                            std::string_view tag);
    // The integer after the entry's "=", or `defaultValue` when there is none or it is not one.
    static std::int64_t parseIntervalValue(std::string_view entry, std::int64_t defaultValue);

  private:
    const RunScriptTagActions actions_;
};

// A mirrored setting: stored in the preferences and, enciphered, in the settings plist.
void storeMirroredSetting(const std::string& key, const std::string& value);

}  // namespace corvane
