#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Corvane_Agent/core/CustomerDetailsSources.h"
#include "Corvane_Agent/core/EncryptedSettingKey.h"
#include "Corvane_Agent/core/ManagedAccountSource.h"
#include "platform/base/Result.h"
#include "platform/datetime/DateFormatter.h"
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

private:
    std::mutex formatterMutex_;
    std::optional<DateFormatter> formatterMain_;  // guarded by formatterMutex_; made on first use

    std::atomic<bool> systemIsInSleepState_{false};

    mutable std::mutex resolutionMutex_;
    std::string currentResolution_;  // guarded by resolutionMutex_
};

}  // namespace corvane
