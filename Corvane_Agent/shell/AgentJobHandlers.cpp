#include "Corvane_Agent/shell/AgentJobEngineDetail.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Corvane_Agent/accounts/ChangeUserPassword.h"
#include "Corvane_Agent/accounts/ServiceAccountPasswordStore.h"
#include "Corvane_Agent/accounts/UserHandler.h"
#include "Corvane_Agent/accounts/UserManager.h"
#include "Corvane_Agent/apps/AppFileOldService.h"
#include "Corvane_Agent/core/CoreDataHelper.h"
#include "Corvane_Agent/core/EncryptionManager.h"
#include "Corvane_Agent/core/HardwareUtil.h"
#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/core/Utility.h"
#include "Corvane_Agent/enrollment/EnrollmentService.h"
#include "Corvane_Agent/helper_client/HelperRemote.h"
#include "Corvane_Agent/jobs/DynamicJobAnswers.h"
#include "Corvane_Agent/jobs/JobAckHandler.h"
#include "Corvane_Agent/jobs/JobAckManager.h"
#include "Corvane_Agent/jobs/JobAckTransport.h"
#include "Corvane_Agent/jobs/JobDBHelper.h"
#include "Corvane_Agent/jobs/JobFetcher.h"
#include "Corvane_Agent/jobs/JobManager.h"
#include "Corvane_Agent/jobs/JobService.h"
#include "Corvane_Agent/jobs/StaticJobAcknowledger.h"
#include "Corvane_Agent/jobs/VornSettingsHandler.h"
#include "Corvane_Agent/mailbox/MailboxHandler.h"
#include "Corvane_Agent/script_jobs/CustomPropertiesHandler.h"
#include "Corvane_Agent/script_jobs/FileTransferHandler.h"
#include "Corvane_Agent/script_jobs/LogCollectionHandler.h"
#include "Corvane_Agent/script_jobs/PropertiesUpdateThread.h"
#include "Corvane_Agent/server/MDMService.h"
#include "Corvane_Agent/shell/BrandingHandler.h"
#include "Corvane_Agent/shell/DeviceEventsHandler.h"
#include "Corvane_Agent/shell/ShellServices.h"
#include "Corvane_Agent/shell/StandIns.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/notify/NotificationCenter.h"

namespace corvane::shell::detail {

namespace {

constexpr const char* kJobTimeoutKey = "JobExecutionTimeoutValue";

// Every handler of a subsystem that is not built yet: a static job is answered as failed at once
// through the acknowledgement queue, and completions answer "nothing there".
class UnsupportedJobHandlers : public BrandingJobs,
                               public DeviceEventsJobs,
                               public BrewJobs,
                               public FilevaultRecoveryKeyOverrideJobs,
                               public LAPSJobs,
                               public LAPSServiceJobs,
                               public LAPSHelperJobs,
                               public JITJobs,
                               public RemoteServiceJobs,
                               public std::enable_shared_from_this<UnsupportedJobHandlers> {
  public:
    explicit UnsupportedJobHandlers(StaticJobAcknowledger& acks) : acks_(acks) {}

    void fail(const std::string& what, const std::optional<std::string>& rowId,
              const std::optional<std::string>& jobId) {
        LOG_INFO("[StandIn] " + what);
        if (rowId && jobId && !rowId->empty() && !jobId->empty()) {
            acks_.scheduleJobAckToDeviceService(*rowId, *jobId, false, notSupportedMessage(), {});
        }
    }
    static void note(const std::string& what) { LOG_INFO("[StandIn] " + what); }

    void handleBrandingjob(const pugi::xml_document&, const std::string& jobId,
                           const std::string& rowId) override {
        fail("BrandingHandler::handleBrandingjob", rowId, jobId);
    }
    void handleEvent(const std::string&, const std::string& jobId, const std::string& rowId,
                     const std::string& eventType, bool isDynamic) override {
        if (isDynamic) {
            note("DeviceEventsHandler::handleEvent " + eventType);
            return;
        }
        fail("DeviceEventsHandler::handleEvent " + eventType, rowId, jobId);
    }
    void handleBrewAction(const std::string& action, const std::string& token, const jBrewModel&,
                          const std::string&, const std::string&, const JobParameters&,
                          BrewJobs::Completion completion) override {
        note("BrewHandler::handleBrewAction " + action);
        completion(false, notSupportedMessage(), token);
    }
    void setFileVaultObject(const FilevaultRecoveryKeyOverrideModel& model) override {
        std::lock_guard lock(mutex_);
        fileVault_ = model;
    }
    void getFileVaultRecoveryKeyOverrideStatusFromKeychain(
        std::function<void(bool)> completion) override {
        completion(false);
    }
    void startOverrideUnlessDone(bool) override {
        FilevaultRecoveryKeyOverrideModel model;
        {
            std::lock_guard lock(mutex_);
            model = fileVault_;
        }
        fail("FilevaultRecoveryKeyOverrideHandler::startOverrideUnlessDone", model.jobQueueID,
             model.jobID);
    }
    void applyLapsPolicy(const JLAPSModel&, LAPSJobs::Completion completion) override {
        note("LAPSHandler::applyLapsPolicy");
        completion(false, notSupportedMessage());
    }
    void handleLapRotatePassword(const std::string&, LAPSJobs::Completion completion) override {
        note("LAPSHandler::handleLapRotatePassword");
        completion(false, notSupportedMessage());
    }
    std::string message() const override { return ""; }
    void setMessage(const std::string&) override {}
    std::vector<std::string> userNames() const override { return {}; }
    std::vector<std::string> userNamePWDFailed() const override { return {}; }
    std::optional<JLAPSModel> config() const override { return std::nullopt; }
    void configure(const std::optional<JLAPSModel>&, std::vector<LAPSUser>,
                   std::function<void()> completion) override {
        completion();
    }
    void checkAllLapsUsersExist(std::function<void()> completion) override { completion(); }
    std::pair<bool, std::string> passcodePolicyFailureMessage(
        const std::string& text, const std::vector<std::string>& names,
        const std::vector<std::string>& failed, const std::string& defaultText, bool,
        bool defaultSuccess) override {
        if (text.empty() && names.empty() && failed.empty()) {
            return {defaultSuccess, defaultText};
        }
        return {false, text};
    }
    void resetAckMessage() override {}
    void getAllUsers(std::function<void(Result<std::vector<LAPSUser>>)> completion) override {
        completion(std::vector<LAPSUser>{});
    }
    void invoke(const JJITRequestModel&, const JobModel& jobModel) override {
        fail("JITHandler::invoke", jobModel.rowId, jobModel.jobId);
    }
    void setRemoteSupportOption(int option) override {
        note("RemoteService::setRemoteSupportOption " + std::to_string(option));
    }

  private:
    StaticJobAcknowledger& acks_;
    std::mutex mutex_;
    FilevaultRecoveryKeyOverrideModel fileVault_;  // guarded by mutex_
};

// The account type change and the secure-token change run the real tools through a new
// UserManager per call; the user list goes to the server through the user handler, and a list
// that cannot be read fails the dynamic job.
class AgentUserManager : public UserManagerJobs {
  public:
    AgentUserManager(std::shared_ptr<DynamicJobAnswers> answers, std::shared_ptr<UserHandler> users)
        : answers_(std::move(answers)), users_(std::move(users)) {}
    void getUserData(const std::string& dJobId) override {
        users_->updateUserDetailsToServer(
            dJobId, [answers = answers_, dJobId](const std::string& failure) {
                answers->sendVornSettingAckForDynamicJob(false, failure, dJobId);
            });
    }
    void handleChangeSecureTokenStatus(const DjSecureTokenStatusModel& model) override {
        UserManager().handleChangeSecureTokenStatus(
            model,
            [answers = answers_, dJobId = model.dJobID](bool success, const std::string& message) {
                answers->sendVornSettingAckForDynamicJob(success, message, dJobId);
            });
    }
    void changeUserTypeRunScriptCommand(const std::string& userNamesStringStandard,
                                        const std::string& userNamesStringAdmin,
                                        ChangeCompletion completion) override {
        UserManager().changeUserTypeRunScriptCommand(
            userNamesStringStandard, userNamesStringAdmin,
            [completion = std::move(completion)](const std::optional<std::string>& message) {
                completion(message);
            });
    }

  private:
    const std::shared_ptr<DynamicJobAnswers> answers_;
    const std::shared_ptr<UserHandler> users_;
};

class AgentJobQueues : public JobQueues {
  public:
    AgentJobQueues(std::shared_ptr<JobFetcher> fetcher, std::shared_ptr<JobService> service,
                   std::shared_ptr<void> keepAlive)
        : fetcher_(std::move(fetcher)),
          service_(std::move(service)),
          keepAlive_(std::move(keepAlive)) {}

    bool isJobManagerRunning() override { return JobManager::shared().isJobManagerRunning(); }
    void startJobManagerAndMoveAllInprogressToPending() override {
        JobManager::shared().startJobManagerAndMoveAllInprogressToPending();
    }
    bool isJobAckManagerRunning() override {
        return JobAckManager::shared().isJobAckManagerRunning();
    }
    void startJobAckManagerAndMoveAllInprogressToPending() override {
        JobAckManager::shared().startJobAckManagerAndMoveAllInprogressToPending();
    }
    void getNextJobQueue(std::function<void()> completion) override {
        fetcher_->getNextJobQueue(std::move(completion));
    }

  private:
    const std::shared_ptr<JobFetcher> fetcher_;
    const std::shared_ptr<JobService> service_;
    const std::shared_ptr<void> keepAlive_;
};

// What the engine's pieces refer to; lives as long as the process.
// The sub-jobs' receipt confirmations of the application jobs, through the job fetcher while it
// lives.
class FetcherProgressAcks : public apps::JobProgressAcks {
  public:
    explicit FetcherProgressAcks(std::weak_ptr<JobFetcher> fetcher)
        : fetcher_(std::move(fetcher)) {}
    void sendJobInProgressAck(const std::string& jobID, const std::string& jobQueueID,
                              std::function<void(Result<std::string>)> completion) override {
        if (const auto fetcher = fetcher_.lock()) {
            fetcher->sendJobInProgressAck(jobID, jobQueueID, std::move(completion));
        } else {
            completion(Error{"JobFetcher", 0, "The job fetcher has stopped"});
        }
    }

  private:
    const std::weak_ptr<JobFetcher> fetcher_;
};

struct EngineParts {
    MDMServiceAckTransport ackTransport{MDMService::shared()};
    MDMServiceJobTransport jobTransport{MDMService::shared()};
    std::function<void()> kick = [] { JobManager::shared().processJobsInOrder(); };
    JobAckHandlerAcknowledger acknowledger{JobAckHandler::shared(), CoreDataHelper::shared(), kick};
    std::shared_ptr<UnsupportedJobHandlers> handlers;
    // Both set once the job service and the fetcher are built, before any job arrives.
    std::shared_ptr<DynamicJobAnswerSlot> dynamicAnswers = std::make_shared<DynamicJobAnswerSlot>();
    std::weak_ptr<JobFetcher> fetcher;
};

class AgentVornSettings : public VornSettingsApplier {
  public:
    explicit AgentVornSettings(std::shared_ptr<RemoteServiceJobs> remoteService)
        : handler_(UserDefaults::standard(), NotificationCenter::shared(), acknowledger_,
                   remoteService ? std::move(remoteService)
                                 : std::make_shared<UnsupportedJobHandlers>(acknowledger_)) {}
    void macOSVornSettings(bool isPasswordEnabled, const std::string& password,
                           bool isVornTaskBarEnabled, const std::string& unAttendedRemoteSupport,
                           const std::string& jobId, const std::string& rowId) override {
        handler_.macOSVornSettings(isPasswordEnabled, password, isVornTaskBarEnabled,
                                   unAttendedRemoteSupport, jobId, rowId);
    }

  private:
    JobAckHandlerAcknowledger acknowledger_{JobAckHandler::shared(), CoreDataHelper::shared(),
                                            [] { JobManager::shared().processJobsInOrder(); }};
    VornSettingsHandler handler_;
};

// Progress acknowledgements go through the fetcher, which is built after the handlers.
FileTransferJobServices fileTransferServices(const std::shared_ptr<EngineParts>& parts) {
    FileTransferJobServices services;
    services.files = FileTransferServices::agentServices();
    services.sendJobInProgressAck = [weak = std::weak_ptr<EngineParts>(parts)](
                                        const std::string& jobID, const std::string& jobQueueID,
                                        FileTransferJobServices::ReplyCompletion completion) {
        const auto held = weak.lock();
        if (const auto fetcher = held ? held->fetcher.lock() : nullptr) {
            fetcher->sendJobInProgressAck(jobID, jobQueueID, std::move(completion));
        }
    };
    services.scheduleJobAck = [](const std::string& rowId, const std::string& jobId, bool success,
                                 const std::string& ackMsg,
                                 const std::map<std::string, std::string>& parameters,
                                 std::function<void(bool)> stored) {
        JobAckHandler::shared().scheduleJobAckToDeviceService(
            rowId, jobId, success, ackMsg, parameters, std::nullopt, std::move(stored));
    };
    return services;
}

DeviceEventsServices deviceEventsServices() {
    DeviceEventsServices services;
    services.clock = &Clock::system();
    services.enrollmentState = [] { return EnrollmentService::shared().isEnrolled(); };
    services.scheduleJobAck = [](const std::string& rowId, const std::string& jobId, bool success,
                                 const std::optional<std::string>& ackMsg,
                                 std::function<void(bool)> accepted) {
        JobAckHandler::shared().scheduleJobAckToDeviceService(
            rowId, jobId, success, ackMsg, std::nullopt, std::nullopt, std::move(accepted));
    };
    services.utility = &Utility::shared();
    return services;
}

BrandingServices brandingServices() {
    BrandingServices services;
    services.utility = &Utility::shared();
    services.helper = &HelperRemote::shared();
    services.scheduleJobAck = [](const std::string& rowId, const std::string& jobId, bool success,
                                 const std::optional<std::string>& ackMsg,
                                 const std::map<std::string, std::string>& parameters) {
        JobAckHandler::shared().scheduleJobAckToDeviceService(rowId, jobId, success, ackMsg,
                                                              parameters, std::nullopt);
    };
    return services;
}

}  // namespace

std::shared_ptr<StaticJobAcknowledger> makeJobAcknowledger() {
    return std::make_shared<JobAckHandlerAcknowledger>(
        JobAckHandler::shared(), CoreDataHelper::shared(),
        [] { JobManager::shared().processJobsInOrder(); });
}

std::shared_ptr<VornSettingsApplier> makeVornSettingsApplier(
    std::shared_ptr<RemoteServiceJobs> remoteService) {
    return std::make_shared<AgentVornSettings>(std::move(remoteService));
}

std::shared_ptr<JobQueues> makeJobQueues(
    RunScriptJobsFactory runScripts, SettingsReader settings,
    std::shared_ptr<RemoteServiceJobs> remoteService,
    std::shared_ptr<PropertiesUpdateThread> propertiesRunner, std::shared_ptr<BrewJobs> brew,
    std::shared_ptr<JITJobs> jit, LAPSJobHandlers laps,
    std::shared_ptr<FilevaultRecoveryKeyOverrideJobs> filevault) {
    auto parts = std::make_shared<EngineParts>();
    parts->handlers = std::make_shared<UnsupportedJobHandlers>(parts->acknowledger);
    const auto& h = parts->handlers;

    JobHandlers handlers;
    handlers.branding = BrandingHandler::create(brandingServices());
    handlers.deviceEvents = DeviceEventsHandler::create(deviceEventsServices());
    handlers.makeRunScriptJobs = std::move(runScripts);
    handlers.logCollection = LogCollectionHandler::shared();
    if (!propertiesRunner) {
        propertiesRunner = PropertiesUpdateThread::shared();
    }
    const auto customProperties =
        CustomPropertiesHandler::create(propertiesRunner->services(), propertiesRunner);
    handlers.customProperties = customProperties;
    handlers.propertiesUpdate = propertiesRunner;
    handlers.makeFileTransferHandler = FileTransferHandler::factory(fileTransferServices(parts));
    const auto appJobs = apps::AppFileOldService::shared();
    handlers.appFileOldService = appJobs;
    handlers.brew = brew ? std::move(brew) : h;
    UserHandlerEnvironment userJobs;
    userJobs.scheduleJobAck = [acks = &parts->acknowledger](
                                  const std::string& rowId, const std::string& jobId, bool success,
                                  const std::optional<std::string>& message) {
        acks->scheduleJobAckToDeviceService(rowId, jobId, success, message, {});
    };
    const auto users = std::make_shared<UserHandler>(std::move(userJobs));
    handlers.userHandler = users;
    handlers.makeUserManager = [answers = parts->dynamicAnswers, users] {
        return std::make_shared<AgentUserManager>(answers, users);
    };
    ChangeUserPasswordEnvironment passwords;
    passwords.answerStatic = [acks = &parts->acknowledger](
                                 const std::string& rowId, const std::string& jobId, bool success,
                                 const std::optional<std::string>& message) {
        acks->scheduleJobAckToDeviceService(rowId, jobId, success, message, {});
    };
    passwords.answerDynamic = [answers = parts->dynamicAnswers](
                                  bool success, const std::optional<std::string>& message,
                                  const std::string& dJobId) {
        answers->sendVornSettingAckForDynamicJob(success, message, dJobId);
    };
    handlers.changeUserPassword = std::make_shared<ChangeUserPassword>(std::move(passwords));
    handlers.filevaultOverride = filevault ? std::move(filevault) : h;
    handlers.laps = laps.laps ? std::move(laps.laps) : h;
    handlers.lapsService = laps.service ? std::move(laps.service) : h;
    handlers.lapsHelper = laps.helper ? std::move(laps.helper) : h;
    handlers.jit = jit ? std::move(jit) : h;
    handlers.glimtData = ServiceAccountPasswordStore::shared();
    handlers.remoteService = remoteService ? std::move(remoteService) : h;
    handlers.mailbox = mailbox::MailboxHandler::shared();

    auto service = std::make_shared<JobService>(JobService::Collaborators{
        std::move(handlers), parts->acknowledger, parts->ackTransport, settings,
        [] { return std::optional<std::string>(HardwareUtil::getAppVersion()); },
        UserDefaults::standard(), NotificationCenter::shared(), Clock::system()});
    parts->dynamicAnswers->fill(service);

    JobManager::setShared(JobManager::create(JobManager::Collaborators{
        CoreDataHelper::shared(), EncryptionManager::shared(), *service, JobAckHandler::shared(),
        settings, [] { return UserDefaults::standard().integer(kJobTimeoutKey); }, Clock::system(),
        NotificationCenter::shared()}));

    auto fetcher = JobFetcher::create(JobFetcher::Collaborators{
        parts->jobTransport, JobDBHelper::shared(), JobAckHandler::shared(),
        [] { JobManager::shared().processJobsInOrder(); }, *service, *service, settings,
        [propertiesRunner](const std::string& key, JobFetcher::PropertyValueCompletion completion) {
            propertiesRunner->getBuiltInPropertyValue(key, std::move(completion));
        },
        [customProperties](const std::string& key, JobFetcher::PropertyValueCompletion completion) {
            customProperties->getCustomPropertyValue(key, std::move(completion));
        },
        Clock::system()});
    parts->fetcher = fetcher;
    appJobs->setProgressAcks(std::make_shared<FetcherProgressAcks>(fetcher));
    return std::make_shared<AgentJobQueues>(std::move(fetcher), std::move(service),
                                            std::move(parts));
}

}  // namespace corvane::shell::detail
