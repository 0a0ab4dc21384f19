#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Corvane_Agent/core/UtilityNeighbours.h"
#include "Corvane_Agent/remote_support/RemoteSession.h"
#include "Corvane_Agent/script_jobs/RunScriptTags.h"
#include "Corvane_Agent/shell/ShellNeighbours.h"

// Logging stand-ins for the subsystems that are not built yet. Each call writes one log line,
// "[StandIn] " + the service and call, into the same log as everything else (so a run reads as
// one trace), is kept in the shared call record, and answers "nothing there": no Homebrew, no
// tracking, no profile, no host-name refresh, no resolution; a job that reaches one is
// acknowledged as not supported.
//
// Thread-safety: every member may be called from any thread; the call record and the login
// plug-in's profile have one mutex each.
namespace corvane::shell {

// What a job that only reaches a stand-in is acknowledged with.
std::string notSupportedMessage();

class StandInCalls {
  public:
    void record(const std::string& call);
    std::vector<std::string> calls() const;

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;  // guarded by mutex_
};

class StandInAppManagement : public AppManagement {
  public:
    explicit StandInAppManagement(std::shared_ptr<StandInCalls> calls) : calls_(std::move(calls)) {}
    void obtainAppService() override;
    void createAppFileOldService() override;
    void refreshApps() override;
    void isHomebrewInstalled(std::function<void(bool)> completion) override;
    void changeBrewOwnerShip() override;

  private:
    const std::shared_ptr<StandInCalls> calls_;
};

class StandInDeviceInventory : public DeviceInventory {
  public:
    explicit StandInDeviceInventory(std::shared_ptr<StandInCalls> calls)
        : calls_(std::move(calls)) {}
    // Location tracking is built (the agent's inventory hands it to the real tracker): here the
    // location members do nothing and write no line.
    void startLocationTracking() override {}
    void stopLocationTracking() override {}
    void clearLastLocationSent() override {}
    void clearLastLocationTimeSent() override {}
    void stopAllMonitoredGeofences() override;
    void startMonitoringGeofence(double latitude, double longitude, double radius,
                                 const std::string& identifier, int fenceCount) override;
    void enableAnalyticsTask(const std::string& analyticsType, const std::string& trackingStatusKey,
                             const std::string& lastDateKey, const std::string& secretKeyKey,
                             const std::string& secretKey,
                             const std::string& customerDetailKey) override;
    void disableAnalyticsTask(const std::string& analyticsType,
                              const std::string& trackingStatusKey) override;
    void saveHardwareComplianceDataList(const std::vector<std::string>& components,
                                        std::function<void()> completion) override;
    void checkCompliance() override;
    void sendDeviceInfo() override;
    void sendDeviceLoginLogoutMonitoringCaller() override;
    void sendUptimeDataMonitoringCaller() override;
    void createAnalyticsService() override;
    void updateAnalyticstDateToGregorian(const std::string& key) override;
    bool isAnalyticsTrackingEnabled(const std::string& stream) override;
    void addCurrentActiveAppInDB() override;
    void agentKillOrUptimeDisableHandling() override;
    void appCameInForeground(const ui::WorkspaceEventInfo& info) override;
    void ejectAllUSBsAtLaunch() override;
    std::string getCurrentScreenResolution() override;

  private:
    const std::shared_ptr<StandInCalls> calls_;
};

// Keeps the profile in memory: `storedProfile` stands for the profile file (none: unreadable).
class StandInLoginPlugin : public LoginPlugin {
  public:
    explicit StandInLoginPlugin(std::shared_ptr<StandInCalls> calls) : calls_(std::move(calls)) {}
    void checkOSLoginProfileDataExist(const PlistDictionary& configuration) override;
    void createGlimtData() override;
    std::optional<ProfileData> getProfileData(bool reload) override;
    std::optional<ProfileData> loadProfileData() override;
    void saveProfileData(const ProfileData& profile) override;
    void setGlimtCheckSum(const std::string& checksum) override;
    void removeOSLoginConfig() override;
    bool updateHostNameUsingOSLoginProfile() override;
    bool hostNameConfigAllowsRefresh() override;
    void refreshIDPUserName(std::function<void()> completion) override;
    void checkHostNameStatusAndUpdateToSever() override;
    void saveTimerState() override;
    void saveCACheckTimerState() override;
    void invalidateConditionalAccessTimer() override;

    // For tests: the cached profile and the file's content.
    void setProfiles(std::optional<ProfileData> cached, std::optional<ProfileData> stored);
    std::optional<ProfileData> storedProfile() const;
    std::string glimtCheckSum() const;

  private:
    const std::shared_ptr<StandInCalls> calls_;
    mutable std::mutex mutex_;
    std::optional<ProfileData> cached_;  // guarded by mutex_
    std::optional<ProfileData> stored_;  // guarded by mutex_
    std::string glimtCheckSum_;          // guarded by mutex_
};

class StandInRemoteSupport : public RemoteSupport {
  public:
    explicit StandInRemoteSupport(std::shared_ptr<StandInCalls> calls) : calls_(std::move(calls)) {}
    void handleRemoteSupportRequest(const std::optional<std::string>& make,
                                    const std::optional<std::string>& sessionId,
                                    const std::string& socketGuid, const std::string& peerId,
                                    const std::string& roomId,
                                    const std::string& signallingServer) override;
    void setRemoteSupportOption(int option) override;
    void uploadFile(const std::string& guid, const std::string& path,
                    const std::string& rangeHeader, const std::string& isZipAllDownloads) override;
    void createRemoteService() override;
    void checkLogFileAndLaunchFlutter(bool toGetNextGenRemotePermission) override;
    void handlePromptRequest() override;
    // No session: false.
    bool hasOpenSocketOrPeer() const override;
    void endNextGenRemoteSession(bool terminateApp) override;

  private:
    const std::shared_ptr<StandInCalls> calls_;
};

}  // namespace corvane::shell
