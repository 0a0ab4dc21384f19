#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/Result.h"
#include "platform/defaults/PlistValue.h"

// Installing ("blessing") a privileged helper and running it as a daemon: the helper's program is
// copied into its fixed folder, its job is described by a launchd property list in
// "/Library/LaunchDaemons/", and the job is started by one of two back-ends: as a child daemon of
// this process (the private launcher), or on a real machine as a systemd system unit that the
// service manager starts, restarts and starts again after a reboot. Every fixed path is resolved
// under the root folder when it is used.
//
// Thread-safety: every function may be called from any thread. Installs and loads are
// serialised in the process by one mutex, which also guards the table of started jobs.
//
// Crash safety: each installed file is written under a temporary name, synced and renamed into
// place, so a killed install leaves every file either as it was or complete. The job's property
// list (and then, with systemd, its unit) is written last: a job counts as installed only once
// its program is in place.
namespace corvane::launchd {

inline constexpr const char* kErrorDomain = "CorvaneLaunchdErrorDomain";

// Error codes (domain kErrorDomain).
enum class Failure {
    notAuthorized = 1,   // this process may not write the install folders
    digestMismatch = 2,  // the program to install is not the expected one; nothing was installed
    installFailed = 3,   // copying a file or writing the job's property list failed
    notLoaded = 4,       // the job could not be read, started, or did not come up
};

// An error of this layer.
inline Error failure(Failure code, std::string description) {
    return Error{kErrorDomain, static_cast<int>(code), std::move(description)};
}

enum class Backend { privateLauncher, systemd };

// The back-end selected, else systemd when the root folder is "/" and systemd manages the machine,
// else the private launcher (tests and throw-away runs under a root folder of their own).
Backend backend();
// Selects a back-end for this process; none chooses as above.
void selectBackend(std::optional<Backend> selected);

// A launchd job, with fixed (unresolved) paths, as its property list holds it.
struct JobDefinition {
    std::string label;
    std::string program;
    std::vector<std::string> programArguments;
    std::vector<std::string> machServices;  // each becomes a MachServices entry with value true
    bool runAtLoad = true;
    std::string standardOutPath;
    std::string standardErrorPath;

    bool operator==(const JobDefinition&) const = default;
};

struct BlessRequest {
    JobDefinition job;
    // The program file to install at job.program, and its Info property list, installed beside it
    // as the program's file name + "-Info.plist".
    std::filesystem::path sourceProgram;
    std::filesystem::path sourceInfoPlist;
    // SHA-256 of the program, hexadecimal in either case; the bytes installed are the bytes
    // checked.
    std::string expectedSha256;
};

// "/Library/LaunchDaemons/" + label + ".plist" (unresolved).
std::string jobPlistPath(const std::string& label);

PlistValue jobPlist(const JobDefinition& job);
Result<JobDefinition> jobFromPlist(const PlistValue& plist);

// Whether this process may install `job`: creates the missing install folders and checks that it
// can write them; notAuthorized when it cannot.
Result<bool> authorize(const JobDefinition& job);

// Installs the job's files (root-owned when this process is root) and loads it. Checks
// authorize() first and writes nothing when it fails. With systemd the job's unit is written
// last, replacing an existing one whole.
Result<pid_t> bless(const BlessRequest& request);

// What the service manager does when a job's program ends (systemd only; the private launcher
// restarts nothing): a helper that must always serve runs again whatever ended it; the agent
// runs again after a crash but stays stopped when it was stopped.
enum class Restart { always, onFailure };

// Installs a job whose program is already in place, nothing copied: its property list and, with
// systemd, its unit (replacing an existing one whole), then loads it. Checks authorize() first.
Result<pid_t> install(const JobDefinition& job, Restart restart);

// Starts the installed job `label` as a child daemon: its program (resolved under the root
// folder) in a session of its own, with this process's environment and CORVANE_ROOT set to the
// root folder, standard input from /dev/null and standard output and error appended to the
// job's files. Those files are opened without following links and created with mode 0600; one
// that cannot be used that way is replaced by /dev/null. A job of the same label that this
// process started before is stopped first. Returns once each of the job's services accepts
// connections.
// With systemd: "daemon-reload", "enable" (RunAtLoad) and "restart" of the job's unit, then the
// same wait for its services; the service's main process is returned.
Result<pid_t> load(const std::string& label);

// The jobs this process started and has not stopped, as process identifiers; with systemd the
// main process of each unit this process loaded ("show" "--property=MainPID").
std::vector<pid_t> startedJobs();
// Sends `signal` to a job this process started, waits for its end and forgets it. False for a
// process identifier that is not such a job.
bool stopJob(pid_t pid, int signal);
// Stops every job this process started (SIGTERM); with systemd, "stop" of each unit it loaded.
void stopStartedJobs();

}  // namespace corvane::launchd
