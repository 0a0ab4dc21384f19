#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Corvane_Agent/core/CustomerDetailsSources.h"
#include "Corvane_Agent/core/EncryptedSettingKey.h"
#include "Corvane_Agent/core/LocationJob.h"
#include "Corvane_Agent/core/ManagedAccountSource.h"
#include "Corvane_Agent/core/TransferJobPassedDict.h"
#include "Corvane_Agent/core/UtilityNeighbours.h"
#include "platform/base/Result.h"
#include "platform/datetime/DateFormatter.h"
#include "platform/defaults/PlistValue.h"
#include "platform/dispatch/Clock.h"
#include "platform/url/Url.h"

// The agent's one shared helper object. It keeps the little state that several subsystems share
// and is the home of many operations, each group defined in a source file of its own.
namespace corvane {

class Utility {
  public:
    // The one instance, created on first use from any thread and kept for the life of the process.
    static Utility& shared();

    Utility() = default;
    Utility(const Utility&) = delete;
    Utility& operator=(const Utility&) = delete;

    // The shared date formatter, reset to the Gregorian calendar before every use. Its users set a
    // format and format or parse in one step, so the whole use runs under the formatter's lock.
    template <typename Use>
    auto withFormatterMain(Use&& use) -> decltype(use(std::declval<DateFormatter&>())) {
        std::lock_guard lock(formatterMutex_);
        if (!formatterMain_) {
            formatterMain_.emplace("");
        }
        formatterMain_->setCalendar(DateFormatter::kGregorian);
        return use(*formatterMain_);
    }

    // True while the screens sleep.
    bool systemIsInSleepState() const { return systemIsInSleepState_.load(); }
    void setSystemIsInSleepState(bool sleeping) { systemIsInSleepState_.store(sleeping); }

    // The screen resolution read at start-up; empty until then.
    std::string currentResolution() const;
    void setCurrentResolution(std::string resolution);

    // The file address of the data folder "/Library/Application Support/CorvaneVornMac" under the
    // root folder, whether or not it exists; never creates it. A missing "Library/Application
    // Support" is created; when that fails the file system's error is returned.
    static Result<Url> dataFolderURL();

    // Acknowledgement and report builders
    // The XML job acknowledgement, on one line, every text escaped. `jobIdentifiers` gives "jobId"
    // and "rowId"; `optionalParameters` may give "msgType", "subMsgType", "jobKind", "appGuid",
    // "jobxmlData", "jobType", "bundleId" and "jitId" (absent reads as empty). JobComments and
    // ExtraInfo are written whenever a text is given, even an empty one.
    static std::string createJobAckXml(
        const std::map<std::string, std::string>& jobIdentifiers, bool success,
        const std::optional<std::string>& ackMessage, const std::string& deviceId,
        const std::map<std::string, std::string>& optionalParameters = {},
        const std::optional<std::string>& extraInfo = std::nullopt);
    // Receives the compact JSON account list, or the error; called once, on the caller's thread.
    using UserDetailsCompletion = std::function<void(Result<std::string>)>;
    // "UserDetails.sh" output (records "name|type|[RealName: ]full name|uid|token" separated by
    // "---" and a line feed) -> the account list; records without exactly five fields are
    // dropped. A missing script gives the error domain "Script File Missing".
    static void parseUserDetailsOutput(std::string_view output,
                                       const ManagedAccountSource& managedAccounts,
                                       const UserDetailsCompletion& completion);
    // The five fields of each "UserDetails.sh" record in output order, records of another field
    // count dropped; none when the output holds "No such file or directory" (the script is
    // missing).
    static std::optional<std::vector<std::vector<std::string>>> userDetailsRecords(
        std::string_view output);
    static void jSONSerializationHandling(
        const std::vector<std::map<std::string, std::string>>& userDetailsArray,
        const UserDetailsCompletion& completion);
    // A JSON list of texts; none for anything else (unreadable JSON is logged).
    static std::optional<std::vector<std::string>> convertStringToArray(std::string_view text);
    // True when a "<" is followed, anywhere later, by a ">".
    static bool containsHTMLTags(const std::optional<std::string>& text);

    // Identity settings
    // The setting under `key`'s preference key, "" for no value. A strict Base64 text is
    // deciphered with the stored-data cipher ("" when that fails or gives bytes that are not
    // UTF-8); any other text is returned as stored; a missing value or one that is not text reads
    // as "". "DeviceToken" and "ChipInfo" are returned as stored, without deciphering. A missing
    // "ServerPath" reads as the configured default server address, which is then stored
    // enciphered; a "ServerPath" that fails to decipher also reads as that default.
    static std::string getValue(EncryptedSettingKey key);

    // Command-line helpers
    // Whether the command's first piece (split at blanks and tabs) names a regular file with
    // execute permission; a command that starts with a blank or tab gives false.
    static bool isExecutableCommand(std::string_view command);
    // The lines that hold none of the fragments (case-sensitive), in their order.
    static std::vector<std::string> removeLinesContaining(
        const std::vector<std::string>& lines, const std::vector<std::string>& fragments);

    // Customer details restore
    // Copies "vendorID", "custemerID", "ServerPath" and "Corvane-LAPS" from the settings plist
    // into the preferences: a strict Base64 text as it is, another text enciphered. Where the
    // plist has no value, "vendorID" becomes the enciphered serial number and "custemerID" the
    // enrolment profile's server ("ServerPath") and account, each stored in the preferences and
    // the plist. Runs on the caller's thread.
    static void setCustomerDetailsInDefaults(const SerialNumberSource& serialNumber,
                                             const EnrollmentProfileSource& enrollmentProfile);
    // Forgets the enrolment type, and "EnrollmentType" and "deviceId" in the preferences and the
    // settings plist.
    static void removeUserEnrollmentData(EnrollmentTypeHolder& enrollmentType);

    // Collaborators of the core services
    // Like Utility(), but the privileged operations test `envProgram` in place of "/usr/bin/env".
    explicit Utility(std::string envProgram);
    // Replaces the collaborators of the download, install, device-action, location, notification
    // and polling groups; the wiring place calls it once at start-up, before their first use.
    void setNeighbours(UtilityNeighbours neighbours);
    UtilityNeighbours neighbours() const;
    // No message is success; a message is the failure text that the caller reports.
    using MessageCompletion = std::function<void(std::optional<std::string> message)>;

    // Downloads
    // Fetches an http(s) address into `fileName` inside the folder `pathToDownload`, replacing a
    // file of that name; the bytes go to a fresh file (0644) that is renamed into place only
    // after a 2xx reply. A name that is not one path component, an address that is not http(s)
    // and a failed transfer or write complete with a message and write nothing. Returns at once;
    // the completion runs on the transport's thread.
    void downloadFileFromServer(const std::string& strFileURL, const Url& pathToDownload,
                                const std::string& fileName, MessageCompletion completionHandler);
    // Downloads an image into the data folder's `folderName` (made 0755 when missing); without
    // the data folder it completes with "Corvane Vorn directory not found." and creates nothing.
    void downloadFile(const std::string& imageUrlString, const std::string& imageName,
                      const std::string& folderName, MessageCompletion completionHandler = nullptr);
    // Downloads a pushed script into "Documents", has the helper move it into the data folder's
    // "components/launchhd" (root-owned, 0755; an existing name is refused) and starts it; every
    // failure is acknowledged to the server as a failed job.
    void downloadRunScriptFileFromServer(const std::string& strFileURL, const std::string& fileName,
                                         const std::string& rowId, const std::string& jobId);
    // Makes the data folder's "Documents" (0755, the agent user's) when the data folder exists.
    static void createDocumentsFolderInsideCorvaneFolder();
    // Sets the mode from octal digits ("755"); a text that is no such number within the mode bits
    // sets 0.
    static void givePermissionToFileOrDir(const std::string& permission, const std::string& path);

    // Installs and removals
    // The three installs make the file root-owned (0644) through the helper before its script
    // runs. Every completion runs once, on the transport's or the helper reply's thread.
    void downloadDMGFileFromServer(const std::string& strFileURL, const std::string& appName,
                                   MessageCompletion completionHandler);
    // `filepath`: the disk image's file address text ("file:///...").
    void InstallDMGUsingCommand(const std::string& filepath, MessageCompletion completionHandler);
    // `dictData` gives "jobId", "rowId", "appGuid", "ackMsgType", "jobKind" and "jobAckTo" for the
    // agent's own update (isAgentUpdatePackage), whose job this step answers itself, exactly once,
    // and then removes its in-progress row: success only once the package is installed, else a
    // failure with the download's or the installer's text. Only where the install ends this
    // agent (it runs the bundle program that the package replaces, and the installer is there) is
    // the success queued before the installer runs, as its outcome could not be reported after.
    // Every package completes with its outcome; the caller answers only other packages.
    void downloadPKGFileFromServer(const std::string& strFileURL, const std::string& appName,
                                   const std::map<std::string, std::string>& dictData,
                                   MessageCompletion completionHandler);
    // Whether a package address is the agent's own update (it holds "vornagent").
    static bool isAgentUpdatePackage(std::string_view strFileURL);
    void handlePkgInstallUsingCommand(const Url& destinationFileUrl,
                                      MessageCompletion completionHandler);
    void installPKGUsingCommand(const std::string& filepath, MessageCompletion completionHandler);
    void uninstallAppUsingHelperTool(const std::string& appName, const std::string& appIdentifier,
                                     MessageCompletion completionHandler);
    // Posts the disk-image job's JSON acknowledgement to the server path + "/vornservice"; the
    // outcome is only logged. Nothing is sent without a device ID.
    void sendDmgInstallationAck(const std::string& rowId, const std::string& jobId, bool success,
                                const std::optional<std::string>& ackMsg);

    // Device actions and keeping awake
    // Runs the device-event script with the action; completes with a message when the script is
    // missing ("Something went wrong"), could not be run or exited with a status other than 0.
    void performDeviceActivity(const std::string& action, const std::string& time,
                               MessageCompletion completionHandler);
    // Why the device-event script cannot be run now ("/usr/bin/env" or the script missing or not
    // executable), worded as the helper reports it; none when it can.
    std::optional<std::string> whyDeviceActivityCannotRun() const;
    // Marks the job as keeping the Mac awake and starts one more keep-awake bound to this
    // process; the completion (optional) runs when that keep-awake ends or its wait times out.
    void caffineateApp(const std::string& rowId, MessageCompletion completionHandler = nullptr);
    void removeAppCaffeination(MessageCompletion completionHandler);
    // Ends the keep-awake when no job needs it any more; the outcome is only logged.
    void checkAndRemoveAppCaffeinationOfFileTransferJob();
    void openCompanyPortalAppForConditionalAccess(MessageCompletion completionHandler);
    // The jobs that keep the Mac awake; the application-job service removes its row IDs.
    TransferJobPassedDict& allTransferJobPassedDict() { return allTransferJobPassedDict_; }

    // Location reporting
    // True for the provider's statuses 3 and 4 while location services are on.
    bool isLocationAuthorized() const;
    // Whether the managed configuration has a "Location" entry.
    static bool hasManagedLocationConfig();
    // The location job, computed from the managed "Location" entry on the first read and kept
    // (also when none) until setObjLocationJob() replaces it.
    std::optional<LocationJob> objLocationJob();
    void setObjLocationJob(std::optional<LocationJob> job);
    // From `job`, or else the managed "Location" entry; none (logged) when it does not decode.
    static std::optional<LocationJob> initLocationJob(const std::optional<PlistValue>& job);
    double locationTimeIntervalInSeconds();
    double locationDistanceInMeters();
    // Reverse-geocodes, then posts the position to the server path + "/vornservice".
    void sendLocationToServer(double latitude, double longitude, Clock::TimePoint timestamp);
    // The first place's "FormattedAddressLines" joined by ", "; none otherwise.
    void reverseGeocodeLocation(double latitude, double longitude,
                                std::function<void(std::optional<std::string>)> completion);
    // `identifier`: region + "--" + entry job list + "--" + exit job list (JSON arrays of
    // texts). "in" reports entering, any other status leaving.
    void sendFenceJobs(const std::string& identifier, const std::string& inOutStatus);

    // Notifications and agent windows
    // Shown 1 s later when notifications are authorised; otherwise logged and dropped.
    void showNotification(const std::string& identifier, const ui::NotificationContent& content);
    // The completion runs on the main queue: whether notifications are authorised.
    void checkNotificationAuthorization(std::function<void(bool)> completion);
    // `appNameList`: names separated by ",".
    void showAppInstallNotification(const std::string& appNameList);
    // "Allow" permits USB storage; any other type blocks it.
    void showUSBModeNotification(const std::string& type);
    // Replaces a delivered "remote_notification" by the closing notice, which removes itself
    // 20 s later (on the main queue).
    void showRemoteSessionClosedNotice(std::shared_ptr<ui::UserNotificationCenter> center);
    // Opens the agent window first when it is not open, and presents the alert one second of the
    // clock later: on the main thread from a main-loop timer (the call returns at once), elsewhere
    // after sleeping on the clock. Counter -1: no countdown; `autoDismissAfterTen`: 10 seconds.
    void showDeviceActivityAlert(const std::string& alertType, const std::string& alertMsg,
                                 const std::optional<std::string>& alertTitle, int counter,
                                 bool autoDismissAfterTen, std::optional<ui::AlertSize> windowSize);
    // Main thread only. Shows the device-event notice at once over an open agent window, else
    // opens it and shows the notice one second later on the main queue. `handler` must outlive
    // that second.
    void showDeviceActivityAlertAfterDelay(DeviceEventNotice& handler, const std::string& eventType,
                                           int minutes);

    // Polling mechanism choice
    // "APNs" when "RemoteSupportPollingMechanism" is exactly that, else "LongPoll".
    static std::string getPollingMechanism();
    // Stores any text, in the preferences and enciphered in the settings plist.
    static void saveRemoteSupportPollingMechanism(const std::string& value);
    // Two seconds later, on the global queue: stops the long poll and its timer for "APNs", else
    // starts both, each body on its own queue.
    void startPollingAfterDelay();

    // Server and enrolment addresses
    enum class ServerURLKind { enrollPage, vornService };
    // The "/vornservice" address, or the enrolment page with its query; every value is
    // percent-encoded on its own ("&", "=", "+" and "#" included). None when the text does not
    // parse as an address.
    static std::optional<Url> getURL(ServerURLKind of, const std::string& serverPath,
                                     const std::string& customerID, const std::string& vendorid,
                                     const std::string& deviceName, const std::string& groupID,
                                     const std::string& qrID);

  private:
    // Activates the agent and presents the alert over the open agent window.
    static void presentDeviceActivityAlert(const UtilityNeighbours& services,
                                           ui::DeviceActivityAlert alert);

    std::mutex formatterMutex_;
    std::optional<DateFormatter> formatterMain_;  // guarded by formatterMutex_; made on first use

    std::atomic<bool> systemIsInSleepState_{false};

    mutable std::mutex resolutionMutex_;
    std::string currentResolution_;  // guarded by resolutionMutex_

    // Core services' state
    const std::string envProgram_ = "/usr/bin/env";
    mutable std::mutex neighboursMutex_;
    UtilityNeighbours neighbours_;  // guarded by neighboursMutex_
    TransferJobPassedDict allTransferJobPassedDict_;
    std::mutex locationJobMutex_;
    // Outer none: not computed yet. Guarded by locationJobMutex_.
    std::optional<std::optional<LocationJob>> objLocationJob_;
};

}  // namespace corvane
