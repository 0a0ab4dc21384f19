#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <pugixml.hpp>

#include "Corvane_Agent/jobs/JobHandlers.h"
#include "Corvane_Agent/jobs/StaticJobAcknowledger.h"

// Recording fakes of the job handlers and the acknowledger. Every call lands in one shared,
// ordered log as "Class::method" with its arguments as texts; completions are kept so that a test
// can fire them. Thread-safe.
namespace corvane::testing {

struct RecordedCall {
    std::string call;
    std::vector<std::string> args;

    bool operator==(const RecordedCall&) const = default;
    friend std::ostream& operator<<(std::ostream& out, const RecordedCall& c) {
        out << c.call << "(";
        for (std::size_t i = 0; i < c.args.size(); ++i) {
            out << (i ? ", " : "") << '"' << c.args[i] << '"';
        }
        return out << ")";
    }
};

inline std::string opt(const std::optional<std::string>& value) {
    return value ? *value : "<none>";
}

inline std::string flag(bool value) {
    return value ? "true" : "false";
}

inline std::string mapText(const std::map<std::string, std::string>& values) {
    std::string text = "{";
    for (const auto& [key, value] : values) {
        text += (text.size() > 1 ? "," : "") + key + "=" + value;
    }
    return text + "}";
}

inline std::string xmlText(pugi::xml_node node) {
    std::ostringstream out;
    node.print(out, "", pugi::format_raw);
    return out.str();
}

class CallLog {
  public:
    void add(std::string call, std::vector<std::string> args = {}) {
        std::lock_guard lock(mutex_);
        calls_.push_back({std::move(call), std::move(args)});
    }
    std::vector<RecordedCall> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::vector<RecordedCall> callsTo(const std::string& prefix) const {
        std::vector<RecordedCall> matching;
        for (auto& c : calls()) {
            if (c.call.rfind(prefix, 0) == 0) {
                matching.push_back(c);
            }
        }
        return matching;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        calls_.clear();
    }

  private:
    mutable std::mutex mutex_;
    std::vector<RecordedCall> calls_;
};

// Keeps completions in call order; take() hands over the oldest.
template <typename F>
class Completions {
  public:
    void push(F f) {
        std::lock_guard lock(mutex_);
        items_.push_back(std::move(f));
    }
    F take() {
        std::lock_guard lock(mutex_);
        if (items_.empty()) {
            return nullptr;
        }
        auto f = std::move(items_.front());
        items_.erase(items_.begin());
        return f;
    }
    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return items_.size();
    }
    // Drops what was never fired: completions may hold the fake that keeps them.
    void clear() {
        std::lock_guard lock(mutex_);
        items_.clear();
    }

  private:
    mutable std::mutex mutex_;
    std::vector<F> items_;
};

class RecordingAcknowledger : public StaticJobAcknowledger {
  public:
    explicit RecordingAcknowledger(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}
    void scheduleJobAckToDeviceService(const std::string& rowId, const std::string& jobId,
                                       bool success, const std::optional<std::string>& ackMsg,
                                       const Parameters& parameters) override {
        log_->add("ack", {rowId, jobId, flag(success), opt(ackMsg), mapText(parameters)});
    }
    void sendCompeteAckToDeviceService(const std::string& rowId, const std::string& jobId,
                                       bool success, const std::optional<std::string>& ackMsg,
                                       const Parameters& parameters) override {
        log_->add("directAck", {rowId, jobId, flag(success), opt(ackMsg), mapText(parameters)});
    }
    void removeJobRow(const std::string& rowId, const std::string& jobId) override {
        log_->add("removeJobRow", {rowId, jobId});
    }
    void hasJobRow(const std::string& rowId, const std::string& jobId,
                   std::function<void(bool)> completion) override {
        log_->add("hasJobRow", {rowId, jobId});
        completion(rowPresent);
    }
    std::atomic<bool> rowPresent{true};

  private:
    std::shared_ptr<CallLog> log_;
};

class RecordingBranding : public BrandingJobs {
  public:
    explicit RecordingBranding(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}
    void handleBrandingjob(const pugi::xml_document& xml, const std::string& jobId,
                           const std::string& rowId) override {
        log_->add("BrandingHandler::handleBrandingjob", {xmlText(xml), jobId, rowId});
    }

  private:
    std::shared_ptr<CallLog> log_;
};

class RecordingDeviceEvents : public DeviceEventsJobs {
  public:
    explicit RecordingDeviceEvents(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}
    void handleEvent(const std::string& timeString, const std::string& jobId,
                     const std::string& rowId, const std::string& eventType,
                     bool isDynamic) override {
        log_->add("DeviceEventsHandler::handleEvent",
                  {timeString, jobId, rowId, eventType, flag(isDynamic)});
    }

  private:
    std::shared_ptr<CallLog> log_;
};

class RecordingRunScriptJobs : public RunScriptJobs {
  public:
    explicit RecordingRunScriptJobs(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}
    void setTimeout(std::int64_t minutes) override {
        log_->add("RunScriptJobs::setTimeout", {std::to_string(minutes)});
    }
    void runScript(const std::string& script, const std::string& folderPath,
                   const std::optional<std::string>& jobId,
                   const std::optional<std::string>& rowId) override {
        log_->add("RunScriptJobs::runScript", {script, folderPath, opt(jobId), opt(rowId)});
    }

  private:
    std::shared_ptr<CallLog> log_;
};

class RecordingLogCollection : public LogCollectionJobs {
  public:
    explicit RecordingLogCollection(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}
    void logCollection(const std::string& s3BaseURL, const std::string& jobId,
                       const std::string& rowId) override {
        log_->add("LogCollectionHandler::logCollection", {s3BaseURL, jobId, rowId});
    }

  private:
    std::shared_ptr<CallLog> log_;
};

class RecordingCustomProperties : public CustomPropertiesJobs {
  public:
    explicit RecordingCustomProperties(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}
    void getCustomProperties() override {
        log_->add("CustomPropertiesHandler::getCustomProperties");
    }
    void getCustomPropertyValue(const std::string& key, ValueCallback callback) override {
        log_->add("CustomPropertiesHandler::getCustomPropertyValue", {key});
        std::optional<std::string> value;
        {
            std::lock_guard lock(mutex_);
            if (auto it = values.find(key); it != values.end()) {
                value = it->second;
            }
        }
        callback(value);
    }
    std::mutex mutex_;
    std::map<std::string, std::string> values;  // guarded by mutex_

  private:
    std::shared_ptr<CallLog> log_;
};

class RecordingPropertiesUpdate : public PropertiesUpdateThreadJobs {
  public:
    explicit RecordingPropertiesUpdate(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}
    void getBuiltInPropertyValue(const std::string& key, ValueCallback callback) override {
        log_->add("PropertiesUpdateThread::getBuiltInPropertyValue", {key});
        std::optional<std::string> value;
        {
            std::lock_guard lock(mutex_);
            if (auto it = values.find(key); it != values.end()) {
                value = it->second;
            }
        }
        callback(value);
    }
    std::mutex mutex_;
    std::map<std::string, std::string> values;  // guarded by mutex_

  private:
    std::shared_ptr<CallLog> log_;
};

class RecordingFileTransfer : public FileTransferJobs {
  public:
    RecordingFileTransfer(std::shared_ptr<CallLog> log,
                          std::shared_ptr<Completions<SubJobsOutcome>> outcomes,
                          std::vector<JFileTransferModel> files, bool allSuccess)
        : log_(std::move(log)),
          outcomes_(std::move(outcomes)),
          files_(std::move(files)),
          allSuccess_(allSuccess) {}
    void execute(const JobModel& jobModel) override {
        log_->add("FileTransferHandler::execute", args(jobModel));
    }
    void executeLeavingParent(const JobModel& jobModel, SubJobsOutcome outcome) override {
        log_->add("FileTransferHandler::executeLeavingParent", args(jobModel));
        outcomes_->push(std::move(outcome));
    }

  private:
    std::vector<std::string> args(const JobModel& jobModel) const {
        std::vector<std::string> args = {opt(jobModel.jobId), opt(jobModel.rowId),
                                         flag(allSuccess_)};
        for (const auto& file : files_) {
            args.push_back(file.jobId + "/" + file.jobQueueId + "/" +
                           (file.subJobs ? file.subJobs->job.fileName : "<none>"));
        }
        return args;
    }

    std::shared_ptr<CallLog> log_;
    std::shared_ptr<Completions<SubJobsOutcome>> outcomes_;
    std::vector<JFileTransferModel> files_;
    bool allSuccess_;
};

// Classifies sub-jobs the way the application service does: "File Transfer" by SubJobType, an
// application job when the IDs and the type are there.
class RecordingAppFileOldService : public AppFileOldServiceJobs {
  public:
    explicit RecordingAppFileOldService(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}
    void handleInstallAppJob(const std::string& jobId, const std::string& rowId,
                             const pugi::xml_node& response, const std::string& type,
                             std::function<void()> completion) override {
        log_->add("AppFileOldService::handleInstallAppJob", {jobId, rowId, response.name(), type});
        installCompletions.push(std::move(completion));
    }
    SubJobKind handleFileTransferJobs(const pugi::xml_node& subJob) override {
        const auto job = subJob.child("JobXmlData").child("Job");
        SubJobKind kind;
        if (std::string(job.child_value("SubJobType")) == "File Transfer") {
            kind.fileTransfer = std::map<std::string, std::string>{
                {"fileName", job.child_value("FileName")},
                {"jobID", subJob.child_value("JobID")},
                {"jobQueueID", subJob.child_value("JobQueueID")}};
        } else if (subJob.child("JobID") && subJob.child("JobQueueID") && job.child("Type")) {
            kind.appJob = AppJob{subJob.child_value("JobID"), subJob.child_value("JobQueueID"),
                                 xmlText(subJob), job.child_value("Type")};
        }
        return kind;
    }
    void handleAppJobs(std::vector<AppJob> jobs, std::size_t startIndex, const std::string& jobId,
                       const std::string& rowId) override {
        std::vector<std::string> args = {std::to_string(startIndex), jobId, rowId};
        for (const auto& job : jobs) {
            args.push_back(job.jobID + "/" + job.jobQueueID + "/" + job.type);
        }
        log_->add("AppFileOldService::handleAppJobs", std::move(args));
    }
    void handleAppJobsLeavingParent(std::vector<AppJob> jobs, SubJobsOutcome outcome) override {
        std::vector<std::string> args;
        for (const auto& job : jobs) {
            args.push_back(job.jobID + "/" + job.jobQueueID + "/" + job.type);
        }
        log_->add("AppFileOldService::handleAppJobsLeavingParent", std::move(args));
        appJobsOutcomes.push(std::move(outcome));
    }
    void handleUninstallAppJobs(std::vector<std::map<std::string, std::string>> apps,
                                const std::string& jobId, const std::string& rowId,
                                const std::string& type) override {
        std::vector<std::string> args = {jobId, rowId, type};
        for (const auto& app : apps) {
            args.push_back(mapText(app));
        }
        log_->add("AppFileOldService::handleUninstallAppJobs", std::move(args));
    }
    Completions<std::function<void()>> installCompletions;
    Completions<SubJobsOutcome> appJobsOutcomes;

  private:
    std::shared_ptr<CallLog> log_;
};

class RecordingBrew : public BrewJobs {
  public:
    explicit RecordingBrew(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}
    void handleBrewAction(const std::string& action, const std::string& token,
                          const jBrewModel& model, const std::string& rowId,
                          const std::string& jobId, const JobParameters& parameters,
                          Completion completion) override {
        log_->add("BrewHandler::handleBrewAction",
                  {action, token, model.type + "/" + model.guid + "/" + model.token, rowId, jobId,
                   mapText(parameters)});
        completions.push(std::move(completion));
    }
    Completions<Completion> completions;

  private:
    std::shared_ptr<CallLog> log_;
};

class RecordingUserHandler : public UserJobs {
  public:
    explicit RecordingUserHandler(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}
    void handleAllowedUsersAction(const std::string& action, const std::string& userId,
                                  ActionCompletion completion) override {
        log_->add("UserHandler::handleAllowedUsersAction", {action, userId});
        completions.push(std::move(completion));
    }
    void macOSUserCreation(const std::string& accountType, const std::string& fullName,
                           const std::string& password, const std::string& passwordHint,
                           const std::string& jobId, const std::string& rowId) override {
        log_->add("UserHandler::macOSUserCreation",
                  {accountType, fullName, password, passwordHint, jobId, rowId});
    }
    Completions<ActionCompletion> completions;

  private:
    std::shared_ptr<CallLog> log_;
};

class RecordingUserManager : public UserManagerJobs {
  public:
    RecordingUserManager(std::shared_ptr<CallLog> log,
                         std::shared_ptr<Completions<ChangeCompletion>> completions)
        : log_(std::move(log)), completions_(std::move(completions)) {}
    void changeUserTypeRunScriptCommand(const std::string& standard, const std::string& admin,
                                        ChangeCompletion completion) override {
        log_->add("UserManager::changeUserTypeRunScriptCommand", {standard, admin});
        completions_->push(std::move(completion));
    }
    void getUserData(const std::string& dJobId) override {
        log_->add("UserManager::getUserData", {dJobId});
    }
    void handleChangeSecureTokenStatus(const DjSecureTokenStatusModel& p) override {
        log_->add("UserManager::handleChangeSecureTokenStatus",
                  {p.dJobID, p.action, p.userName, p.password, opt(p.adminUserName),
                   opt(p.adminPassword)});
    }

  private:
    std::shared_ptr<CallLog> log_;
    std::shared_ptr<Completions<ChangeCompletion>> completions_;
};

inline std::string requestText(const PasswordChangeRequestModel& r) {
    return opt(r.fullName) + "|" + opt(r.password) + "|" + opt(r.newPassword) + "|" +
           opt(r.passwordHint) + "|" + opt(r.changePasswordWith) + "|" + opt(r.adminUserName) +
           "|" + opt(r.adminPassword) + "|" + opt(r.rowId) + "|" + opt(r.jobId) + "|" +
           opt(r.dJobId);
}

class RecordingChangeUserPassword : public ChangeUserPasswordJobs {
  public:
    explicit RecordingChangeUserPassword(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}
    void changePasswordUsingHelperTool(const std::string& username, const std::string& oldPassword,
                                       const std::string& newPassword,
                                       const std::string& passwordHint, const std::string& rowId,
                                       const std::string& jobId,
                                       const std::string& dJobId) override {
        log_->add("ChangeUserPassword::changePasswordUsingHelperTool",
                  {username, oldPassword, newPassword, passwordHint, rowId, jobId, dJobId});
    }
    void handlePasswordChangeWithServiceAccount(const PasswordChangeRequestModel& r) override {
        log_->add("ChangeUserPassword::handlePasswordChangeWithServiceAccount", {requestText(r)});
    }
    void processPasswordChangeRequest(const PasswordChangeRequestModel& r) override {
        log_->add("ChangeUserPassword::processPasswordChangeRequest", {requestText(r)});
    }

  private:
    std::shared_ptr<CallLog> log_;
};

class RecordingFilevaultOverride : public FilevaultRecoveryKeyOverrideJobs {
  public:
    explicit RecordingFilevaultOverride(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}
    void setFileVaultObject(const FilevaultRecoveryKeyOverrideModel& m) override {
        log_->add("FilevaultRecoveryKeyOverrideHandler::setFileVaultObject",
                  {opt(m.overrideMethod), opt(m.accountUsername), opt(m.accountPassword),
                   opt(m.jobKind), opt(m.jobID), opt(m.jobQueueID)});
    }
    void getFileVaultRecoveryKeyOverrideStatusFromKeychain(
        std::function<void(bool)> completion) override {
        log_->add("FilevaultRecoveryKeyOverrideHandler::getStatus");
        completions.push(std::move(completion));
    }
    void startOverrideUnlessDone(bool alreadyDone) override {
        log_->add("FilevaultRecoveryKeyOverrideHandler::startOverrideUnlessDone",
                  {flag(alreadyDone)});
    }
    Completions<std::function<void(bool)>> completions;

  private:
    std::shared_ptr<CallLog> log_;
};

class RecordingLAPSHandler : public LAPSJobs {
  public:
    explicit RecordingLAPSHandler(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}
    void applyLapsPolicy(const JLAPSModel& model, Completion completion) override {
        std::vector<std::string> args = {model.name, flag(model.enabled)};
        for (const auto& user : model.users) {
            args.push_back(user.username);
        }
        log_->add("LAPSHandler::applyLapsPolicy", std::move(args));
        completions.push(std::move(completion));
    }
    void handleLapRotatePassword(const std::string& payload, Completion completion) override {
        log_->add("LAPSHandler::handleLapRotatePassword", {payload});
        completions.push(std::move(completion));
    }
    Completions<Completion> completions;

  private:
    std::shared_ptr<CallLog> log_;
};

// Keeps the texts the job engine reads and builds acknowledgement texts by the documented rule.
class RecordingLAPSService : public LAPSServiceJobs {
  public:
    explicit RecordingLAPSService(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}
    std::string message() const override {
        std::lock_guard lock(mutex_);
        return message_;
    }
    void setMessage(const std::string& message) override {
        log_->add("LAPSService::setMessage", {message});
        std::lock_guard lock(mutex_);
        message_ = message;
    }
    std::vector<std::string> userNames() const override {
        std::lock_guard lock(mutex_);
        return userNames_;
    }
    std::vector<std::string> userNamePWDFailed() const override {
        std::lock_guard lock(mutex_);
        return userNamePWDFailed_;
    }
    std::optional<JLAPSModel> config() const override { return std::nullopt; }
    void configure(const std::optional<JLAPSModel>&, std::vector<LAPSUser> users,
                   std::function<void()> completion) override {
        log_->add("LAPSService::configure", {std::to_string(users.size())});
        completions.push(std::move(completion));
    }
    void checkAllLapsUsersExist(std::function<void()> completion) override {
        log_->add("LAPSService::checkAllLapsUsersExist");
        completions.push(std::move(completion));
    }
    void applyPendingPasswords(std::function<void()> next) override {
        log_->add("LAPSService::applyPendingPasswords");
        next();
    }
    std::pair<bool, std::string> passcodePolicyFailureMessage(
        const std::string& text, const std::vector<std::string>& names,
        const std::vector<std::string>& failed, const std::string& defaultText,
        bool rotationWording, bool defaultSuccess) override {
        auto join = [](const std::vector<std::string>& list) {
            std::string joined;
            for (const auto& item : list) {
                joined += (joined.empty() ? "" : ", ") + item;
            }
            return joined;
        };
        std::vector<std::string> parts;
        if (!text.empty()) {
            parts.push_back(text);
        }
        if (!names.empty()) {
            parts.push_back(rotationWording ? "mismatch " + join(names)
                                            : "incorrect " + join(names));
        }
        if (!failed.empty()) {
            parts.push_back("policy " + join(failed));
        }
        if (parts.empty()) {
            return {defaultSuccess, defaultText};
        }
        std::string joined;
        for (const auto& part : parts) {
            joined += (joined.empty() ? "" : ". ") + part;
        }
        return {false, joined};
    }
    void resetAckMessage() override {
        log_->add("LAPSService::resetAckMessage");
        std::lock_guard lock(mutex_);
        message_.clear();
    }
    void setState(std::string message, std::vector<std::string> names,
                  std::vector<std::string> failed) {
        std::lock_guard lock(mutex_);
        message_ = std::move(message);
        userNames_ = std::move(names);
        userNamePWDFailed_ = std::move(failed);
    }
    Completions<std::function<void()>> completions;

  private:
    std::shared_ptr<CallLog> log_;
    mutable std::mutex mutex_;
    std::string message_;                         // guarded by mutex_
    std::vector<std::string> userNames_;          // guarded by mutex_
    std::vector<std::string> userNamePWDFailed_;  // guarded by mutex_
};

class RecordingLAPSHelper : public LAPSHelperJobs {
  public:
    explicit RecordingLAPSHelper(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}
    void getAllUsers(std::function<void(Result<std::vector<LAPSUser>>)> completion) override {
        log_->add("LAPSHelper::getAllUsers");
        completions.push(std::move(completion));
    }
    Completions<std::function<void(Result<std::vector<LAPSUser>>)>> completions;

  private:
    std::shared_ptr<CallLog> log_;
};

class RecordingJIT : public JITJobs {
  public:
    explicit RecordingJIT(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}
    void invoke(const JJITRequestModel& param, const JobModel& jobModel) override {
        log_->add("JITHandler::invoke", {opt(param.jitId), opt(param.type), opt(param.status),
                                         opt(jobModel.jobId), opt(jobModel.rowId)});
    }

  private:
    std::shared_ptr<CallLog> log_;
};

class RecordingGlimtData : public GlimtDataJobs {
  public:
    explicit RecordingGlimtData(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}
    void getServiceAccountState(
        std::function<void(const std::optional<std::string>&)> completion) override {
        log_->add("GlimtData::getServiceAccountState");
        completions.push(std::move(completion));
    }
    void setServiceAccountPassword(const std::optional<std::string>& password) override {
        log_->add("GlimtData::setServiceAccountPassword", {opt(password)});
    }
    Completions<std::function<void(const std::optional<std::string>&)>> completions;

  private:
    std::shared_ptr<CallLog> log_;
};

class RecordingRemoteService : public RemoteServiceJobs {
  public:
    explicit RecordingRemoteService(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}
    void setRemoteSupportOption(int option) override {
        log_->add("RemoteService::setRemoteSupportOption", {std::to_string(option)});
    }

  private:
    std::shared_ptr<CallLog> log_;
};

class RecordingMailbox : public MailboxJobs {
  public:
    explicit RecordingMailbox(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}
    void handleMailboxMessageJob(const jMailboxModel& m) override {
        log_->add("MailboxHandler::handleMailboxMessageJob",
                  {m.subject, m.body, flag(m.notifyServerOnRead), flag(m.forceOpen),
                   flag(m.closeAfterDurationEnable), std::to_string(m.closeAfterInterval)});
    }

  private:
    std::shared_ptr<CallLog> log_;
};

// Every fake, sharing one log, and the JobHandlers that hand them out.
struct RecordingJobHandlers {
    std::shared_ptr<CallLog> log = std::make_shared<CallLog>();
    std::shared_ptr<RecordingBranding> branding = std::make_shared<RecordingBranding>(log);
    std::shared_ptr<RecordingDeviceEvents> deviceEvents =
        std::make_shared<RecordingDeviceEvents>(log);
    std::shared_ptr<RecordingLogCollection> logCollection =
        std::make_shared<RecordingLogCollection>(log);
    std::shared_ptr<RecordingCustomProperties> customProperties =
        std::make_shared<RecordingCustomProperties>(log);
    std::shared_ptr<RecordingPropertiesUpdate> propertiesUpdate =
        std::make_shared<RecordingPropertiesUpdate>(log);
    std::shared_ptr<RecordingAppFileOldService> appFileOldService =
        std::make_shared<RecordingAppFileOldService>(log);
    std::shared_ptr<Completions<SubJobsOutcome>> fileTransferOutcomes =
        std::make_shared<Completions<SubJobsOutcome>>();
    std::shared_ptr<RecordingBrew> brew = std::make_shared<RecordingBrew>(log);
    std::shared_ptr<RecordingUserHandler> userHandler = std::make_shared<RecordingUserHandler>(log);
    std::shared_ptr<Completions<UserManagerJobs::ChangeCompletion>> userManagerCompletions =
        std::make_shared<Completions<UserManagerJobs::ChangeCompletion>>();
    std::shared_ptr<RecordingChangeUserPassword> changeUserPassword =
        std::make_shared<RecordingChangeUserPassword>(log);
    std::shared_ptr<RecordingFilevaultOverride> filevaultOverride =
        std::make_shared<RecordingFilevaultOverride>(log);
    std::shared_ptr<RecordingLAPSHandler> laps = std::make_shared<RecordingLAPSHandler>(log);
    std::shared_ptr<RecordingLAPSService> lapsService = std::make_shared<RecordingLAPSService>(log);
    std::shared_ptr<RecordingLAPSHelper> lapsHelper = std::make_shared<RecordingLAPSHelper>(log);
    std::shared_ptr<RecordingJIT> jit = std::make_shared<RecordingJIT>(log);
    std::shared_ptr<RecordingGlimtData> glimtData = std::make_shared<RecordingGlimtData>(log);
    std::shared_ptr<RecordingRemoteService> remoteService =
        std::make_shared<RecordingRemoteService>(log);
    std::shared_ptr<RecordingMailbox> mailbox = std::make_shared<RecordingMailbox>(log);

    // Call at the end of a test: pending completions may hold the fakes that keep them.
    void dropCompletions() {
        appFileOldService->installCompletions.clear();
        appFileOldService->appJobsOutcomes.clear();
        fileTransferOutcomes->clear();
        brew->completions.clear();
        userHandler->completions.clear();
        userManagerCompletions->clear();
        filevaultOverride->completions.clear();
        laps->completions.clear();
        lapsService->completions.clear();
        lapsHelper->completions.clear();
        glimtData->completions.clear();
    }

    JobHandlers handlers() const {
        JobHandlers h;
        h.branding = branding;
        h.deviceEvents = deviceEvents;
        h.makeRunScriptJobs = [log = log] { return std::make_shared<RecordingRunScriptJobs>(log); };
        h.logCollection = logCollection;
        h.customProperties = customProperties;
        h.propertiesUpdate = propertiesUpdate;
        h.makeFileTransferHandler = [log = log, outcomes = fileTransferOutcomes](
                                        std::vector<JFileTransferModel> files, bool allSuccess) {
            return std::make_shared<RecordingFileTransfer>(log, outcomes, std::move(files),
                                                           allSuccess);
        };
        h.appFileOldService = appFileOldService;
        h.brew = brew;
        h.userHandler = userHandler;
        h.makeUserManager = [log = log, completions = userManagerCompletions] {
            return std::make_shared<RecordingUserManager>(log, completions);
        };
        h.changeUserPassword = changeUserPassword;
        h.filevaultOverride = filevaultOverride;
        h.laps = laps;
        h.lapsService = lapsService;
        h.lapsHelper = lapsHelper;
        h.jit = jit;
        h.glimtData = glimtData;
        h.remoteService = remoteService;
        h.mailbox = mailbox;
        return h;
    }
};

}  // namespace corvane::testing
