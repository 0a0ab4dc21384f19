#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Corvane_Agent/shell/ShellNeighbours.h"

// What stands in where a service is left out: the answer a job gets when the job engine is built
// without its handler, the shared record of stand-in calls, and the device inventory behind
// AgentDeviceInventory for the members whose services a caller leaves out. Each stand-in call
// writes one log line, "[StandIn] " + the service and call, into the same log as everything else
// (so a run reads as one trace), is kept in the call record, and answers "nothing there".
//
// Thread-safety: every member may be called from any thread; the call record has a mutex.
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

}  // namespace corvane::shell
