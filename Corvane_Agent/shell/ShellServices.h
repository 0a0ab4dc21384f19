#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/defaults/PlistValue.h"

// What the managed-configuration dispatcher and the agent-settings sections need of the services
// around them. Each is a narrow interface so that the shell does not depend on the subsystems that
// implement them; the wiring hands in the real services and tests hand in recording fakes. Unless
// an interface says otherwise, a call returns at once and the service finishes its work on its own
// queues.
namespace corvane {

// The process's location tracker.
class LocationTracking {
  public:
    virtual ~LocationTracking() = default;
    // Starts location updates (created on first use) unless the current location job disables them.
    virtual void startLocationTracking() = 0;
    // Stops updating locations and releases the location manager, when there is one.
    virtual void stopLocationTracking() = 0;
    // Forgets the time and position last sent, so the next position goes out without waiting.
    virtual void clearLastLocationSent() = 0;
    // Forgets only the time last sent: the next position that the time rule judges goes out.
    virtual void clearLastLocationTimeSent() = 0;
};

// The shell's location timer; its owner replaces the timer on start and clears it on stop.
class LocationTimerControl {
  public:
    virtual ~LocationTimerControl() = default;
    // No timer remains for an interval of 0 or less.
    virtual void startLocationTimer(double seconds) = 0;
    virtual void stopLocationTimer() = 0;
};

class GeoFenceMonitoring {
  public:
    virtual ~GeoFenceMonitoring() = default;
    virtual void stopAllMonitoredGeofences() = 0;
    virtual void startMonitoringGeofence(double latitude, double longitude, double radius,
                                         const std::string& identifier, int fenceCount) = 0;
};

class AnalyticsTasks {
  public:
    virtual ~AnalyticsTasks() = default;
    // `secretKey` is a secret: implementations store it enciphered and never log it.
    virtual void enableAnalyticsTask(const std::string& analyticsType,
                                     const std::string& trackingStatusKey,
                                     const std::string& lastDateKey,
                                     const std::string& secretKeyKey, const std::string& secretKey,
                                     const std::string& customerDetailKey) = 0;
    virtual void disableAnalyticsTask(const std::string& analyticsType,
                                      const std::string& trackingStatusKey) = 0;
};

class ComplianceChecks {
  public:
    virtual ~ComplianceChecks() = default;
    // Collects each named hardware component and saves the values as the baseline; `completion`
    // runs once, on the compliance helper's queue, when all are saved.
    virtual void saveHardwareComplianceDataList(const std::vector<std::string>& components,
                                                std::function<void()> completion) = 0;
    // Runs the uptime and hardware compliance checks the preferences switch on.
    virtual void checkCompliance() = 0;
};

// The login plug-in's section, compared with the checksum its profile store keeps.
class LoginPluginSectionCheck {
  public:
    virtual ~LoginPluginSectionCheck() = default;
    virtual void checkOSLoginProfileDataExist(const PlistDictionary& configuration) = 0;
};

// The app service, created on first use (it refreshes the Homebrew apps when it starts).
class AppServiceAccess {
  public:
    virtual ~AppServiceAccess() = default;
    virtual void obtainAppService() = 0;
};

// The file operations of the profile clean-up.
class ManagedFileOperations {
  public:
    virtual ~ManagedFileOperations() = default;
    // Removes every entry of the folder; the folder stays.
    virtual void deleteFilesInDirectory(const std::string& path) = 0;
    // Removes the login banner as root (removePolicyBanner); outcomes only reach the log.
    virtual void removePolicyBanner() = 0;
};

// Gathers the device information and posts it to the server.
class DeviceInfoSender {
  public:
    virtual ~DeviceInfoSender() = default;
    virtual void sendDeviceInfo() = 0;
};

// The device name and group that the enrollment requests use.
class EnrollmentNames {
  public:
    virtual ~EnrollmentNames() = default;
    virtual void setDeviceAndGroupName(const std::string& deviceName,
                                       const std::string& groupName) = 0;
};

// The settings job's writer of the uninstaller password, status-bar icon and unattended
// remote-support option. `password` is a secret: it is stored, never logged. With `jobId` and
// `rowId` empty no acknowledgement is sent.
class VornSettingsApplier {
  public:
    virtual ~VornSettingsApplier() = default;
    virtual void macOSVornSettings(bool isPasswordEnabled, const std::string& password,
                                   bool isVornTaskBarEnabled,
                                   const std::string& unAttendedRemoteSupport,
                                   const std::string& jobId, const std::string& rowId) = 0;
};

}  // namespace corvane
