#include "Corvane_Agent/wiring/AgentJobEngineDetail.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Corvane_Agent/accounts/ChangeUserPassword.h"
#include "Corvane_Agent/accounts/ServiceAccountPasswordStore.h"
#include "Corvane_Agent/accounts/UserHandler.h"
#include "Corvane_Agent/accounts/UserManager.h"
#include "Corvane_Agent/apps/AppFileOldService.h"
#include "Corvane_Agent/apps/AppInstallSteps.h"
#include "Corvane_Agent/core/CoreDataHelper.h"
#include "Corvane_Agent/core/EncryptionManager.h"
#include "Corvane_Agent/core/HardwareUtil.h"
#include "Corvane_Agent/core/Utility.h"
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
#include "Corvane_Agent/server/HMACService.h"
#include "Corvane_Agent/server/HelperKeychainItems.h"
#include "Corvane_Agent/server/MDMService.h"
#include "Corvane_Agent/shell/BrandingHandler.h"
#include "Corvane_Agent/shell/DeviceEventsHandler.h"
#include "Corvane_Agent/shell/ShellServices.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/http/HttpSession.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/power/LogindSystemPower.h"
#include "platform/process/ProcessRunner.h"

namespace corvane::wiring::detail {

namespace {

constexpr const char* kJobTimeoutKey = "JobExecutionTimeoutValue";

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

class AgentJobQueues : public shell::JobQueues {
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
    explicit EngineParts(CoreDataHelper& database)
        : acknowledger{JobAckHandler::shared(), database, kick} {}

    MDMServiceAckTransport ackTransport{MDMService::shared()};
    MDMServiceJobTransport jobTransport{MDMService::shared()};
    std::function<void()> kick = [] { JobManager::shared().processJobsInOrder(); };
    JobAckHandlerAcknowledger acknowledger;
    // Both set once the job service and the fetcher are built, before any job arrives.
    std::shared_ptr<DynamicJobAnswerSlot> dynamicAnswers = std::make_shared<DynamicJobAnswerSlot>();
    std::weak_ptr<JobFetcher> fetcher;
};

class AgentVornSettings : public VornSettingsApplier {
  public:
    AgentVornSettings(std::shared_ptr<RemoteServiceJobs> remoteService, CoreDataHelper& database)
        : acknowledger_{JobAckHandler::shared(), database,
                        [] { JobManager::shared().processJobsInOrder(); }},
          handler_(UserDefaults::standard(), NotificationCenter::shared(), acknowledger_,
                   std::move(remoteService)) {}
    void macOSVornSettings(bool isPasswordEnabled, const std::string& password,
                           bool isVornTaskBarEnabled, const std::string& unAttendedRemoteSupport,
                           const std::string& jobId, const std::string& rowId) override {
        handler_.macOSVornSettings(isPasswordEnabled, password, isVornTaskBarEnabled,
                                   unAttendedRemoteSupport, jobId, rowId);
    }

  private:
    JobAckHandlerAcknowledger acknowledger_;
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

DeviceEventsServices deviceEventsServices(std::shared_ptr<DynamicJobAnswers> answers,
                                          std::function<int()> enrollmentState) {
    DeviceEventsServices services;
    services.clock = &Clock::system();
    services.enrollmentState = std::move(enrollmentState);
    services.scheduleJobAck = [](const std::string& rowId, const std::string& jobId, bool success,
                                 const std::optional<std::string>& ackMsg,
                                 std::function<void(bool)> accepted) {
        JobAckHandler::shared().scheduleJobAckToDeviceService(
            rowId, jobId, success, ackMsg, std::nullopt, std::nullopt, std::move(accepted));
    };
    services.scheduleDynamicAck = [](const std::string&, const std::string& dJobId, bool success,
                                     const std::optional<std::string>& ackMsg,
                                     std::function<void(bool)> accepted) {
        JobAckHandler::shared().scheduleDynamicJobAck(dJobId, success, ackMsg, std::move(accepted));
    };
    services.reviseJobAck = [](const std::string& rowId, const std::string& jobId, bool success,
                               const std::optional<std::string>& ackMsg,
                               std::function<void(bool)> revised) {
        JobAckHandler::shared().reviseQueuedJobAckToDeviceService(rowId, jobId, success, ackMsg,
                                                                  std::move(revised));
    };
    services.reviseDynamicAck = [](const std::string&, const std::string& dJobId, bool success,
                                   const std::optional<std::string>& ackMsg,
                                   std::function<void(bool)> revised) {
        JobAckHandler::shared().reviseQueuedDynamicJobAck(dJobId, success, ackMsg,
                                                          std::move(revised));
    };
    services.deliverAck = [](const std::string& rowId, const std::string& jobId,
                             std::function<void(bool)> done) {
        JobAckManager::shared().deliverNow(jobId, rowId, std::move(done));
    };
    services.answerDynamic = [answers = std::move(answers)](
                                 bool success, const std::optional<std::string>& message,
                                 const std::string& dJobId) {
        answers->sendVornSettingAckForDynamicJob(success, message, dJobId);
    };
    services.utility = &Utility::shared();
    services.power = power::makeLogindSystemPower(
        std::make_shared<process::SystemProcessRunner>(Clock::system()));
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
    services.queue = DispatchQueue::serial("agent.branding");
    return services;
}

// The acknowledgement handler and queue with the device-service client they both post through.
struct JobAckServices {
    explicit JobAckServices(CoreDataHelper& database)
        : handler{database, transport, &Utility::getValue, Clock::system(),
                  [] { JobManager::shared().processJobsInOrder(); }},
          manager(JobAckManager::create(JobAckManager::Collaborators{
              database, transport, Clock::system(), NotificationCenter::shared()})) {}

    MDMServiceAckTransport transport{MDMService::shared()};
    JobAckHandler handler;
    std::shared_ptr<JobAckManager> manager;
};

}  // namespace

void installServerClient(CoreDataHelper& database) {
    // The signing service's key handshake goes through the client it signs for.
    auto hmac = std::make_shared<HMACService>(
        std::make_shared<HelperKeychainItems>(HelperRemote::shared()),
        [](const std::string& exponent, const std::string& modulus,
           HMACService::HandshakeCompletion completion) {
            MDMService::shared().handshake(exponent, modulus, std::move(completion));
        });
    HMACService::setShared(hmac);
    MDMService::setShared(std::make_shared<MDMService>(*hmac, http::Session::shared(),
                                                       &Utility::getValue, UuidSource::random()));
    installJobStore(database);
}

void installJobStore(CoreDataHelper& database) {
    const auto acks = std::make_shared<JobAckServices>(database);
    JobAckHandler::setShared(std::shared_ptr<JobAckHandler>(acks, &acks->handler));
    JobAckManager::setShared(std::shared_ptr<JobAckManager>(acks, acks->manager.get()));
    JobDBHelper::setShared(std::make_shared<JobDBHelper>(database, EncryptionManager::shared()));
}

std::shared_ptr<StaticJobAcknowledger> makeJobAcknowledger(CoreDataHelper& database) {
    return std::make_shared<JobAckHandlerAcknowledger>(
        JobAckHandler::shared(), database, [] { JobManager::shared().processJobsInOrder(); });
}

std::shared_ptr<VornSettingsApplier> makeVornSettingsApplier(
    std::shared_ptr<RemoteServiceJobs> remoteService, CoreDataHelper& database) {
    return std::make_shared<AgentVornSettings>(std::move(remoteService), database);
}

std::shared_ptr<shell::JobQueues> makeJobQueues(
    RunScriptJobsFactory runScripts, SettingsReader settings,
    std::shared_ptr<RemoteServiceJobs> remoteService,
    std::shared_ptr<PropertiesUpdateThread> propertiesRunner, std::shared_ptr<BrewJobs> brew,
    std::shared_ptr<JITJobs> jit, LAPSJobHandlers laps,
    std::shared_ptr<FilevaultRecoveryKeyOverrideJobs> filevault, CoreDataHelper& database,
    std::function<int()> enrollmentState) {
    auto parts = std::make_shared<EngineParts>(database);

    JobHandlers handlers;
    handlers.branding = BrandingHandler::create(brandingServices());
    handlers.deviceEvents = DeviceEventsHandler::create(
        deviceEventsServices(parts->dynamicAnswers, std::move(enrollmentState)));
    handlers.makeRunScriptJobs = std::move(runScripts);
    handlers.logCollection = LogCollectionHandler::shared();
    const auto customProperties =
        CustomPropertiesHandler::create(propertiesRunner->services(), propertiesRunner);
    handlers.customProperties = customProperties;
    handlers.propertiesUpdate = propertiesRunner;
    handlers.makeFileTransferHandler = FileTransferHandler::factory(fileTransferServices(parts));
    const auto appJobs = apps::AppFileOldService::shared();
    handlers.appFileOldService = appJobs;
    handlers.brew = std::move(brew);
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
    handlers.filevaultOverride = std::move(filevault);
    handlers.laps = std::move(laps.laps);
    handlers.lapsService = std::move(laps.service);
    handlers.lapsHelper = std::move(laps.helper);
    handlers.jit = std::move(jit);
    handlers.glimtData = ServiceAccountPasswordStore::shared();
    handlers.remoteService = std::move(remoteService);
    handlers.mailbox = mailbox::MailboxHandler::shared();

    auto service = std::make_shared<JobService>(JobService::Collaborators{
        std::move(handlers), parts->acknowledger, parts->ackTransport, settings,
        [] { return std::optional<std::string>(HardwareUtil::getAppVersion()); },
        UserDefaults::standard(), NotificationCenter::shared(), Clock::system()});
    parts->dynamicAnswers->fill(service);

    JobManager::setShared(JobManager::create(JobManager::Collaborators{
        database, EncryptionManager::shared(), *service, JobAckHandler::shared(), settings,
        [] { return UserDefaults::standard().integer(kJobTimeoutKey); }, Clock::system(),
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

}  // namespace corvane::wiring::detail

namespace corvane::wiring {

void installJobServices(CoreDataHelper& database) {
    mailbox::MailboxHelper::setShared(std::make_shared<mailbox::MailboxHelper>(
        mailbox::MailboxHelper::Services{database, NotificationCenter::shared(), Clock::system()}));
    mailbox::MailboxHandler::setShared(std::make_shared<mailbox::MailboxHandler>(
        mailbox::MailboxHandler::Services{mailbox::MailboxHelper::shared(), Utility::shared(),
                                          Clock::system(), DispatchQueue::main()}));
    LogCollectionHandler::setShared(
        LogCollectionHandler::create(LogCollectionServices::agentServices()));
    // The installs of every wired agent take turns on one queue, which outlives them all.
    static const auto appJobsQueue = DispatchQueue::serial("agent.app-jobs");
    apps::AppFileOldService::setShared(apps::AppFileOldService::create(
        apps::makeUtilityInstallSteps(Utility::shared()), *appJobsQueue));
}

}  // namespace corvane::wiring
