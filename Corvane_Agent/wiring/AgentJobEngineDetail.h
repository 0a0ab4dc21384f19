#pragma once

#include <functional>
#include <memory>
#include <string>

#include "Corvane_Agent/core/EncryptedSettingKey.h"
#include "Corvane_Agent/jobs/JobHandlers.h"
#include "Corvane_Agent/wiring/AgentJobEngine.h"

// The job engine's side of the wiring, built where the job engine's headers are included alone.
namespace corvane::wiring::detail {

using SettingsReader = std::function<std::string(EncryptedSettingKey)>;

// The job service with `runScripts` for run-script jobs, `propertiesRunner` for the custom
// properties and the given handlers for the other job types, the job fetcher and the shared
// JobManager.
std::shared_ptr<shell::JobQueues> makeJobQueues(
    RunScriptJobsFactory runScripts, SettingsReader settings,
    std::shared_ptr<RemoteServiceJobs> remoteService,
    std::shared_ptr<PropertiesUpdateThread> propertiesRunner, std::shared_ptr<BrewJobs> brew,
    std::shared_ptr<JITJobs> jit, LAPSJobHandlers laps,
    std::shared_ptr<FilevaultRecoveryKeyOverrideJobs> filevault, CoreDataHelper& database,
    std::function<int()> enrollmentState);

void installServerClient(CoreDataHelper& database);
void installJobStore(CoreDataHelper& database);

std::shared_ptr<StaticJobAcknowledger> makeJobAcknowledger(CoreDataHelper& database);

std::shared_ptr<VornSettingsApplier> makeVornSettingsApplier(
    std::shared_ptr<RemoteServiceJobs> remoteService, CoreDataHelper& database);

}  // namespace corvane::wiring::detail
