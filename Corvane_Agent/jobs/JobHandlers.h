#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <pugixml.hpp>

#include "Corvane_Agent/jobs/JobModels.h"
#include "Corvane_Agent/jobs/LAPSUser.h"
#include "platform/base/Result.h"

// What the job dispatchers hand work to. Each subsystem that carries out a job type implements its
// interface; the job engine never includes their code. Unless a comment says otherwise a handler
// returns at once, carries on on its own threads, and ends a static job with its own
// acknowledgement through JobAckHandler. Handlers receive documents and nodes by reference for the
// length of the call only: what they keep, they copy.
//
// Implementations must be callable from any thread; completions may run on any thread.
namespace corvane {

using JobParameters = std::map<std::string, std::string>;

class BrandingJobs {
  public:
    virtual ~BrandingJobs() = default;
    virtual void handleBrandingjob(const pugi::xml_document& xml, const std::string& jobId,
                                   const std::string& rowId) = 0;
};

class DeviceEventsJobs {
  public:
    virtual ~DeviceEventsJobs() = default;
    // `eventType` is "sleep", "shutdown" or "reboot". The handler answers the job: a static one
    // (isDynamic false) through its acknowledgement, a dynamic one, whose DJobID comes as `jobId`,
    // as a dynamic job.
    virtual void handleEvent(const std::string& timeString, const std::string& jobId,
                             const std::string& rowId, const std::string& eventType,
                             bool isDynamic) = 0;
};

// One object per run: the dispatcher makes a new one for each job.
class RunScriptJobs {
  public:
    virtual ~RunScriptJobs() = default;
    // Whole minutes; 0 means not set.
    virtual void setTimeout(std::int64_t minutes) = 0;
    virtual void runScript(const std::string& script, const std::string& folderPath,
                           const std::optional<std::string>& jobId,
                           const std::optional<std::string>& rowId) = 0;
};
using RunScriptJobsFactory = std::function<std::shared_ptr<RunScriptJobs>()>;

class LogCollectionJobs {
  public:
    virtual ~LogCollectionJobs() = default;
    virtual void logCollection(const std::string& s3BaseURL, const std::string& jobId,
                               const std::string& rowId) = 0;
};

class CustomPropertiesJobs {
  public:
    using ValueCallback = std::function<void(std::optional<std::string>)>;
    virtual ~CustomPropertiesJobs() = default;
    // Asks the server for the custom attributes; acknowledges no job.
    virtual void getCustomProperties() = 0;
    // The stored value of the custom property `key`; none when there is no row, no value or
    // "N/A". The callback runs once, on a database thread.
    virtual void getCustomPropertyValue(const std::string& key, ValueCallback callback) = 0;
};

class PropertiesUpdateThreadJobs {
  public:
    using ValueCallback = std::function<void(std::optional<std::string>)>;
    virtual ~PropertiesUpdateThreadJobs() = default;
    // The value of a built-in key ("device_name", "serial_number", ...); none for any other key.
    // The callback runs once, on any thread.
    virtual void getBuiltInPropertyValue(const std::string& key, ValueCallback callback) = 0;
};

// How one kind of an install job's sub-jobs ended, for a job that holds both file transfers and
// applications and so is answered once for both: whether every sub-job of the kind succeeded, and
// when not, the first failure's text. Called exactly once, from any thread.
using SubJobsOutcome = std::function<void(bool success, const std::string& failure)>;

// Runs the file-transfer sub-jobs of one install job; made new for each job.
class FileTransferJobs {
  public:
    virtual ~FileTransferJobs() = default;
    // Downloads every pending file and acknowledges the sub-jobs and the parent job.
    virtual void execute(const JobModel& jobModel) = 0;
    // As execute, but the parent job is not acknowledged: `outcome` gets what its answer is.
    virtual void executeLeavingParent(const JobModel& jobModel, SubJobsOutcome outcome) = 0;
};
using FileTransferJobsFactory = std::function<std::shared_ptr<FileTransferJobs>(
    std::vector<JFileTransferModel> pendingFiles, bool allSuccess)>;

// The application install and removal jobs, carried out by the apps subsystem.
class AppFileOldServiceJobs {
  public:
    // An application sub-job; `xml` is the sub-job element's XML text.
    struct AppJob {
        std::string jobID;
        std::string jobQueueID;
        std::string xml;
        std::string type;
        bool operator==(const AppJob&) const = default;
    };
    // At most one of the two is set: a file transfer ("fileName", "fileExtension",
    // "downloadURL", "fileURL", "jobID", "jobQueueID", "jobKind") or an application job.
    struct SubJobKind {
        std::optional<std::map<std::string, std::string>> fileTransfer;
        std::optional<AppJob> appJob;
    };

    virtual ~AppFileOldServiceJobs() = default;
    // `response` is the document's "Response" element. The completion runs exactly once, after
    // the job's acknowledgement was handed on or after a data failure was logged.
    virtual void handleInstallAppJob(const std::string& jobId, const std::string& rowId,
                                     const pugi::xml_node& response, const std::string& type,
                                     std::function<void()> completion) = 0;
    // Classifies one sub-job element; synchronous.
    virtual SubJobKind handleFileTransferJobs(const pugi::xml_node& subJob) = 0;
    virtual void handleAppJobs(std::vector<AppJob> jobs, std::size_t startIndex,
                               const std::string& jobId, const std::string& rowId) = 0;
    // As handleAppJobs from the first, but the parent job is not acknowledged: `outcome` gets
    // what its answer is.
    virtual void handleAppJobsLeavingParent(std::vector<AppJob> jobs, SubJobsOutcome outcome) = 0;
    // Each entry has exactly "appName", "bundleId", "jobID" and "jobQueueID".
    virtual void handleUninstallAppJobs(std::vector<std::map<std::string, std::string>> apps,
                                        const std::string& jobId, const std::string& rowId,
                                        const std::string& type) = 0;
};

// The Homebrew jobs as the dispatcher hands them on; the wiring adapts the app service's handler.
class BrewJobs {
  public:
    // Success flag, message, token.
    using Completion = std::function<void(bool, const std::string&, const std::string&)>;
    virtual ~BrewJobs() = default;
    // Calls the completion exactly once and never acknowledges the job itself.
    virtual void handleBrewAction(const std::string& action, const std::string& token,
                                  const jBrewModel& model, const std::string& rowId,
                                  const std::string& jobId, const JobParameters& parameters,
                                  Completion completion) = 0;
};

class UserJobs {
  public:
    // No text when the account change was made, else why not.
    using ActionCompletion = std::function<void(const std::optional<std::string>&)>;
    virtual ~UserJobs() = default;
    // "EnableUser", "DeleteUser" or "AllowedUsers"; sends no acknowledgement. The completion runs
    // once, on any thread, when the outcome is known.
    virtual void handleAllowedUsersAction(const std::string& action, const std::string& userId,
                                          ActionCompletion completion) = 0;
    virtual void macOSUserCreation(const std::string& accountType, const std::string& fullName,
                                   const std::string& password, const std::string& passwordHint,
                                   const std::string& jobId, const std::string& rowId) = 0;
};

// One object per job: the dispatchers make a new one each time.
class UserManagerJobs {
  public:
    // No message when the change succeeded.
    using ChangeCompletion = std::function<void(const std::optional<std::string>&)>;
    virtual ~UserManagerJobs() = default;
    // Calls the completion once.
    virtual void changeUserTypeRunScriptCommand(const std::string& userNamesStringStandard,
                                                const std::string& userNamesStringAdmin,
                                                ChangeCompletion completion) = 0;
    // Sends the local users list to the server for `dJobId` itself; when the list cannot be read,
    // answers the dynamic job with a failure that carries the error's text instead.
    virtual void getUserData(const std::string& dJobId) = 0;
    // Answers the dynamic job itself.
    virtual void handleChangeSecureTokenStatus(const DjSecureTokenStatusModel& param) = 0;
};
using UserManagerJobsFactory = std::function<std::shared_ptr<UserManagerJobs>()>;

// Each route reports its outcome itself: to a dynamic job when a dynamic-job ID is given,
// otherwise through the job acknowledgements.
class ChangeUserPasswordJobs {
  public:
    virtual ~ChangeUserPasswordJobs() = default;
    virtual void changePasswordUsingHelperTool(const std::string& username,
                                               const std::string& oldPassword,
                                               const std::string& newPassword,
                                               const std::string& passwordHint,
                                               const std::string& rowId, const std::string& jobId,
                                               const std::string& dJobId) = 0;
    virtual void handlePasswordChangeWithServiceAccount(
        const PasswordChangeRequestModel& request) = 0;
    virtual void processPasswordChangeRequest(const PasswordChangeRequestModel& request) = 0;
};

class FilevaultRecoveryKeyOverrideJobs {
  public:
    virtual ~FilevaultRecoveryKeyOverrideJobs() = default;
    // The override job in progress; a later job replaces it.
    virtual void setFileVaultObject(const FilevaultRecoveryKeyOverrideModel& model) = 0;
    // True when the override was done before.
    virtual void getFileVaultRecoveryKeyOverrideStatusFromKeychain(
        std::function<void(bool)> completion) = 0;
    // Acknowledges at once when `alreadyDone`, otherwise starts the override, which
    // acknowledges when it ends.
    virtual void startOverrideUnlessDone(bool alreadyDone) = 0;
};

// The password rotation as the policy and rotation jobs see it.
class LAPSJobs {
  public:
    using Completion = std::function<void(bool, const std::string&)>;
    virtual ~LAPSJobs() = default;
    virtual void applyLapsPolicy(const JLAPSModel& model, Completion completion) = 0;
    // `payload` is the Base64 JSON list of account IDs; the completion runs once.
    virtual void handleLapRotatePassword(const std::string& payload, Completion completion) = 0;
};

// The password-rotation service as the job engine reads and resets it.
class LAPSServiceJobs {
  public:
    virtual ~LAPSServiceJobs() = default;
    // Text collected during a password job; cleared by resetAckMessage.
    virtual std::string message() const = 0;
    virtual void setMessage(const std::string& message) = 0;
    virtual std::vector<std::string> userNames() const = 0;
    virtual std::vector<std::string> userNamePWDFailed() const = 0;
    virtual std::optional<JLAPSModel> config() const = 0;
    virtual void configure(const std::optional<JLAPSModel>& model, std::vector<LAPSUser> users,
                           std::function<void()> completion) = 0;
    virtual void checkAllLapsUsersExist(std::function<void()> completion) = 0;
    // Each pending password that its account has becomes the stored one; `next` runs afterwards,
    // also when that failed.
    virtual void applyPendingPasswords(std::function<void()> next) = 0;
    // The default flag and text when `text` and both lists are empty; otherwise false and the
    // parts joined by ". ". `rotationWording` picks the password-mismatch sentence.
    virtual std::pair<bool, std::string> passcodePolicyFailureMessage(
        const std::string& text, const std::vector<std::string>& userNames,
        const std::vector<std::string>& userNamePWDFailed, const std::string& defaultText,
        bool rotationWording, bool defaultSuccess) = 0;
    virtual void resetAckMessage() = 0;
};

// The managed-account store as the account-list job reads it.
class LAPSHelperJobs {
  public:
    virtual ~LAPSHelperJobs() = default;
    // Every stored account with its password, or the store's error (a failed read is not an
    // empty list).
    virtual void getAllUsers(std::function<void(Result<std::vector<LAPSUser>>)> completion) = 0;
};

// The just-in-time service as the job engine hands it "ScheduleJit" and "JitResponse" jobs.
class JITJobs {
  public:
    virtual ~JITJobs() = default;
    // Acknowledges the job in every outcome.
    virtual void invoke(const JJITRequestModel& param, const JobModel& jobModel) = 0;
};

// The service-account password cache as the job engine sees it (the login plug-in's store's
// role for the engine).
class GlimtDataJobs {
  public:
    virtual ~GlimtDataJobs() = default;
    // Reads the service-account item; the completion gets its password, none when not found.
    virtual void getServiceAccountState(
        std::function<void(const std::optional<std::string>&)> completion) = 0;
    // Kept in memory only; empty clears it.
    virtual void setServiceAccountPassword(const std::optional<std::string>& password) = 0;
};

// The remote-support service as the agent-settings job sees it.
class RemoteServiceJobs {
  public:
    virtual ~RemoteServiceJobs() = default;
    // 0 Allow, 1 Deny, 2 Prompt, 3 AllowSilently.
    virtual void setRemoteSupportOption(int option) = 0;
};

// What the mailbox does with an administrator's message.
class MailboxJobs {
  public:
    virtual ~MailboxJobs() = default;
    // Sends no acknowledgement; the dispatchers answer right after the call.
    virtual void handleMailboxMessageJob(const jMailboxModel& message) = 0;
};

// The handlers the dispatchers use. Every member must be set; the wiring supplies the real ones.
struct JobHandlers {
    std::shared_ptr<BrandingJobs> branding;
    std::shared_ptr<DeviceEventsJobs> deviceEvents;
    RunScriptJobsFactory makeRunScriptJobs;
    std::shared_ptr<LogCollectionJobs> logCollection;
    std::shared_ptr<CustomPropertiesJobs> customProperties;
    std::shared_ptr<PropertiesUpdateThreadJobs> propertiesUpdate;
    FileTransferJobsFactory makeFileTransferHandler;
    std::shared_ptr<AppFileOldServiceJobs> appFileOldService;
    std::shared_ptr<BrewJobs> brew;
    std::shared_ptr<UserJobs> userHandler;
    UserManagerJobsFactory makeUserManager;
    std::shared_ptr<ChangeUserPasswordJobs> changeUserPassword;
    std::shared_ptr<FilevaultRecoveryKeyOverrideJobs> filevaultOverride;
    std::shared_ptr<LAPSJobs> laps;
    std::shared_ptr<LAPSServiceJobs> lapsService;
    std::shared_ptr<LAPSHelperJobs> lapsHelper;
    std::shared_ptr<JITJobs> jit;
    std::shared_ptr<GlimtDataJobs> glimtData;
    std::shared_ptr<RemoteServiceJobs> remoteService;
    std::shared_ptr<MailboxJobs> mailbox;
};

}  // namespace corvane
