#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Corvane_Agent/core/TransferJobPassedDict.h"
#include "Corvane_Agent/core/UtilityNeighbours.h"
#include "Corvane_Agent/server/APNSService.h"
#include "Corvane_Agent/server/PushNeighbours.h"
#include "tests/Corvane_Agent/server/LongPollTestSupport.h"

namespace corvane::testing {

// One job acknowledgement as the job engine received it.
struct SentAck {
    std::string rowId;
    std::string jobId;
    bool success = false;
    std::string message;

    bool operator==(const SentAck&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const SentAck& ack) {
    return out << "{" << ack.rowId << ", " << ack.jobId << ", " << ack.success << ", \""
               << ack.message << "\"}";
}

// Every neighbour of the push dispatch in one fake: calls are recorded in order as texts, with
// their arguments, and acknowledgements apart. The user creation and disk-image completions are
// kept for the test to call.
class FakePushNeighbours : public NextJobSource,
                           public JobAcknowledger,
                           public DeviceReports,
                           public LocalAccounts,
                           public LogCollector,
                           public PushUtility,
                           public LongPollSwitch {
  public:
    using MessageCompletion = std::function<void(std::optional<std::string>)>;

    APNSService::Neighbours neighbours() {
        return {*this, *this, remote, *this, *this, *this, *this, transfers, *this};
    }

    std::vector<std::string> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::vector<SentAck> acks() const {
        std::lock_guard lock(mutex_);
        return acks_;
    }
    MessageCompletion takeUserCompletion() {
        std::lock_guard lock(mutex_);
        return std::move(userCompletion_);
    }
    MessageCompletion takeDmgCompletion() {
        std::lock_guard lock(mutex_);
        return std::move(dmgCompletion_);
    }

    std::map<std::string, bool> trackingEnabled;
    FakeRemoteSupport remote;
    TransferJobPassedDict transfers;

    // NextJobSource
    void getNextJobQueue(std::function<void()> completion) override {
        record("getNextJobQueue");
        completion();
    }
    // JobAcknowledger
    void sendCompeteAckToDeviceService(const std::string& rowId, const std::string& jobId,
                                       bool success, const std::string& ackMsg,
                                       const std::map<std::string, std::string>& optional,
                                       const std::optional<std::string>& remotePolling) override {
        std::lock_guard lock(mutex_);
        acks_.push_back({rowId, jobId, success, ackMsg});
        events_.push_back(optional.empty() && !remotePolling ? "ack" : "ack with extras");
    }
    void scheduleJobAckToDeviceService(const std::string&, const std::string&, bool,
                                       const std::optional<std::string>&,
                                       const std::map<std::string, std::string>&,
                                       const std::optional<std::string>&,
                                       std::function<void(bool)>) override {
        record("scheduleJobAckToDeviceService");
    }
    void scheduleJobAckToVornservice(const std::string&, const std::string&, bool,
                                     const std::optional<std::string>&, const std::string&,
                                     std::function<void(bool)>) override {
        record("scheduleJobAckToVornservice");
    }
    // DeviceReports
    void sendDeviceInfo() override { record("sendDeviceInfo"); }
    bool isAnalyticsTrackingEnabled(const std::string& stream) override {
        record("isAnalyticsTrackingEnabled " + stream);
        return trackingEnabled[stream];
    }
    void sendDeviceLoginLogoutMonitoringCaller() override {
        record("sendDeviceLoginLogoutMonitoringCaller");
    }
    void sendUptimeDataMonitoringCaller() override { record("sendUptimeDataMonitoringCaller"); }
    void checkCompliance() override { record("checkCompliance"); }
    void ejectAllUSBsAtLaunch() override { record("ejectAllUSBsAtLaunch"); }
    // LocalAccounts
    void createUserTask(const std::string& fullName, const std::string& userName,
                        const std::string& password, const std::string& accountType,
                        const std::string& passwordHint, MessageCompletion completion) override {
        std::lock_guard lock(mutex_);
        events_.push_back("createUserTask " + fullName + "|" + userName + "|" + password + "|" +
                          accountType + "|" + passwordHint);
        userCompletion_ = std::move(completion);
    }
    void changeUserTypeRunScriptCommandSeperateUser(
        const std::vector<std::string>& lines) override {
        std::string joined;
        for (const auto& line : lines) {
            joined += "[" + line + "]";
        }
        record("changeUserType " + joined);
    }
    // LogCollector
    void logCollection(const std::string& uploadBaseUrl, const std::string& jobId,
                       const std::string& rowId) override {
        record("logCollection " + uploadBaseUrl + "|" + jobId + "|" + rowId);
    }
    // PushUtility
    void caffineateApp(const std::string& rowId) override {
        transfers.set(rowId);
        record("caffineateApp " + rowId);
    }
    void removeAppCaffeination() override { record("removeAppCaffeination"); }
    void downloadDMGFileFromServer(const std::string& url, const std::string& appName,
                                   MessageCompletion completion) override {
        std::lock_guard lock(mutex_);
        events_.push_back("downloadDMGFileFromServer " + url + "|" + appName);
        dmgCompletion_ = std::move(completion);
    }
    void sendDmgInstallationAck(const std::string& rowId, const std::string& jobId, bool success,
                                const std::optional<std::string>& ackMsg) override {
        record("sendDmgInstallationAck " + rowId + "|" + jobId + "|" +
               (success ? "true" : "false") + "|" + ackMsg.value_or("(none)"));
    }
    void downloadRunScriptFileFromServer(const std::string& url, const std::string& fileName,
                                         const std::string& rowId,
                                         const std::string& jobId) override {
        record("downloadRunScriptFileFromServer " + url + "|" + fileName + "|" + rowId + "|" +
               jobId);
    }
    void showUSBModeNotification(const std::string& type) override {
        record("showUSBModeNotification " + type);
    }
    void showAppInstallNotification(const std::string& appNameList) override {
        record("showAppInstallNotification " + appNameList);
    }
    void saveRemoteSupportPollingMechanism(const std::string& value) override {
        record("saveRemoteSupportPollingMechanism " + value);
    }
    // LongPollSwitch
    DispatchQueue& longpollQueue() override { return *longpollQueue_; }
    DispatchQueue& backgroundQueue() override { return *backgroundQueue_; }
    void startLongPoll() override { onQueue(*longpollQueue_, "startLongPoll"); }
    void stopLongPoll() override { onQueue(*longpollQueue_, "stopLongPoll"); }
    void startLongPollTimer() override { onQueue(*backgroundQueue_, "startLongPollTimer"); }
    void stopLongPollTimer() override { onQueue(*backgroundQueue_, "stopLongPollTimer"); }

  private:
    void record(std::string event) {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
    }
    void onQueue(DispatchQueue& queue, const std::string& event) {
        queue.sync([&] { record(event); });
    }

    const std::shared_ptr<DispatchQueue> longpollQueue_ = DispatchQueue::serial("longpoll-fake");
    const std::shared_ptr<DispatchQueue> backgroundQueue_ =
        DispatchQueue::serial("background-fake");

    mutable std::mutex mutex_;
    std::vector<std::string> events_;   // guarded by mutex_
    std::vector<SentAck> acks_;         // guarded by mutex_
    MessageCompletion userCompletion_;  // guarded by mutex_
    MessageCompletion dmgCompletion_;   // guarded by mutex_
};

}  // namespace corvane::testing
