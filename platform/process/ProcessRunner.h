#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/Result.h"
#include "platform/dispatch/Clock.h"
#include "platform/process/Process.h"

// Running a child to its end and taking everything it printed: the one interface through which
// the agent and the helper tool run programs, so that their callers can be tested with a fake.
namespace corvane::process {

struct RunRequest {
    std::vector<std::string> arguments;
    Resolution resolution = Resolution::exactPath;
    // Standard error goes to /dev/null: the output is standard output alone. With likeEnv a
    // missing program's "env: " message is lost too; its exit status 127 still tells.
    bool discardErrorOutput = false;
    // On the runner's clock: the child's process group is killed (SIGKILL) and what it printed
    // so far is returned with timedOut set.
    std::optional<Clock::Duration> timeout;
    // With a timeout and Resolution::likeEnv: the run ends whole. At the time limit, or when the
    // child is ended by a signal before it, every process of the run (its process group, what
    // lies below the child, and what left both carrying the run's mark in its environment; see
    // endRun) gets SIGTERM, and SIGKILL after this grace. A child that exits on its own before the
    // limit keeps what it started.
    std::optional<std::chrono::milliseconds> stopGrace = std::nullopt;
    // Without it, reading goes on until every process holding the pipe has closed it; with it,
    // reading stops this long after the child's exit, so a background process that keeps the
    // pipe cannot hold the run.
    std::optional<Clock::Duration> graceAfterExit;
    // Called on the running thread once the child exists, before any of its output is read: what
    // it prints meanwhile waits in the pipe.
    std::function<void(pid_t)> onStarted;
    // Called on the running thread with each piece of output as it is read; when set, the
    // output is not also collected into RunResult::output.
    std::function<void(std::string_view)> onOutput;
    // Written to the child's standard input, which is then closed (without it the child reads
    // /dev/null): the way secrets reach a program without showing in its argument vector. At most
    // kInputBytes; what the child does not read is dropped when it ends.
    std::optional<std::string> input;
    // The user the child runs as (see RunAs); only with Resolution::likeEnv.
    std::optional<RunAs> runAs;
    // Variables set in the child's environment (see SpawnRequest); only with likeEnv.
    std::vector<std::string> variables;
};

struct RunResult {
    pid_t pid = -1;
    std::string output;
    Termination termination;
    bool timedOut = false;
};

class ProcessRunner {
  public:
    virtual ~ProcessRunner() = default;
    // Blocks the calling thread until the run has ended. An error means no child was started.
    virtual Result<RunResult> run(const RunRequest& request) = 0;
};

// Real children. Thread-safe: runs are independent of one another.
class SystemProcessRunner : public ProcessRunner {
  public:
    explicit SystemProcessRunner(Clock& clock) : clock_(clock) {}
    Result<RunResult> run(const RunRequest& request) override;

  private:
    Clock& clock_;
};

}  // namespace corvane::process
