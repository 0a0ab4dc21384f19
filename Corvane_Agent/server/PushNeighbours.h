#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

// What the push dispatch and the long poll hand on to the agent's other subsystems, each as a
// narrow interface that the wiring place fills in with the real service and tests fake. The
// calls are made on the main thread (pushes) or on the long poll's queue (long-poll replies);
// none may block for long or call back into the caller synchronously. Values from a push or a
// long-poll reply come from the server as they stand: each service checks what it uses.
namespace corvane {

// The job engine's fetch of the next job; fetches run one at a time.
class NextJobSource {
  public:
    virtual ~NextJobSource() = default;
    // The completion runs when the fetch that serves this call has ended.
    virtual void getNextJobQueue(std::function<void()> completion) = 0;
};

// Remote support: sessions, their consent option, and uploads of the Mac's files.
class RemoteSupportHandler {
  public:
    virtual ~RemoteSupportHandler() = default;
    virtual void handleRemoteSupportRequest(const std::optional<std::string>& make,
                                            const std::optional<std::string>& sessionId,
                                            const std::string& socketGuid,
                                            const std::string& peerId, const std::string& roomId,
                                            const std::string& signallingServer) = 0;
    // 0 Allow, 1 Deny, 2 Prompt, 3 AllowSilently.
    virtual void setRemoteSupportOption(int option) = 0;
    virtual void uploadFile(const std::string& guid, const std::string& path,
                            const std::string& rangeHeader,
                            const std::string& isZipAllDownloads) = 0;
};

// Device information, analytics and compliance reports.
class DeviceReports {
  public:
    virtual ~DeviceReports() = default;
    virtual void sendDeviceInfo() = 0;
    // `stream`: "LoginLogout" or "Uptime".
    virtual bool isAnalyticsTrackingEnabled(const std::string& stream) = 0;
    virtual void sendDeviceLoginLogoutMonitoringCaller() = 0;
    virtual void sendUptimeDataMonitoringCaller() = 0;
    virtual void checkCompliance() = 0;
    virtual void ejectAllUSBsAtLaunch() = 0;
};

// Local accounts.
class LocalAccounts {
  public:
    virtual ~LocalAccounts() = default;
    // The completion gets no text on success, else the failure text; it runs once, on any
    // thread.
    virtual void createUserTask(const std::string& fullName, const std::string& userName,
                                const std::string& password, const std::string& accountType,
                                const std::string& passwordHint,
                                std::function<void(std::optional<std::string>)> completion) = 0;
    // The lines of a run-script text; those that set user rights are acted on.
    virtual void changeUserTypeRunScriptCommandSeperateUser(
        const std::vector<std::string>& lines) = 0;
};

// The log upload of a log-collection job; it acknowledges the job itself.
class LogCollector {
  public:
    virtual ~LogCollector() = default;
    virtual void logCollection(const std::string& uploadBaseUrl, const std::string& jobId,
                               const std::string& rowId) = 0;
};

// The shared utility object's downloads, keep-awake, notices and polling choice.
class PushUtility {
  public:
    virtual ~PushUtility() = default;
    // Adds the row ID to the transfer set and keeps the Mac awake.
    virtual void caffineateApp(const std::string& rowId) = 0;
    virtual void removeAppCaffeination() = 0;
    // The completion gets no text when the image was downloaded and installed, else the
    // failure text; it runs once, on any thread.
    virtual void downloadDMGFileFromServer(
        const std::string& url, const std::string& appName,
        std::function<void(std::optional<std::string>)> completion) = 0;
    virtual void sendDmgInstallationAck(const std::string& rowId, const std::string& jobId,
                                        bool success, const std::optional<std::string>& ackMsg) = 0;
    virtual void downloadRunScriptFileFromServer(const std::string& url,
                                                 const std::string& fileName,
                                                 const std::string& rowId,
                                                 const std::string& jobId) = 0;
    // "Block" or "Allow".
    virtual void showUSBModeNotification(const std::string& type) = 0;
    // Names separated by ",".
    virtual void showAppInstallNotification(const std::string& appNameList) = 0;
    virtual void saveRemoteSupportPollingMechanism(const std::string& value) = 0;
};

}  // namespace corvane
