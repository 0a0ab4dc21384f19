#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Corvane_Agent/core/CoreHttpClient.h"
#include "platform/base/Result.h"
#include "platform/defaults/PlistValue.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/ui/UserNotifications.h"
#include "platform/ui/Windows.h"
#include "shared/HelperProxy.h"

// What the shared utility object's services need of the agent's other subsystems and of the
// platform, each as a narrow interface that the wiring place fills in and tests fake. None of the
// calls may block for long; completions may run on any thread.
namespace corvane {

// The job engine's acknowledgements.
class JobAcknowledger {
  public:
    virtual ~JobAcknowledger() = default;
    // Posts the XML job acknowledgement at once; no retry.
    virtual void sendCompeteAckToDeviceService(
        const std::string& rowId, const std::string& jobId, bool success, const std::string& ackMsg,
        const std::map<std::string, std::string>& optionalParamDictonary,
        const std::optional<std::string>& remotePolling) = 0;
    // Deletes the job's row and queues the XML acknowledgement for "/deviceservices.ashx".
    virtual void scheduleJobAckToDeviceService(
        const std::string& rowId, const std::string& jobId, bool success,
        const std::optional<std::string>& ackMsg,
        const std::map<std::string, std::string>& optionalParamDictonary,
        const std::optional<std::string>& remotePolling, std::function<void(bool)> completion) = 0;
    // Queues a JSON acknowledgement of `msgType` for "/vornservice".
    virtual void scheduleJobAckToVornservice(const std::string& rowId, const std::string& jobId,
                                             bool success, const std::optional<std::string>& ackMsg,
                                             const std::string& msgType,
                                             std::function<void(bool)> completion) = 0;
};

// The job queue's removal of the agent-update job that is in progress.
class AgentUpdateJobRemover {
  public:
    virtual ~AgentUpdateJobRemover() = default;
    // Completes with true when such a row was found and deleted.
    virtual void removeInprogressJobIncaseOfVornAgentUpdateWithPkgUrl(
        std::function<void(bool)> completion) = 0;
};

// The run-script runner: runs the script as root and acknowledges the job with its output.
class RunScriptStarter {
  public:
    virtual ~RunScriptStarter() = default;
    virtual void multilineRunScriptUsingAsyncCommand(
        const std::string& filepath, const std::optional<std::string>& remotePolling,
        const std::string& rowId, const std::string& jobId) = 0;
};

// Homebrew's cask token of an installed application.
class HomebrewTokenFinder {
  public:
    virtual ~HomebrewTokenFinder() = default;
    // Completes with (true, token) when found, else (false, why).
    virtual void getTokenFromAppName(
        const std::string& appName,
        std::function<void(bool found, std::string token)> completion) = 0;
};

// How the Mac was enrolled, as the enrolment service holds it.
class EnrollmentTypeSource {
  public:
    virtual ~EnrollmentTypeSource() = default;
    // 0 after enrolment from the managed configuration; none when not enrolled.
    virtual std::optional<int> enrollmentType() const = 0;
};

enum class RemoteSupportPromptDisplayStatus { NotDisplayed, Displaying, Displayed };

// The remote-support service's consent-prompt state.
class RemoteSupportPrompt {
  public:
    virtual ~RemoteSupportPrompt() = default;
    virtual void setPromptStatus(RemoteSupportPromptDisplayStatus status) = 0;
};

// The long poll and its timer. Each body must run on its own queue: the poll's on
// longpollQueue(), the timer's on backgroundQueue().
class LongPollSwitch {
  public:
    virtual ~LongPollSwitch() = default;
    virtual DispatchQueue& longpollQueue() = 0;
    virtual DispatchQueue& backgroundQueue() = 0;
    // Starts a poll when the mechanism is the long poll, the network is up and none runs.
    virtual void startLongPoll() = 0;
    virtual void stopLongPoll() = 0;
    // Starts the repeating poll timer unless it runs.
    virtual void startLongPollTimer() = 0;
    virtual void stopLongPollTimer() = 0;
};

// The device-event handler's notice of a scheduled sleep, shut-down or restart.
class DeviceEventNotice {
  public:
    virtual ~DeviceEventNotice() = default;
    // Main thread only.
    virtual void showDeviceEventAlert(const std::string& eventType, const std::string& minutes) = 0;
};

// One position the location service reports.
struct LocationFix {
    double latitude = 0;            // degrees
    double longitude = 0;           // degrees
    double horizontalAccuracy = 0;  // metres; negative when unknown
    Clock::TimePoint timestamp{};   // when the service determined it
};

// What a location manager reports to its delegate, on the main queue.
class LocationManagerDelegate {
  public:
    virtual ~LocationManagerDelegate() = default;
    // New positions, oldest first; never empty.
    virtual void didUpdateLocations(const std::vector<LocationFix>& locations) = 0;
    virtual void didFailWithError(const Error& error) = 0;
};

// The desired accuracy that asks the service for the best it can do, with every sensor it has.
inline constexpr double kLocationAccuracyBestForNavigation = -2;

// One client's use of the location service. Updates stop when it is dropped.
class LocationManager {
  public:
    virtual ~LocationManager() = default;
    virtual void requestAlwaysAuthorization() = 0;
    virtual void startUpdatingLocation() = 0;
    virtual void stopUpdatingLocation() = 0;
    virtual void setDesiredAccuracy(double metres) = 0;
    // The distance a position must move before the next update, in metres.
    virtual void setDistanceFilter(double metres) = 0;
};

// The platform's location service. Linux has none: the agent then reads "not authorised", makes
// no location manager and monitors no region.
class LocationProvider {
  public:
    virtual ~LocationProvider() = default;
    virtual bool locationServicesEnabled() const = 0;
    // 0 not determined, 1 restricted, 2 denied, 3 authorised always, 4 when in use.
    virtual int authorizationStatus() const = 0;
    // Whether circular regions can be monitored.
    virtual bool isMonitoringAvailable() const = 0;
    // A manager that reports to `delegate` while the delegate lives.
    virtual std::unique_ptr<LocationManager> makeLocationManager(
        std::weak_ptr<LocationManagerDelegate> delegate) = 0;
};

// One place a reverse geocoding found: its address dictionary ("FormattedAddressLines", ...).
struct GeocodedPlace {
    PlistDictionary addressDictionary;
};

// Reverse geocoding. Linux has none: the reports then carry "Not Available".
class Geocoder {
  public:
    virtual ~Geocoder() = default;
    virtual void reverseGeocodeLocation(
        double latitude, double longitude,
        std::function<void(Result<std::vector<GeocodedPlace>>)> completion) = 0;
};

// The title of the agent's main window.
inline constexpr std::string_view kAgentWindowTitle = "Corvane Agent";

// Everything the services need; the wiring place fills it in once at start-up. A missing
// neighbour makes the operation that needs it fail (or, for the optional platform services, read
// as absent), logged.
struct UtilityNeighbours {
    Clock* clock = &Clock::system();
    HelperProxySource* helper = nullptr;
    std::shared_ptr<CoreHttpClient> http;
    std::shared_ptr<JobAcknowledger> jobAcks;
    std::shared_ptr<AgentUpdateJobRemover> agentUpdateJobRemover;
    std::shared_ptr<RunScriptStarter> runScripts;
    std::shared_ptr<HomebrewTokenFinder> homebrew;
    std::shared_ptr<EnrollmentTypeSource> enrollmentType;
    std::shared_ptr<RemoteSupportPrompt> remoteSupportPrompt;
    std::shared_ptr<LongPollSwitch> longPoll;
    std::shared_ptr<ui::UserNotificationCenter> notifications;
    std::shared_ptr<ui::WindowLayer> windows;
    std::shared_ptr<LocationProvider> locationProvider;
    std::shared_ptr<Geocoder> geocoder;
};

}  // namespace corvane
