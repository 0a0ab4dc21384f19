#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Corvane_Agent/inventory/RemoteSessionEnder.h"
#include "Corvane_Agent/login_plugin/ProfileRecords.h"
#include "Corvane_Agent/server/PushNeighbours.h"
#include "Corvane_Agent/shell/ShellServices.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/ui/UserNotifications.h"
#include "platform/ui/WorkspaceEvents.h"

// What the application delegate uses of the subsystems around it (applications, inventory,
// password rotation, just-in-time access, the login plug-in, remote support) and of the shell's
// own event handlers. Each is a narrow interface; the wiring hands in the real services (AgentDeps)
// and tests hand in their own.
//
// Unless a comment says otherwise a call returns at once and may come from any thread.
namespace corvane::shell {

// Applications and the app store.
class AppManagement : public AppServiceAccess {
  public:
    virtual void createAppFileOldService() = 0;
    // AppService::refreshApps without completion; creates the app service on first use.
    virtual void refreshApps() = 0;
    virtual void isHomebrewInstalled(std::function<void(bool installed)> completion) = 0;
    virtual void changeBrewOwnerShip() = 0;
};

// Inventory, compliance, location, geofences, analytics and USB blocking; also what the push
// dispatch asks for reports.
class DeviceInventory : public LocationTracking,
                        public GeoFenceMonitoring,
                        public AnalyticsTasks,
                        public ComplianceChecks,
                        public DeviceInfoSender,
                        public DeviceReports {
  public:
    // Declared by two interfaces each; one implementation serves both.
    void sendDeviceInfo() override = 0;
    void checkCompliance() override = 0;
    virtual void createAnalyticsService() = 0;
    virtual void updateAnalyticstDateToGregorian(const std::string& key) = 0;
    // `stream`: "Uptime" or "LoginLogout".
    bool isAnalyticsTrackingEnabled(const std::string& stream) override = 0;
    virtual void addCurrentActiveAppInDB() = 0;
    // Closes the open application-usage rows.
    virtual void agentKillOrUptimeDisableHandling() = 0;
    // The application that came to the front: its name and identifier.
    virtual void appCameInForeground(const ui::WorkspaceEventInfo& info) = 0;
    void ejectAllUSBsAtLaunch() override = 0;
    virtual std::string getCurrentScreenResolution() = 0;
};

// Local administrator password rotation and its scheduler.
class PasswordRotation {
  public:
    virtual ~PasswordRotation() = default;
    virtual void createDailyScheduler() = 0;
    virtual void createLAPSService() = 0;
    // `userName` may be empty (no console user).
    virtual void loginSuccess(const std::string& userName) = 0;
    virtual void setUpForUnEnrolledState() = 0;
    // The scheduler fires the daily triggers missed while the machine slept.
    virtual void onSystemWakeUp() = 0;
};

class JustInTimeAccess {
  public:
    virtual ~JustInTimeAccess() = default;
    virtual void createJITService() = 0;
    virtual void cancelTimersOnSleep() = 0;
    virtual void cancelDisconnectionCountdown() = 0;
    // `eventName` says what woke the requests ("WakeUp").
    virtual void resumeJitRequestsInBackground(const std::string& eventName) = 0;
};

// A stored message from the administrator, as far as its notification's answer needs it.
struct MailboxMessage {
    std::string messageId;
    bool isRead = false;
    bool notifyOnRead = false;
};

// The mailbox's stored messages and the server's read receipts.
class MailboxMessages {
  public:
    virtual ~MailboxMessages() = default;
    // `completion` gets the stored messages with this ID (none found: empty), on any thread.
    virtual void fetchMailboxMessage(
        const std::string& messageId,
        std::function<void(std::vector<MailboxMessage> messages)> completion) = 0;
    virtual void markMessageAsRead(const std::string& messageId) = 0;
    virtual void sendMessageReadReceipt(const std::string& messageId) = 0;
};

// The OAuth sign-in waiting for the browser's redirect to the agent's URL scheme.
class AuthorizationFlow {
  public:
    virtual ~AuthorizationFlow() = default;
    // Completes the sign-in with the redirect; false when the flow does not take this URL.
    virtual bool resumeExternalUserAgentFlow(const std::string& url) = 0;
};

// The login plug-in's profile record.
using ProfileData = login::ProfileData;

// The login plug-in's host-name and conditional-access members, over the identity-provider
// helper.
class LoginPluginHostNameAndAccess {
  public:
    virtual ~LoginPluginHostNameAndAccess() = default;
    virtual bool updateHostNameUsingOSLoginProfile() = 0;
    // True when the host-name configuration is absent or has `enableHostname` set.
    virtual bool hostNameConfigAllowsRefresh() = 0;
    virtual void refreshIDPUserName(std::function<void()> completion) = 0;
    virtual void checkHostNameStatusAndUpdateToSever() = 0;

    virtual void saveTimerState() = 0;
    virtual void saveCACheckTimerState() = 0;
    virtual void invalidateConditionalAccessTimer() = 0;
};

// The login plug-in's profile store, conditional access and the identity-provider helper.
class LoginPlugin : public LoginPluginSectionCheck, public LoginPluginHostNameAndAccess {
  public:
    virtual void createGlimtData() = 0;
    // The cached profile, loaded first when `reload` or nothing is cached.
    virtual std::optional<ProfileData> getProfileData(bool reload) = 0;
    // Reads the profile file into the cache; none when it cannot be read.
    virtual std::optional<ProfileData> loadProfileData() = 0;
    // No text when the profile was written, else the write's error.
    virtual std::optional<std::string> saveProfileData(const ProfileData& profile) = 0;
    virtual void setGlimtCheckSum(const std::string& checksum) = 0;
    virtual void removeOSLoginConfig() = 0;
};

// Remote support; also what the long poll hands its requests to.
class RemoteSupport : public RemoteSupportHandler, public inventory::RemoteSessionEnder {
  public:
    virtual void createRemoteService() = 0;
    virtual void checkLogFileAndLaunchFlutter(bool toGetNextGenRemotePermission) = 0;
    virtual void handlePromptRequest() = 0;
    // Whether a remote-support socket or a peer of the local remote-support application is still
    // open.
    virtual bool hasOpenSocketOrPeer() const = 0;
};

// The job engine as the application delegate starts it: both persistent queues and the job
// fetch.
class JobQueues {
  public:
    virtual ~JobQueues() = default;
    virtual bool isJobManagerRunning() = 0;
    virtual void startJobManagerAndMoveAllInprogressToPending() = 0;
    virtual bool isJobAckManagerRunning() = 0;
    virtual void startJobAckManagerAndMoveAllInprogressToPending() = 0;
    // One fetch loop at a time; `completion` runs when the loop serving this call ended.
    virtual void getNextJobQueue(std::function<void()> completion) = 0;
};

// The delegate's system and session event handlers and the screen-unlock monitor.
class SessionEvents {
  public:
    virtual ~SessionEvents() = default;
    // Any notification of that name; only one posted by a live monitor counts.
    virtual void reachabilityChanged(const Notification& notification) = 0;
    virtual void screenWentToSleep() = 0;
    virtual void screenDidWakeup() = 0;
    virtual void activated(const ui::WorkspaceEventInfo& info) = 0;
    // `volumePath` none: the event carried no URL.
    virtual void volumeDidMount(const std::optional<std::string>& volumePath) = 0;
    // `flow`: the pending sign-in, null when none is pending. The URL comes from a local process
    // that the hand-off admitted (root or the console user); it is only ever handed to the flow.
    virtual void handleGetURLEvent(const std::optional<std::string>& url,
                                   AuthorizationFlow* flow) = 0;
    // The user answered a notification of the agent; `completion` runs once, at the end, on the
    // calling thread.
    virtual void didReceiveNotificationResponse(const ui::NotificationResponse& response,
                                                std::function<void()> completion) = 0;
    // A push payload, handed to the push service's dispatch.
    virtual void didReceiveRemoteNotification(const nlohmann::json& payload) = 0;
    virtual void startUserLoginMonitoring() = 0;
    // The debug menu and the launch arguments; only called when the debug switch is on.
    virtual void setupDebugMode() = 0;
};

}  // namespace corvane::shell
