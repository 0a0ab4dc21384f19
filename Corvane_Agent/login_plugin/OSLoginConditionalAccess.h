#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Corvane_Agent/core/EncryptedSettingKey.h"
#include "Corvane_Agent/core/UtilityNeighbours.h"
#include "Corvane_Agent/login_plugin/ConditionalAccessRules.h"
#include "Corvane_Agent/login_plugin/ProfileRecords.h"
#include "platform/base/Result.h"
#include "platform/dispatch/Clock.h"
#include "shared/HelperProxy.h"

namespace corvane {
class DispatchQueue;
class DispatchTimer;
class UserDefaults;
namespace ui {
class WindowLayer;
}
}  // namespace corvane

// Conditional access of identity-provider users: checks the login profile's fences once (public
// address from the server, Wi-Fi network, time and date, location) and, when one is violated,
// shows why and restarts the machine as root after a countdown whose remaining time survives a
// restart of the agent.
//
// Thread-safety: the check runs on whatever thread its caller and the server transport use;
// `mutex_` guards the location and the host-name flag, `countdownMutex_` the countdown's fields
// (`staticTime`, `remainingTime`, the timer). The countdown ticks, the public address is asked
// again and the restart's reply is logged on the check's own serial queue, so a started countdown
// restarts the machine whatever the main queue does; only the warning's window and alert are the
// main queue's.
namespace corvane::login {

struct CALocation {
    double latitude = 0;
    double longitude = 0;
};

class OSLoginConditionalAccess : public std::enable_shared_from_this<OSLoginConditionalAccess> {
  public:
    static constexpr const char* kCommonMessage =
        " seconds. Please save your work to avoid losing any data.";
    static constexpr const char* kTimerKey = "remainingTimeKey";
    static constexpr const char* kTimestampKey = "lastTimestampKey";
    static constexpr const char* kCACheckTimerKey = "remainingCACheckTimeKey";
    static constexpr const char* kCACheckTimestampKey = "lastTimeCACheckstampKey";
    static constexpr const char* kForcedLoggedOutCountKey = "ForcedLoggedOutCount";
    static constexpr const char* kMainWindowTitle = "Corvane Agent";

    using PostCompletion = std::function<void(Result<std::string>)>;

    struct Collaborators {
        Clock* clock = nullptr;
        // The warning's window and alert.
        DispatchQueue* mainQueue = nullptr;
        // A serial queue of the check's own: the countdown's ticks and the address retry.
        std::shared_ptr<DispatchQueue> queue;
        // The agent's preferences.
        std::shared_ptr<UserDefaults> preferences;
        // The cached login profile (no reload), the compliance switch used without a conditional
        // record, and the profile's IP and geographic fences (none: no list).
        std::function<ProfileData()> profile;
        std::function<bool()> deviceComplianceEnabled;
        std::function<std::optional<std::vector<IPFence>>()> ipFences;
        std::function<std::optional<std::vector<GeoFence>>()> geoFences;
        // "" is no value.
        std::function<std::string(EncryptedSettingKey)> setting;
        // A device-service request: endpoint, XML body, the caller's name for the log.
        std::function<void(const std::string& endpoint, const std::string& body,
                           const std::string& sourceFunction, PostCompletion completion)>
            post;
        // The default wireless interface's network name; none without interface or name.
        std::function<std::optional<std::string>()> wifiNetworkName;
        std::function<HelperProxySource&()> helper;
        // The agent's windows, asked for when a warning is shown; main thread only.
        std::function<ui::WindowLayer&()> windows;
        std::function<bool()> isApplicationActive;
        // The identity-provider helper: whether its host-name settings allow a refresh, and the
        // refresh itself (keychain read, then rename).
        std::function<bool()> hostNameConfigAllowsRefresh;
        std::function<void()> startDeviceNameRefresh;
        // Where the position comes from; none: no position ever arrives.
        std::shared_ptr<LocationProvider> locationProvider;
    };

    explicit OSLoginConditionalAccess(Collaborators collaborators);
    ~OSLoginConditionalAccess();

    // Fence check
    // Asks for the public address when conditional access is on and hands the IP verdict to
    // `completion`; without device or customer ID nothing is asked and nothing completes.
    void isIPInRange(std::function<void(bool)> completion);
    // The check with finishComplianceCheck as the completion.
    void startComplianceCheck();
    void getPublicIP(int retryCount, std::function<void(std::string)> completion);
    void finishComplianceCheck(bool ipVerdict);
    std::vector<FenceMessage> checkAllComplaintAndSend(bool isIPComplaint);
    void isConnectedToSSID(std::vector<FenceMessage>& warnings);
    void isCurrentTimeWithinRange(std::vector<FenceMessage>& warnings);
    void isWithinGeoFence(std::vector<FenceMessage>& warnings);

    bool updateHostNameUsingOSLoginProfile() const;
    void setUpdateHostNameUsingOSLoginProfile(bool update);

    // Asks the location provider for one position at its best accuracy, as the shared instance
    // does when it is made; the updates stop at the first position. Nothing without a provider.
    void requestLocation();
    // Location updates and failures of the location provider; any thread.
    void didUpdateLocations(const std::vector<CALocation>& locations);
    void didFailWithError(const std::string& description);
    std::optional<CALocation> currentLocation() const;

    // Countdown
    std::string commonMessage() const { return kCommonMessage; }
    bool userSessionTerminated() const;
    void setUserSessionTerminated(bool terminated);
    // Any thread: shows the warning and starts the countdown from the main queue.
    void postWarningOnMainQueue(std::vector<std::string> message);
    // Main thread.
    void startCACheckTimerAndPostNotification(const std::vector<std::string>& message);
    // Any thread: from the saved pair, else staticTime; becomes remainingTime.
    double loadTimerState();
    // Any thread: replaces any running countdown with a new one-second countdown on the queue.
    void scheduleTimer();
    void restartMachine();
    // Main thread, at termination.
    void saveTimerState();
    void saveCACheckTimerState();
    void invalidateTimer();

    // Any thread; for the fence check and tests.
    double staticTime() const;
    double remainingTime() const;
    void setCountdownSeconds(double seconds);
    bool timerRunning() const;

  private:
    void handleIPReply(const Result<std::string>& reply, int retryCount,
                       std::function<void(std::string)> completion);
    void retryOrGiveUp(const std::string& retryLine, int retryCount,
                       std::function<void(std::string)> completion);
    void tick();
    double nowSeconds() const;

    const Collaborators c_;

    class LocationDelegate;

    mutable std::mutex mutex_;
    std::optional<CALocation> currentLocation_;           // guarded by mutex_
    std::shared_ptr<LocationDelegate> locationDelegate_;  // guarded by mutex_
    std::unique_ptr<LocationManager> locationManager_;    // guarded by mutex_
    bool updateHostNameUsingOSLoginProfile_ = false;      // guarded by mutex_
    bool userSessionTerminated_ = false;                  // guarded by mutex_

    // Never held while a timer is cancelled or made, the helper is called or the log written.
    mutable std::mutex countdownMutex_;
    double staticTime_ = 60.0;              // guarded by countdownMutex_
    double remainingTime_ = 60.0;           // guarded by countdownMutex_
    std::shared_ptr<DispatchTimer> timer_;  // guarded by countdownMutex_
};

}  // namespace corvane::login
