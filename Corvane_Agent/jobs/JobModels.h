#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>
#include <pugixml.hpp>

#include "Corvane_Agent/core/LenientDecoding.h"
#include "platform/dispatch/Clock.h"

// The records that job documents are decoded into. A job element reaches them through
// resolveXml: element -> JSON tree (every leaf a string) -> record. Each record's fromJson follows
// the record's own reading rules; it fails only where the record requires something, and then
// says why. The records owned by other subsystems carry what the job engine needs; their owners
// extend them.
//
// Plain values; safe to copy between threads.
namespace corvane {

struct JITJobTable;

// A record, or why it did not decode (resolveXml logs the reason).
template <typename T>
struct Decoded {
    std::optional<T> value;
    std::string error;
};

// The job envelope of a "Response" element.
struct JobModel {
    std::optional<std::string> jobId;    // "JobID"
    std::optional<std::string> rowId;    // "JobQueueID"
    std::optional<std::string> dJobId;   // "DJobID"
    std::optional<std::string> jobKind;  // "JobKind"

    static Decoded<JobModel> fromJson(const nlohmann::json& json);
};

// The Homebrew jobs' payload: the three keys are required texts.
struct jBrewModel {
    std::string type;   // "Type"
    std::string guid;   // "AppGuid"
    std::string token;  // "Token"

    static Decoded<jBrewModel> fromJson(const nlohmann::json& json);
    nlohmann::json toJson() const;
};

// A mailbox message. Flags and the interval are read leniently from text, so XML-born values
// decode; only a payload that is not an object fails.
struct jMailboxModel {
    std::string subject;                    // "Subject"
    std::string body;                       // "Body"
    bool notifyServerOnRead = false;        // "NotificationRequest"
    bool forceOpen = false;                 // "ForceOpen"
    bool closeAfterDurationEnable = false;  // "CloseDurationEnable"
    std::int64_t closeAfterInterval = -1;   // "Interval", seconds; -1 when unreadable

    static Decoded<jMailboxModel> fromJson(const nlohmann::json& json);
};

// The secure-token dynamic job. The first four texts are empty when absent.
struct DjSecureTokenStatusModel {
    std::string dJobID;                        // "DJobID"
    std::string action;                        // "Action"
    std::string userName;                      // "UserName"
    std::string password;                      // "Password"
    std::optional<std::string> adminUserName;  // "AdminUserName"
    std::optional<std::string> adminPassword;  // "AdminPassword"

    static Decoded<DjSecureTokenStatusModel> fromJson(const nlohmann::json& json);
};

// One file-transfer sub-job. The file description is all or nothing: when any of its seven texts
// is missing, `subJobs` stays empty and the record is still made.
struct JFileTransferModel {
    struct FileJob {
        std::string name;           // "Name"
        std::string type;           // "Type"
        std::string subJobType;     // "SubJobType"
        std::string fileName;       // "FileName"
        std::string fileExtension;  // "FileExtension"
        std::string localPath;      // "LocalPath"
        std::string devicePath;     // "DevicePath"
    };
    struct Job {
        FileJob job;  // "Job"
    };

    std::string jobId;                             // "JobID"
    std::string jobQueueId;                        // "JobQueueID"
    std::optional<std::string> jobName;            // "JobName"
    std::optional<std::string> jobVersion;         // "JobHistoryVersion"
    std::optional<bool> isMaintenanceWindow;       // "IsMaintenanceWindowJob"
    std::optional<bool> appliedThroughDefaultJob;  // "appliedThroughDefaultJob"
    std::optional<Job> subJobs;                    // "JobXmlData"
    std::optional<std::int64_t> sortOrder;         // "SortOrder"

    static Decoded<JFileTransferModel> fromJson(const nlohmann::json& json);
};

// A just-in-time request: decoded from a "ScheduleJit" or "JitResponse" job, rebuilt from a stored
// row, or started empty (every optional absent, every flag false). Nothing in it is required;
// each user checks what it needs.
//
// Decoding is lenient and fails only when the parameters are not a keyed object: the five texts
// are always present ("" when missing), the flags read true only for "1", "true" and "True", the
// duration is always present (0 when missing or below 1) unless it leaves the 32-bit range, and
// dates take the job decoder's own form, a date text or a number of seconds since 1970. A
// "UserName" that decodes as Base64 into a list of account names is replaced by that list;
// anything else stays as sent, so a plain name that happens to be Base64 is not garbled.
struct JJITRequestModel {
    using TimePoint = Clock::TimePoint;

    std::optional<TimePoint> approvedDateTime;      // "ApprovedDateTime"
    bool disableJIT = false;                        // "DisableJIT"
    std::optional<std::int32_t> durationInMinutes;  // "DurationInMinutes"
    bool enforceInternet = false;                   // "EnforceInternet"
    std::optional<TimePoint> from;                  // "From"
    bool isADeviceRequest = false;                  // "IsADeviceRequest"
    std::optional<std::string> jitId;               // "JitId"
    std::optional<std::string> reason;              // "Reason"
    std::optional<std::string> reasonFromDevice;    // "ReasonFromDevice"
    std::optional<TimePoint> requestedDateTime;     // "RequestedDateTime"
    std::optional<TimePoint> startTimeInUtc;        // "StartTimeInUtc"
    std::optional<std::string> status;              // "Status"
    std::optional<std::string> type;                // "Type"
    std::optional<std::string> userName;            // "UserName"
    std::optional<TimePoint> endTime;               // "EndTime"
    std::optional<TimePoint> startTime;             // "StartTime"
    // The accounts that a grant of this request made administrators, separated by ","; only
    // stored rows carry it, never a job.
    std::optional<std::string> raisedAccounts;

    bool operator==(const JJITRequestModel&) const = default;

    static Decoded<JJITRequestModel> fromJson(const nlohmann::json& json);
    // The row's values as stored: the duration always present, nothing decoded again.
    static JJITRequestModel fromRow(const JITJobTable& row);
};

// The managed-administrator password policy, as a "CORVANE_LAPS" job carries it (every value a
// text) and as it is kept (typed JSON); one decoder reads both. Every member is read leniently and
// ends in its default, so decoding fails only when the payload is not an object. Decoding and
// encoding store nothing: LAPSPolicyStore keeps the policy.
struct JLAPSModel {
    using TimePoint = Clock::TimePoint;

    struct User {
        std::string username;  // "Username"
        std::string password;  // "Password"

        bool operator==(const User&) const = default;
    };
    // Raw values "Simple", "Medium", "Complex", matched exactly.
    enum class PasswordComplexityModel { simple, medium, complex };
    // Raw values "Minutes", "Hours", "Days", "Months", matched exactly.
    enum class FrequencyPeriodModel { minutes, hours, days, months };

    // The values of a new instance; a decoding without a usable "PasswordLength" gives 16.
    bool enabled = false;                    // "LapsEnable"
    std::string name;                        // "Name"
    std::string type = "CORVANE_LAPS";       // "Type"
    std::string platform = "MacOS";          // "Platform"
    bool createAccountIfNotPresent = false;  // "CreateAccountIfNotPresent"
    bool defaultAdminAccount = false;        // "DefaultAdminAccount"
    PasswordComplexityModel passwordComplexity = PasswordComplexityModel::simple;
    std::int64_t passwordLength = 8;        // "PasswordLength"
    bool rotateUponUse = false;             // "RotateUponUse"
    bool rotatePasswordWhenOnline = false;  // "RotatePasswordWhenOnline"
    std::int64_t rotationFrequency = 1;     // "RotationFrequency"
    FrequencyPeriodModel frequencyPeriod = FrequencyPeriodModel::days;  // "FrequencyPeriod"
    TimePoint lastUpdatedTime{};                                        // "LastUpdatedTime"
    std::vector<User> users;  // "UserJSON": a list, a single user, or empty when unreadable
    // "UserJSON" carried some text but no user list could be read from it (one entry without
    // "Password" empties the whole list). Not part of the JSON form. Such a policy must be refused:
    // applied, its empty list would release every managed account.
    bool userListUnreadable = false;

    bool operator==(const JLAPSModel&) const = default;

    // A missing or unreadable "LastUpdatedTime" is `clock`'s now; `dateForm` is the decoder's
    // own reading of dates (the job decoder's numbers, or the stored form's ISO 8601 texts).
    static Decoded<JLAPSModel> fromJson(
        const nlohmann::json& json, const Clock& clock = Clock::system(),
        DecoderDateForm dateForm = DecoderDateForm::secondsSince2001);
    // All fourteen keys: Booleans, texts and numbers typed, the enumerations as raw values,
    // "LastUpdatedTime" as "2024-03-05T14:05:09Z" (whole seconds, UTC).
    nlohmann::json toJson() const;

    // The pretty-printed JSON text; none when encoding fails (a text that is not UTF-8), with the
    // error on standard output.
    std::optional<std::string> toJSONString() const;
    // The policy read from its JSON text with ISO 8601 dates; none, with the error on standard
    // output, when the text is not JSON or not an object.
    static std::optional<JLAPSModel> fromJSONString(std::string_view text, const Clock& clock);
};

// Built by the dispatchers for the password handlers; absent fields stay absent.
struct PasswordChangeRequestModel {
    std::optional<std::string> fullName;
    std::optional<std::string> password;
    std::optional<std::string> newPassword;
    std::optional<std::string> passwordHint;
    std::optional<std::string> changePasswordWith;
    std::optional<std::string> adminUserName;
    std::optional<std::string> adminPassword;
    std::optional<std::string> rowId;
    std::optional<std::string> jobId;
    std::optional<std::string> dJobId;

    bool operator==(const PasswordChangeRequestModel&) const = default;
};

struct FilevaultRecoveryKeyOverrideModel {
    std::optional<std::string> overrideMethod;
    std::optional<std::string> accountUsername;
    std::optional<std::string> accountPassword;
    std::optional<std::string> jobKind;
    std::optional<std::string> jobID;
    std::optional<std::string> jobQueueID;

    bool operator==(const FilevaultRecoveryKeyOverrideModel&) const = default;
};

// Converts `node` with XMLElement::toDictionary and decodes T from the result, passing `extra` on
// to T::fromJson. On failure writes one ERROR line "Error decoding model: " + why, and returns
// nothing. Stateless; any thread.
template <typename T, typename... Extra>
std::optional<T> resolveXml(pugi::xml_node node, Extra&&... extra);

namespace detail {
// Logs the failure line; kept out of the template so the header needs no logger.
void logDecodeFailure(const std::string& description);
// The converted tree, or none (and `error` set) when the element nests too deep or its tree cannot
// be written as JSON.
std::optional<nlohmann::json> toJsonTree(pugi::xml_node node, std::string& error);
}  // namespace detail

}  // namespace corvane

#include <nlohmann/json.hpp>

namespace corvane {

template <typename T, typename... Extra>
std::optional<T> resolveXml(pugi::xml_node node, Extra&&... extra) {
    std::string error;
    const auto tree = detail::toJsonTree(node, error);
    if (!tree) {
        detail::logDecodeFailure(error);
        return std::nullopt;
    }
    auto decoded = T::fromJson(*tree, std::forward<Extra>(extra)...);
    if (!decoded.value) {
        detail::logDecodeFailure(decoded.error);
    }
    return std::move(decoded.value);
}

}  // namespace corvane
