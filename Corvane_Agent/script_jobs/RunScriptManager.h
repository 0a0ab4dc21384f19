#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Corvane_Agent/core/UtilityNeighbours.h"
#include "Corvane_Agent/jobs/JobHandlers.h"
#include "Corvane_Agent/script_jobs/RunScriptTags.h"
#include "platform/base/Result.h"
#include "platform/dispatch/Clock.h"
#include "shared/HelperProxy.h"

// Run-script jobs: an administrator's shell script, carried in a job's text, run as root with a
// time-out and acknowledged with its output.
//
// The job text comes from the server. Its script runs as root by design, so what matters is that
// nothing else can change what root runs: the agent never writes the script itself. It hands the
// text to the helper tool, which creates the file root-owned and 0700 in a folder only root can
// write, and root removes it after the run. The job ID becomes part of that file's name and is
// accepted only as one path component. The script's text is never logged, only its length and
// digest; its output is.
//
// What survives a crash: nothing of a run is stored here. A killed agent leaves the job's row in
// the job table (run again at the next start) and may leave the script file, which is replaced by
// the next run of the same job.
namespace corvane {

class JobAckHandler;

// What runs share: the agent's services, filled in once by the wiring.
struct ScriptJobServices {
    using AckScheduler = std::function<void(const std::string& rowId, const std::string& jobId,
                                            bool success, const std::optional<std::string>& message,
                                            const std::optional<std::string>& remotePolling)>;

    // Times the runs and names the app-store runs' files.
    Clock* clock = &Clock::system();
    HelperProxySource* helper = nullptr;
    // JobAckHandler::scheduleJobAckToDeviceService, without optional parameters or completion.
    AckScheduler scheduleJobAck;
    // Whether "/usr/bin/env" is an executable file (Utility::isExecutableCommand).
    std::function<bool()> isShellAvailable;
    // The "RuvuvuZuecutionTimeoutValue" preference when it holds an integer.
    std::function<std::optional<std::int64_t>()> scriptTimeoutPreference;
    // Removes a file as root (CustomFileManager::deleteFileUsingRoot).
    std::function<void(const std::string& path)> deleteFileUsingRoot;
    std::shared_ptr<RunScriptTagProcessor> tags;

    // Queues each acknowledgement in `handler`'s persistent acknowledgement table.
    static AckScheduler acknowledgeThrough(JobAckHandler& handler);
    // The agent's own: HelperRemote::shared(), JobAckHandler::shared(), the system clock, the
    // preferences and root removal through the helper, with `tagActions` for the tags. Tag
    // actions left empty are bound to HMACService::shared(), JobManager::shared() and the shared
    // utility object (its USB notice and its neighbours' long poll, read now); the rest stay for
    // the wiring.
    static ScriptJobServices agentServices(RunScriptTagActions tagActions);
};

// One run of one job. Every caller makes a new one; it keeps itself alive until its run has been
// acknowledged. `setTimeout` comes before `runScript`; a runner is not used from two threads at
// once. The runner's completion (the output's formatting, the acknowledgement and the removal of
// the file) runs on the command runner's queue.
class RunScriptManager : public RunScriptJobs,
                         public RunScriptStarter,
                         public std::enable_shared_from_this<RunScriptManager> {
  public:
    static std::shared_ptr<RunScriptManager> create(ScriptJobServices services);
    // New runners for the job engine, sharing `services`.
    static RunScriptJobsFactory factory(ScriptJobServices services);
    // For the shared utility object's pushed-script download: each call runs on a new runner.
    class Starter : public RunScriptStarter {
      public:
        explicit Starter(ScriptJobServices services) : services_(std::move(services)) {}
        void multilineRunScriptUsingAsyncCommand(const std::string& filepath,
                                                 const std::optional<std::string>& remotePolling,
                                                 const std::string& rowId,
                                                 const std::string& jobId) override;

      private:
        const ScriptJobServices services_;
    };
    static std::shared_ptr<RunScriptStarter> starter(ScriptJobServices services);

    // Minutes; 0 means not set.
    void setTimeout(std::int64_t minutes) override;
    std::int64_t timeout() const { return timeout_; }

    // Carries out the text's tag lines on the caller's thread, then places and runs its script
    // lines. `folderPath` is kept for the callers' sake: the script always goes to the helper's
    // script folder. Without both IDs nothing is acknowledged.
    void runScript(const std::string& script, const std::string& folderPath,
                   const std::optional<std::string>& jobId,
                   const std::optional<std::string>& rowId) override;

    // Runs a script file already in the script folder, then removes it. An empty row or job ID
    // counts as none.
    void multilineRunScriptUsingAsyncCommand(const std::string& filepath,
                                             const std::optional<std::string>& remotePolling,
                                             const std::string& rowId,
                                             const std::string& jobId) override;
    void multilineRunScriptUsingAsyncCommand(const std::string& filepath,
                                             const std::optional<std::string>& remotePolling,
                                             const std::optional<std::string>& rowId,
                                             const std::optional<std::string>& jobId);

    // Has the helper tool create "Custom_Script_" + `runName` + ".sh" in the script folder; the
    // completion gets its path, or the reason it could not be placed. Runs once, on any thread.
    void prepareScriptFile(const std::string& scriptContent, const std::string& runName,
                           std::function<void(Result<std::string>)> completion);

    // The acknowledgement's message for a run's output and status.
    std::string formatScriptOutput(const std::string& output, std::int64_t status) const;
    // Nothing without both IDs; the remote-polling text goes only with a success.
    void sendRunScriptAck(const std::optional<std::string>& rowId,
                          const std::optional<std::string>& jobId, bool success,
                          const std::string& message,
                          const std::optional<std::string>& remotePolling) const;

    // The text's lines, split at every "<br/>", sorted into tag lines (holding "!#corvane") and
    // script lines, each in order.
    struct SplitText {
        std::vector<std::string> tagLines;
        std::vector<std::string> scriptLines;
    };
    static SplitText splitJobText(const std::string& script);

  private:
    explicit RunScriptManager(ScriptJobServices services);

    // The time-out applied to this run, in minutes, and the log line that names its source.
    std::int64_t effectiveTimeoutMinutes(bool log) const;
    void acknowledgeFailure(const std::optional<std::string>& rowId,
                            const std::optional<std::string>& jobId,
                            const std::string& message) const;

    const ScriptJobServices services_;
    std::int64_t timeout_ = 0;
};

}  // namespace corvane
