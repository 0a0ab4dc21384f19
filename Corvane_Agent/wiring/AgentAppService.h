#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Corvane_Agent/apps/AppService.h"
#include "Corvane_Agent/apps/AppStoreCertificate.h"
#include "Corvane_Agent/apps/BrewHandler.h"
#include "Corvane_Agent/jobs/JobHandlers.h"
#include "Corvane_Agent/password_rotation/DailyScheduler.h"

// The app service as the agent has it, the daily scheduler's table as the service reads it, and
// the two adapters through which the dispatcher's Homebrew jobs and the run-script "brew" tag
// reach its Homebrew handler.
//
// Thread-safety: every member may be called from any thread.
namespace corvane::wiring {

// Over `apps`: the shared notification center, the password dialog, `isEnrolled`, the
// managed configuration, the stored customer ID, the device-service client, the store's client
// identity and the daily schedule.
apps::AppServiceEnvironment agentAppServiceEnvironment(
    apps::AppsEnvironment apps, Clock& clock,
    std::shared_ptr<apps::AppStoreIdentitySource> identity,
    std::shared_ptr<apps::DailyTriggerSchedule> schedule, std::function<bool()> isEnrolled);

// The built-in triggers of the scheduler that `scheduler` gives (the wiring's, made on first
// use); a kind that names no built-in trigger has no event.
class DailySchedulerEvents : public apps::DailyTriggerSchedule {
  public:
    explicit DailySchedulerEvents(std::function<DailyScheduler&()> scheduler)
        : scheduler_(std::move(scheduler)) {}
    std::optional<std::string> scheduledEvent(const std::string& kind) const override;

  private:
    const std::function<DailyScheduler&()> scheduler_;
};

// The identity folder under the root folder, the stored IDs and the device-service client.
apps::AppStoreCertificateEnvironment agentAppStoreCertificateEnvironment(Clock& clock);

// The dispatcher's Homebrew jobs: the job's type and token go to the handler; its flag and
// message come back with the token.
class BrewJobsAdapter : public BrewJobs {
  public:
    explicit BrewJobsAdapter(std::shared_ptr<apps::BrewHandler> handler)
        : handler_(std::move(handler)) {}
    void handleBrewAction(const std::string& action, const std::string& token, const jBrewModel&,
                          const std::string& rowId, const std::string& jobId,
                          const JobParameters& parameters, Completion completion) override;

  private:
    const std::shared_ptr<apps::BrewHandler> handler_;
};

// The run-script tag's Homebrew action: the application name is the token, and the tag wants
// only the message.
std::function<void(const std::string& action, const std::string& token, const std::string& appName,
                   std::function<void(const std::string& message)> completion)>
brewTagAction(std::shared_ptr<apps::BrewHandler> handler);

}  // namespace corvane::wiring
