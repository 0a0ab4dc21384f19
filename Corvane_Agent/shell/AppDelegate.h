#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Corvane_Agent/shell/AppDelegateNeighbours.h"
#include "Corvane_Agent/shell/RunLoopTimer.h"
#include "Corvane_Agent/shell/ShellServices.h"
#include "Corvane_Agent/ui/StatusTabNeighbours.h"
#include "platform/base/Result.h"
#include "platform/defaults/PlistValue.h"

// The hub of the agent's shell: brings the shared services up in their fixed order at launch,
// keeps the enrollment state's check and switches between the enrolled and the unenrolled set-up
// with their timers, sends the push token, and decides on quit requests. Everything it uses comes
// from the wiring (AppDelegateNeighbours).
//
// Thread-safety: applicationDidFinishLaunching and the quit decisions run on the main loop; the
// timers' callbacks and the enrolled set-up's arming of the device-information and location timers
// on the start timers' serial queue, whatever the main loop does. refreshEnrollStatus, the set-ups,
// the status switch and the push-token calls may come from any thread: `timerMutex_` guards the
// three timer slots (never held while a timer is invalidated or a service is called), the check in
// flight is the enrollment service's state
// 3. Nothing of the state survives a restart.
namespace corvane {

class Reachability;
class UserDefaults;

class AppDelegate : public LocationTimerControl,
                    public EnrollmentSetUps,
                    public std::enable_shared_from_this<AppDelegate> {
  public:
    enum class TerminateReply { terminateCancel, terminateNow };

    // `onTerminate` runs after applicationWillTerminate (the agent stops its main loop there).
    static std::shared_ptr<AppDelegate> make(AppDelegateNeighbours& deps,
                                             std::function<void()> onTerminate = nullptr);
    ~AppDelegate() override;
    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    // The start-up sequence, on the main loop, once.
    void applicationDidFinishLaunching();

    // Asks the server for the enrollment state unless a check of the shell runs, then switches
    // the set-up. Any thread.
    void refreshEnrollStatus();
    // The status switch: 0 unenrolled set-up, 1 enrolled set-up, 2 neither (the enrollment
    // window's profile watch ends).
    void handleEnrollStatus(int status);
    void setUpForEnrolledState() override;
    void setUpForUnEnrolledState() override;
    // Status 2's end of the enrollment window's profile watch.
    void endAutoRefreshTimer() override;
    // Looks for the enrollment profile on a global queue and asks for a status check when the
    // profile and the state disagree.
    void checkForEnrolProfile();
    // The enrollment window's 5-second profile watch (checkForEnrolProfile), until the enrolled
    // set-up or status 2 ends it.
    void startAutoRefreshTimer();

    void sendDeviceTokenToServer();
    void sendDeviceInfoToServer();
    void startLocationTimer(double seconds) override;
    void stopLocationTimer() override;
    void applyJITSettings(const PlistDictionary& settings);

    void didRegisterForRemoteNotificationsWithDeviceToken(const std::vector<unsigned char>& token);
    void didFailToRegisterForRemoteNotificationsWithError(const Error& error);

    // The agent was started again while running: a main window (a new one only when none titled
    // "Corvane Agent" exists), the regular activation policy, and with no visible window every
    // agent window brought to the front. Main loop.
    bool applicationShouldHandleReopen(bool hasVisibleWindows);
    // The agent is about to become active: a profile check unless the enrollment window polls.
    void applicationWillBecomeActive();
    // The address a URL event carries (the sign-in redirect), for the pending sign-in. Main loop.
    void handleGetURLEvent(const std::optional<std::string>& url);
    // A push payload, for the push service's dispatch. Main loop.
    void didReceiveRemoteNotification(const nlohmann::json& payload);

    // The sign-in waiting for its redirect; none until the enrollment's OAuth step stores one.
    // Any thread.
    std::shared_ptr<shell::AuthorizationFlow> currentAuthorizationFlow() const;
    void setCurrentAuthorizationFlow(std::shared_ptr<shell::AuthorizationFlow> flow);

    // `quitReason`: the four-character code of the request; none for an ordinary request.
    TerminateReply applicationShouldTerminate(std::optional<std::uint32_t> quitReason);
    void applicationWillTerminate();
    // The whole answer to one quit request: decide, and when it terminates save and end.
    void handleQuitRequest(std::optional<std::uint32_t> quitReason);

    bool hasDeviceInfoTimer() const;
    bool hasLocationTimer() const;
    bool hasAutoRefreshTimer() const;

  private:
    AppDelegate(AppDelegateNeighbours& deps, std::function<void()> onTerminate);

    // The start-up sequence's steps, in the order applicationDidFinishLaunching takes them.
    // Returns what lets the network monitor's announcements through once the start is done.
    std::function<void()> holdNetworkAnnouncementsUntilStarted();
    void startJustInTimeAccessAndLoginProfiles();
    void reapplyLoginSectionAfterUpdate();
    void ejectUSBsWhenBlocked(UserDefaults& defaults);
    void logHMACMode();
    void startNetworkMonitor();
    void startReachability();
    void createSharedServices();
    void refreshApplications();
    void convertAnalyticsDatesToGregorian();
    void becomeNotificationDelegate();
    void restoreDeviceAndGroupName(UserDefaults& defaults);
    void restoreIdentityValues();
    void reapplyAnalyticsSectionWithoutCustomerDetails(UserDefaults& defaults);
    void trackActiveApplicationWhenUptimeTracked();
    void handleURLEvents();
    void requestFullDiskAccessOnce(UserDefaults& defaults);
    void requestNotificationPermission();
    void observeScreensAndActivations();
    void registerForPushNotifications();
    void requestMicrophoneAccess();
    void recordScreenResolutionExceptOnIntel();
    void observeStatusChecksAndSupportPrompt();
    void observeMountedVolumes();
    void reapplyLocationSection(UserDefaults& defaults);
    void startJobQueues();
    void fetchFirstJobWhenProfilePresent();
    void observeNewLoginSessions();
    void enterDebugModeWhenAsked(UserDefaults& defaults);
    void checkRemoteSupportPermissionInBackground();

    void locationTick();
    std::shared_ptr<RunLoopTimer> takeTimer(std::shared_ptr<RunLoopTimer> AppDelegate::*slot);
    std::shared_ptr<RunLoopTimer> repeating(double seconds, void (AppDelegate::*action)());

    AppDelegateNeighbours& deps_;
    const std::function<void()> onTerminate_;

    mutable std::mutex timerMutex_;
    std::shared_ptr<RunLoopTimer> autoRefreshTimer_;  // guarded by timerMutex_
    std::shared_ptr<RunLoopTimer> deviceInfoTimer_;   // guarded by timerMutex_
    std::shared_ptr<RunLoopTimer> timer_;             // guarded by timerMutex_; location

    std::shared_ptr<Reachability> reachability_;  // main loop only

    mutable std::mutex flowMutex_;
    std::shared_ptr<shell::AuthorizationFlow> currentAuthorizationFlow_;  // guarded by flowMutex_
};

}  // namespace corvane
