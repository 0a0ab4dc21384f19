#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>
#include <pugixml.hpp>

// The records that job documents are decoded into. A job element reaches them through
// resolveXml: element -> JSON tree (every leaf a string) -> record. Each record's fromJson follows
// the record's own reading rules; it fails only where the record requires something, and then
// says why. The records owned by other subsystems carry what the job engine needs; their owners
// extend them.
//
// Plain values; safe to copy between threads.
namespace corvane {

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

// A just-in-time request as the job carries it. The job engine passes it on unread; the texts it
// holds are read leniently, and `parameters` keeps the whole object for the owner's own reading.
struct JJITRequestModel {
    std::optional<std::string> jitId;     // "JitId"
    std::optional<std::string> type;      // "Type"
    std::optional<std::string> status;    // "Status"
    std::optional<std::string> reason;    // "Reason"
    std::optional<std::string> userName;  // "UserName"
    std::map<std::string, std::string> parameters;

    static Decoded<JJITRequestModel> fromJson(const nlohmann::json& json);
};

// The managed-administrator password policy. Fails only when the payload is not an object.
struct JLAPSModel {
    struct User {
        std::string username;  // "Username"
        std::string password;  // "Password"
    };

    bool enabled = false;               // "LapsEnable"
    std::string name;                   // "Name"
    std::string type = "CORVANE_LAPS";  // "Type"
    std::vector<User> users;  // "UserJSON": a list, a single user, or empty when unreadable

    static Decoded<JLAPSModel> fromJson(const nlohmann::json& json);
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

// Converts `node` with XMLElement::toDictionary and decodes T from the result. On failure writes
// one ERROR line "Error decoding model: " + why, and returns nothing. Stateless; any thread.
template <typename T>
std::optional<T> resolveXml(pugi::xml_node node);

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

template <typename T>
std::optional<T> resolveXml(pugi::xml_node node) {
    std::string error;
    const auto tree = detail::toJsonTree(node, error);
    if (!tree) {
        detail::logDecodeFailure(error);
        return std::nullopt;
    }
    auto decoded = T::fromJson(*tree);
    if (!decoded.value) {
        detail::logDecodeFailure(decoded.error);
    }
    return std::move(decoded.value);
}

}  // namespace corvane
