#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Corvane_Agent/core/UtilityNeighbours.h"
#include "Corvane_Agent/inventory/UptimeAndHardwareChecks.h"
#include "Corvane_Agent/shell/ShellServices.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/notify/NotificationCenter.h"

// Recording stand-ins for the services around the dispatcher and the agent-settings sections:
// every call is kept as one line of text, in call order.
namespace corvane::testing {

inline std::string joined(const std::vector<std::string>& texts,
                          const std::string& separator = ",") {
    std::string out;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        out += (i == 0 ? "" : separator) + texts[i];
    }
    return out;
}

class ShellFakes : public LocationTracking,
                   public LocationTimerControl,
                   public GeoFenceMonitoring,
                   public AnalyticsTasks,
                   public ComplianceChecks,
                   public LoginPluginSectionCheck,
                   public AppServiceAccess,
                   public ManagedFileOperations,
                   public DeviceInfoSender,
                   public EnrollmentNames,
                   public VornSettingsApplier {
  public:
    void startLocationTracking() override { add("startLocationTracking"); }
    void stopLocationTracking() override { add("stopLocationTracking"); }
    void clearLastLocationSent() override { add("clearLastLocationSent"); }
    void clearLastLocationTimeSent() override { add("clearLastLocationTimeSent"); }
    void startLocationTimer(double seconds) override {
        add("startLocationTimer " + std::to_string(static_cast<long long>(seconds)));
    }
    void stopLocationTimer() override { add("stopLocationTimer"); }
    void stopAllMonitoredGeofences() override { add("stopAllMonitoredGeofences"); }
    void startMonitoringGeofence(double latitude, double longitude, double radius,
                                 const std::string& identifier, int fenceCount) override {
        add("fence " + identifier + " " + std::to_string(fenceCount) + " " +
            std::to_string(static_cast<int>(latitude)) + " " +
            std::to_string(static_cast<int>(longitude)) + " " +
            std::to_string(static_cast<int>(radius)));
    }
    void enableAnalyticsTask(const std::string& type, const std::string& trackingKey,
                             const std::string& lastDateKey, const std::string& secretKeyKey,
                             const std::string& secretKey,
                             const std::string& customerDetailKey) override {
        add("enable " +
            joined({type, trackingKey, lastDateKey, secretKeyKey, secretKey, customerDetailKey}));
    }
    void disableAnalyticsTask(const std::string& type, const std::string& trackingKey) override {
        add("disable " + joined({type, trackingKey}));
    }
    void saveHardwareComplianceDataList(const std::vector<std::string>& components,
                                        std::function<void()> completion) override {
        add("saveHardwareComplianceDataList " + joined(components));
        DispatchQueue::main().async(std::move(completion));
    }
    void checkCompliance() override { add("checkCompliance"); }
    void checkOSLoginProfileDataExist(const PlistDictionary&) override {
        add("checkOSLoginProfileDataExist");
        if (onLoginPluginCheck) {
            onLoginPluginCheck();
        }
    }
    void obtainAppService() override { add("obtainAppService"); }
    void deleteFilesInDirectory(const std::string& path) override {
        add("deleteFilesInDirectory " + path);
    }
    void removePolicyBanner() override { add("removePolicyBanner"); }
    void sendDeviceInfo() override { add("sendDeviceInfo"); }
    void setDeviceAndGroupName(const std::string& deviceName,
                               const std::string& groupName) override {
        add("setDeviceAndGroupName " + joined({deviceName, groupName}));
    }
    void macOSVornSettings(bool isPasswordEnabled, const std::string& password,
                           bool isVornTaskBarEnabled, const std::string& unAttendedRemoteSupport,
                           const std::string& jobId, const std::string& rowId) override {
        add("macOSVornSettings " + joined({isPasswordEnabled ? "true" : "false", password,
                                           isVornTaskBarEnabled ? "true" : "false",
                                           unAttendedRemoteSupport, jobId, rowId}));
    }

    // Runs inside each login plug-in check, that is inside every run with a configuration.
    std::function<void()> onLoginPluginCheck;

    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    // The calls so far, forgotten.
    std::vector<std::string> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(calls_, {});
    }
    std::size_t count(const std::string& call) const {
        std::lock_guard lock(mutex_);
        std::size_t n = 0;
        for (const auto& each : calls_) {
            n += each == call ? 1 : 0;
        }
        return n;
    }

  private:
    void add(std::string call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }

    mutable std::mutex mutex_;
    std::vector<std::string> calls_;  // guarded by mutex_
};

// The long poll switch, recorded.
class RecordingPollSwitch : public LongPollSwitch {
  public:
    DispatchQueue& longpollQueue() override { return *queue_; }
    DispatchQueue& backgroundQueue() override { return *queue_; }
    void startLongPoll() override { calls.push_back("startLongPoll"); }
    void stopLongPoll() override { calls.push_back("stopLongPoll"); }
    void startLongPollTimer() override { calls.push_back("startLongPollTimer"); }
    void stopLongPollTimer() override { calls.push_back("stopLongPollTimer"); }

    std::vector<std::string> calls;

  private:
    std::shared_ptr<DispatchQueue> queue_ = DispatchQueue::serial("test.poll");
};

// The notifications posted on `center` under the names the shell posts, in order.
class PostedNotifications {
  public:
    explicit PostedNotifications(NotificationCenter& center) : center_(center) {
        for (const char* name : {"refresh", "changeDeviceNameInSettingTab", "handleCorvaneJITTab",
                                 "showOrHideUnenrollmentInSettingTab", "corvaneAppStoreEnabled"}) {
            tokens_.push_back(center.addObserver(name, nullptr, [this](const Notification& note) {
                std::lock_guard lock(mutex_);
                names_.push_back(note.name);
            }));
        }
    }
    ~PostedNotifications() {
        for (const auto token : tokens_) {
            center_.removeObserver(token);
        }
    }
    std::vector<std::string> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(names_, {});
    }

  private:
    NotificationCenter& center_;
    std::vector<ObserverToken> tokens_;
    std::mutex mutex_;
    std::vector<std::string> names_;  // guarded by mutex_
};

// The compliance helper's uptime and hardware checks, recorded as "checkUptimeCompliant 24 Hours"
// or "checkHardwareCompliance RAM,GPU"; called from any thread.
class RecordingComplianceChecks : public inventory::UptimeAndHardwareChecks {
  public:
    void checkUptimeCompliant(std::int64_t time, const std::string& period) override {
        record("checkUptimeCompliant " + std::to_string(time) + " " + period);
    }
    void checkHardwareCompliance(const std::vector<std::string>& hardwareTypes) override {
        record("checkHardwareCompliance " + joined(hardwareTypes));
    }
    std::size_t count(const std::string& call) const {
        std::lock_guard lock(mutex_);
        return static_cast<std::size_t>(std::count(calls_.begin(), calls_.end(), call));
    }

  private:
    void record(std::string call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }

    mutable std::mutex mutex_;
    std::vector<std::string> calls_;  // guarded by mutex_
};

}  // namespace corvane::testing
