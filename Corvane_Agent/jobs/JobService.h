#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <pugixml.hpp>

#include "Corvane_Agent/core/EncryptedSettingKey.h"
#include "Corvane_Agent/jobs/DynamicJobAnswers.h"
#include "Corvane_Agent/jobs/JobDispatcher.h"
#include "Corvane_Agent/jobs/JobHandlers.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchQueue.h"

// Turns job documents into work: a stored or run-at-once job goes by its type to its handler
// (processStaticJob); a job without IDs runs at once and is answered with one "DynamicJob"
// message (processDynamicJob).
//
// Threads: both dispatchers run on the caller's thread and take no lock; handlers and their
// completions continue on threads of their own. A "Delay" job does not block: its success
// acknowledgement runs on `delayQueue_` when the clock reaches the interval. The service keeps no
// state between jobs; nothing of it survives a restart (a delayed job's row stays "InProgress"
// and the job queue's start-up handling applies). The completions it hands to handlers and its
// delayed acknowledgements refer to it: it must outlive them (the agent's one instance lives as
// long as the process).
namespace corvane {

class JobAckTransport;
class StaticJobAcknowledger;
class NotificationCenter;
class UserDefaults;

class JobService : public JobDispatcher, public DynamicJobDispatcher, public DynamicJobAnswers {
  public:
    // The identity settings; "" for no value.
    using SettingsReader = std::function<std::string(EncryptedSettingKey)>;
    // The agent's version text; none when it cannot be read.
    using VersionReader = std::function<std::optional<std::string>()>;

    struct Collaborators {
        JobHandlers handlers;
        StaticJobAcknowledger& acks;
        // Carries the "DynamicJob" answers to "/deviceservices.ashx".
        JobAckTransport& transport;
        SettingsReader settings;
        VersionReader appVersion;
        UserDefaults& defaults;
        NotificationCenter& notifications;
        Clock& clock;
    };

    explicit JobService(Collaborators collaborators);

    void processStaticJob(const pugi::xml_document& document) override;
    void processDynamicJob(const pugi::xml_document& document) override;

    void sendVornSettingAckForDynamicJob(bool success, const std::optional<std::string>& ackMsg,
                                         const std::string& dJobId) override;

  private:
    void ack(const std::string& rowId, const std::string& jobId, bool success,
             const std::optional<std::string>& ackMsg, const JobParameters& parameters = {});
    void dispatchStatic(const pugi::xml_document& document, const std::string& type,
                        const std::string& jobId, const std::string& rowId,
                        const JobModel& jobModel);
    void dispatchDynamic(const pugi::xml_document& document, const std::string& type);

    void runScript(pugi::xml_node job, const std::string& jobId, const std::string& rowId);
    void userModify(pugi::xml_node job, const std::string& jobId, const std::string& rowId);
    void multiInstall(pugi::xml_node response, const std::string& jobId, const std::string& rowId,
                      const JobModel& jobModel);
    void uninstallApps(pugi::xml_node response, const std::string& type, const std::string& jobId,
                       const std::string& rowId);
    void changePassword(pugi::xml_node job, const std::string& jobId, const std::string& rowId);
    void delay(pugi::xml_node job, const std::string& jobId, const std::string& rowId);
    void filevaultOverride(pugi::xml_node response, pugi::xml_node job, const std::string& jobId,
                           const std::string& rowId);
    void allowedUsers(const pugi::xml_document& document, pugi::xml_node job,
                      const std::string& jobId, const std::string& rowId);
    void brew(pugi::xml_node response, pugi::xml_node job, const std::string& type,
              const std::string& jobId, const std::string& rowId);
    void laps(pugi::xml_node response, pugi::xml_node job, const std::string& jobId,
              const std::string& rowId);
    void unsupported(pugi::xml_node response, const std::string& type, const std::string& jobId,
                     const std::string& rowId);

    void dynamicMultiUsersModify(pugi::xml_node job);
    void dynamicChangePassword(pugi::xml_node job);
    void dynamicRotateLaps(pugi::xml_node job);
    void dynamicLapsAccounts(pugi::xml_node job);
    // The account-list job's read of the stored accounts, its set-up and its answer.
    void readLapsAccounts(const std::shared_ptr<LAPSServiceJobs>& service,
                          const std::string& dJobId);

    Collaborators c_;
    const std::shared_ptr<DispatchQueue> delayQueue_;
};

}  // namespace corvane
