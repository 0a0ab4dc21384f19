#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Result.h"

// Child processes with one pipe for standard output and standard error together, standard input
// from /dev/null (or a descriptor the caller gives), the parent's environment and working
// directory, and default signal handling.
namespace corvane::process {

// Errors of this layer: domain kErrorDomain, code the errno value, description strerror's text.
inline constexpr const char* kErrorDomain = "NSPOSIXErrorDomain";

enum class Resolution {
    // arguments[0] is the path of the program, run as it is; a program that cannot be run is an
    // error of the spawn and no child exists.
    exactPath,
    // arguments are what /usr/bin/env would be given: arguments[0] is looked up on PATH (or run as
    // is when it holds a "/") inside the child, so a missing program still has a process, prints
    // "env: NAME: No such file or directory" and exits 127 (126 when found but not runnable). No
    // arguments print the environment, one "NAME=value" line each.
    likeEnv,
};

// Another user for a child, instead of this process's: its user and group IDs, its supplementary
// groups, its working folder (the root folder when that one cannot be entered) and the whole of
// its environment, nothing of this process's kept. The IDs are changed in the child before the
// program starts; a child that cannot take them exits 126 after one "env: " line.
struct RunAs {
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;
    std::filesystem::path workingDirectory;
    std::vector<std::string> environment;  // "NAME=value"; PATH in it is searched for the program
};

// One resource limit (setrlimit's resource and value, soft and hard alike).
struct ResourceLimit {
    int resource = 0;
    rlim_t value = RLIM_INFINITY;
};

// For a child that does a task for a user rather than start one of the user's programs, with
// `runAs`: the capability bounding set is emptied before the change of user and every capability
// dropped after it (root as the user keeps none either), no new privileges
// can be gained afterwards (set-user-ID programs and file capabilities do nothing), every
// descriptor above standard error is closed except `channel`, which becomes descriptor 3, and the
// limits are set. A child that cannot take all of it exits 126 after one "env: " line.
struct Confinement {
    std::vector<ResourceLimit> limits;
    int channel = -1;  // the caller keeps and closes it
};
inline constexpr int kConfinedChannelDescriptor = 3;

struct SpawnRequest {
    std::vector<std::string> arguments;
    Resolution resolution = Resolution::exactPath;
    // The child leads a process group of its own, so that it can be ended with all it started.
    bool ownProcessGroup = false;
    // Standard error goes to /dev/null instead of the output pipe, for callers that read a
    // program's standard output only.
    bool discardErrorOutput = false;
    // Becomes the child's standard input when not -1; the caller keeps and closes it.
    int inputDescriptor = -1;
    // Only with Resolution::likeEnv; with exactPath the spawn fails (EINVAL).
    std::optional<RunAs> runAs = std::nullopt;
    // Only with `runAs`.
    std::optional<Confinement> confinement = std::nullopt;
    // Only with Resolution::likeEnv: the child starts a session of its own (and so leads its own
    // process group, without a controlling terminal) with its output on /dev/null, as a desktop
    // starts an application.
    bool ownSession = false;
    // Only with Resolution::likeEnv: the kernel kills the child (SIGKILL) when this process ends,
    // so no orphan outlives it; whichever thread asked for it may end before.
    bool diesWithParent = false;
    // Only with Resolution::likeEnv: "NAME=value" entries that replace the variables of the same
    // names in the child's environment (this process's, or the one of `runAs`) or join it.
    std::vector<std::string> variables = {};
};

struct Termination {
    // The exit code, or for a child ended by a signal that signal's number.
    int status = 0;
    bool bySignal = false;

    bool operator==(const Termination&) const = default;
};

// A started child. Signals may be sent from any thread while another waits; once the child has
// been reaped, signals are no longer sent, so its reused process identifier is never hit.
// Destroying an unreaped child leaves it running; it is reaped only when this process ends.
class ChildProcess {
  public:
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    // The reading end of the output pipe, non-blocking; -1 once released.
    int output() const { return output_; }
    // Becomes readable once the child has exited (not yet reaped).
    int exitDescriptor() const { return exitDescriptor_; }

    // Sends `signal` to the child, or to its whole process group when it leads one. False once
    // the child has been reaped or the kernel refused.
    bool sendSignal(int signal);
    // Reaps the child when it has exited; nullopt while it runs.
    std::optional<Termination> tryWait();
    // Blocks until the child has exited and reaps it.
    Termination wait();

  private:
    friend Result<std::unique_ptr<ChildProcess>> spawn(const SpawnRequest& request);
    ChildProcess() = default;
    std::optional<Termination> reapLocked(int waitFlags);

    pid_t pid_ = -1;
    bool groupLeader_ = false;
    int output_ = -1;
    int exitDescriptor_ = -1;  // a pidfd

    std::mutex mutex_;
    std::optional<Termination> termination_;  // guarded by mutex_; set once reaped
};

// Starts the child. Errors: the pipe, fork, pidfd (Linux 5.3 and later) or, for exactPath, the
// program could not be started.
Result<std::unique_ptr<ChildProcess>> spawn(const SpawnRequest& request);

// Starts the program at arguments[0] (an exact path) and lets it go, the way a desktop launches an
// application: it runs in a session of its own with standard input, output and error on /dev/null
// and default signal handling, is not a child of this process (nothing to reap, never a zombie)
// and outlives it. Returns its process identifier once the program is running. Errors: the pipe
// or fork failed, or the program could not be started.
Result<pid_t> spawnDetached(const std::vector<std::string>& arguments);

}  // namespace corvane::process
