#include "platform/launchd/Launchd.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "platform/base/OwnedDescriptor.h"
#include "platform/defaults/PlistFile.h"
#include "platform/launchd/LaunchdLimits.h"
#include "platform/launchd/SystemdUnits.h"
#include "platform/paths/Paths.h"
#include "platform/syslog/SystemLog.h"
#include "platform/xpc/ServiceSocket.h"

extern char** environ;

namespace corvane::launchd {

namespace {

namespace fs = std::filesystem;

constexpr const char* kRootVariable = "CORVANE_ROOT";

std::mutex installMutex;  // serialises bless() and load()

struct StartedJob {
    std::string label;
    pid_t pid;
};
std::mutex jobsMutex;  // guards startedJobsTable and systemdLabels; taken after installMutex
std::vector<StartedJob> startedJobsTable;
// The units this process loaded through systemd, by label.
std::vector<std::string> systemdLabels;

std::mutex backendMutex;
std::optional<Backend> selectedBackend;  // guarded by backendMutex

std::string errnoText(int code) {
    return std::strerror(code);
}

bool isPermissionError(int code) {
    return code == EACCES || code == EPERM || code == EROFS;
}

// Creates the missing folders of `folder` with kFolderMode. Returns 0 or the errno value.
int makeFolders(const fs::path& folder) {
    fs::path current;
    for (const auto& part : folder) {
        current /= part;
        if (::mkdir(current.c_str(), kFolderMode) == 0) {
            ::chmod(current.c_str(), kFolderMode);
            continue;
        }
        if (errno != EEXIST) {
            return errno;
        }
        struct stat status {};
        if (::stat(current.c_str(), &status) != 0) {
            return errno;
        }
        if (!S_ISDIR(status.st_mode)) {
            return ENOTDIR;
        }
    }
    return 0;
}

// Stands for the administrator's authorization: an install needs the right to write both folders.
Result<bool> authorizeFolder(const fs::path& folder) {
    int code = makeFolders(folder);
    if (code == 0 && ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
        code = errno;
    }
    if (code == 0) {
        return true;
    }
    const std::string text = "Cannot write " + folder.string() + ": " + errnoText(code);
    return failure(isPermissionError(code) ? Failure::notAuthorized : Failure::installFailed, text);
}

std::string lowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// A copy of a source file beside its target, under a temporary name, not yet renamed.
class StagedFile {
  public:
    StagedFile() = default;
    ~StagedFile() {
        if (!temporary_.empty()) {
            ::unlink(temporary_.c_str());
        }
    }
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    // Copies `source`, computing the SHA-256 of the bytes written, and gives the copy `mode`.
    Result<std::string> stage(const fs::path& source, const fs::path& target, mode_t mode) {
        target_ = target;
        OwnedDescriptor in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
        struct stat status {};
        if (in.get() < 0 || ::fstat(in.get(), &status) != 0) {
            return copyError("Cannot read " + source.string(), errno);
        }
        if (!S_ISREG(status.st_mode)) {
            return failure(Failure::installFailed, source.string() + " is not a regular file");
        }
        std::string pattern =
            (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
        OwnedDescriptor out(::mkostemp(pattern.data(), O_CLOEXEC));
        if (out.get() < 0) {
            return copyError("Cannot create a file in " + target.parent_path().string(), errno);
        }
        temporary_ = pattern;

        const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> digest(EVP_MD_CTX_new(),
                                                                             &EVP_MD_CTX_free);
        if (!digest || EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr) != 1) {
            return failure(Failure::installFailed, "Cannot compute a SHA-256 digest");
        }
        char buffer[64 * 1024];
        for (;;) {
            const ssize_t count = ::read(in.get(), buffer, sizeof buffer);
            if (count < 0 && errno == EINTR) {
                continue;
            }
            if (count < 0) {
                return copyError("Cannot read " + source.string(), errno);
            }
            if (count == 0) {
                break;
            }
            EVP_DigestUpdate(digest.get(), buffer, static_cast<std::size_t>(count));
            for (ssize_t written = 0; written < count;) {
                const ssize_t step =
                    ::write(out.get(), buffer + written, static_cast<std::size_t>(count - written));
                if (step < 0 && errno == EINTR) {
                    continue;
                }
                if (step < 0) {
                    return copyError("Cannot write " + temporary_.string(), errno);
                }
                written += step;
            }
        }
        if (::geteuid() == 0 && ::fchown(out.get(), 0, 0) != 0) {
            return copyError("Cannot give " + temporary_.string() + " to root", errno);
        }
        if (::fchmod(out.get(), mode) != 0 || ::fsync(out.get()) != 0) {
            return copyError("Cannot write " + temporary_.string(), errno);
        }
        unsigned char value[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_DigestFinal_ex(digest.get(), value, &length);
        static constexpr char kHex[] = "0123456789abcdef";
        std::string hex;
        for (unsigned int index = 0; index < length; ++index) {
            hex += kHex[value[index] >> 4];
            hex += kHex[value[index] & 0x0f];
        }
        return hex;
    }

    Result<bool> commit() {
        if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
            return copyError("Cannot move a file to " + target_.string(), errno);
        }
        temporary_.clear();
        return true;
    }

  private:
    static Error copyError(const std::string& what, int code) {
        return failure(Failure::installFailed, what + ": " + errnoText(code));
    }

    fs::path temporary_;
    fs::path target_;
};

const std::string* textEntry(const PlistDictionary& dictionary, const char* key) {
    const auto found = dictionary.find(key);
    return found == dictionary.end() ? nullptr : found->second.getIf<PlistValue::Text>();
}

// The job's standard output or error: appended to, never through a link, created 0600. The path
// may lie in a folder others may write (/tmp): a file someone else made there first (to read the
// job's output), or a second name of another file, is not written to.
int openJobFile(const std::string& fixedPath, const std::string& label) {
    if (!fixedPath.empty()) {
        const fs::path path = paths::resolve(fixedPath);
        makeFolders(path.parent_path());
        OwnedDescriptor fd(::open(
            path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
            kLogFileMode));
        struct stat status {};
        if (fd.get() >= 0 && ::fstat(fd.get(), &status) == 0 && S_ISREG(status.st_mode) &&
            status.st_uid == ::geteuid() && status.st_nlink == 1 &&
            (status.st_mode & ALLPERMS) == kLogFileMode &&
            ::fcntl(fd.get(), F_SETFL, O_WRONLY | O_APPEND) == 0) {
            return fd.release();
        }
        systemlog::warning("launchd: " + label + ": " + path.string() +
                           " is not a private regular file of this user's that can be opened; "
                           "using /dev/null");
    }
    return ::open("/dev/null", O_WRONLY | O_CLOEXEC);
}

// Whether a socket bound to `socketPath` listens, as the kernel's table of local sockets shows;
// looking there, unlike connecting, leaves no trace in the job's log.
bool isListening(const fs::path& socketPath) {
    constexpr unsigned long kAcceptsConnections = 0x10000;
    std::ifstream table("/proc/net/unix");
    std::string line;
    std::getline(table, line);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string number, references, protocol, flags, type, state, inode, path;
        fields >> number >> references >> protocol >> flags >> type >> state >> inode;
        std::getline(fields >> std::ws, path);
        if (path == socketPath.native() &&
            (std::strtoul(flags.c_str(), nullptr, 16) & kAcceptsConnections) != 0) {
            return true;
        }
    }
    return false;
}

void forget(pid_t pid) {
    std::lock_guard lock(jobsMutex);
    std::erase_if(startedJobsTable, [pid](const StartedJob& job) { return job.pid == pid; });
}

void endChild(pid_t pid, int signal) {
    ::kill(pid, signal);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

Result<pid_t> spawnJob(const JobDefinition& job) {
    std::vector<std::string> arguments = job.programArguments;
    if (arguments.empty()) {
        arguments.push_back(job.program);
    }
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (std::strncmp(*entry, "CORVANE_ROOT=", 13) != 0) {
            environment.emplace_back(*entry);
        }
    }
    environment.push_back(std::string(kRootVariable) + "=" + paths::rootFolder().string());
    std::vector<char*> argv;
    for (auto& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& entry : environment) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);

    const OwnedDescriptor output(openJobFile(job.standardOutPath, job.label));
    const OwnedDescriptor error(openJobFile(job.standardErrorPath, job.label));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, output.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, error.get(), STDERR_FILENO);
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    sigset_t mask;
    sigemptyset(&mask);
    posix_spawnattr_setsigmask(&attributes, &mask);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (const int signal : {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGTERM, SIGCHLD}) {
        sigaddset(&defaults, signal);
    }
    posix_spawnattr_setsigdefault(&attributes, &defaults);

    const fs::path program = paths::resolve(job.program);
    pid_t pid = -1;
    const int code =
        ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (code != 0) {
        return failure(Failure::notLoaded,
                       "Cannot start " + program.string() + ": " + errnoText(code));
    }
    return pid;
}

// The unit's main process, from the service manager; 0 when it runs none.
pid_t mainProcessOf(const std::string& label) {
    auto shown =
        systemd::systemctl({"show", "--property=MainPID", "--value", systemd::unitName(label)});
    if (!shown) {
        return 0;
    }
    try {
        return static_cast<pid_t>(std::stol(shown.value()));
    } catch (const std::exception&) {
        return 0;
    }
}

// A unit's services coming up: waited for in real time, with an end.
Result<pid_t> loadSystemdUnit(const JobDefinition& job, const std::vector<fs::path>& sockets) {
    const std::string unit = systemd::unitName(job.label);
    std::vector<std::vector<std::string>> steps = {{"daemon-reload"}};
    if (job.runAtLoad) {
        steps.push_back({"enable", unit});
    }
    steps.push_back({"restart", unit});
    for (const auto& step : steps) {
        if (auto answered = systemd::systemctl(step); !answered) {
            return answered.error();
        }
    }
    {
        std::lock_guard lock(jobsMutex);
        if (std::find(systemdLabels.begin(), systemdLabels.end(), job.label) ==
            systemdLabels.end()) {
            systemdLabels.push_back(job.label);
        }
    }
    const auto deadline = std::chrono::steady_clock::now() + kJobStartLimit;
    while (!std::all_of(sockets.begin(), sockets.end(), isListening)) {
        if (std::chrono::steady_clock::now() > deadline) {
            return failure(Failure::notLoaded,
                           "The job " + job.label + " did not accept connections in time");
        }
        std::this_thread::sleep_for(kJobStartPoll);
    }
    return mainProcessOf(job.label);
}

// The job's property list, then with systemd its unit: a job counts as installed once both are.
Result<std::monostate> writeJobFiles(const JobDefinition& job, Restart restart) {
    const fs::path jobFile = paths::resolve(jobPlistPath(job.label));
    if (auto written = writePlistFile(jobFile, jobPlist(job), kJobPlistMode); !written) {
        return failure(Failure::installFailed, written.error().description);
    }
    if (backend() == Backend::systemd) {
        return systemd::writeUnit(job, restart);
    }
    return std::monostate{};
}

Result<pid_t> loadLocked(const std::string& label) {
    const fs::path plistFile = paths::resolve(jobPlistPath(label));
    auto plist = readPlistFile(plistFile);
    if (!plist) {
        return failure(Failure::notLoaded, plist.error().description);
    }
    auto job = jobFromPlist(plist.value());
    if (!job) {
        return failure(Failure::notLoaded, plistFile.string() + ": " + job.error().description);
    }
    std::vector<pid_t> earlier;
    {
        std::lock_guard lock(jobsMutex);
        for (const auto& started : startedJobsTable) {
            if (started.label == job->label) {
                earlier.push_back(started.pid);
            }
        }
    }
    for (const pid_t pid : earlier) {
        stopJob(pid, SIGTERM);
    }

    std::vector<fs::path> sockets;
    for (const auto& service : job->machServices) {
        auto socket = xpc::serviceSocketPath(service);
        if (!socket) {
            return failure(Failure::notLoaded, socket.error().description);
        }
        sockets.push_back(socket.value());
    }
    if (backend() == Backend::systemd) {
        return loadSystemdUnit(job.value(), sockets);
    }
    auto spawned = spawnJob(job.value());
    if (!spawned) {
        return spawned.error();
    }
    const pid_t pid = spawned.value();
    {
        std::lock_guard lock(jobsMutex);
        startedJobsTable.push_back(StartedJob{job->label, pid});
    }

    // A real process coming up: waited for in real time, with an end.
    const auto deadline = std::chrono::steady_clock::now() + kJobStartLimit;
    for (;;) {
        if (std::all_of(sockets.begin(), sockets.end(), isListening)) {
            return pid;
        }
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            forget(pid);
            const int code = WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status);
            return failure(Failure::notLoaded, "The job " + job->label +
                                                   " ended while starting, with status " +
                                                   std::to_string(code));
        }
        if (std::chrono::steady_clock::now() > deadline) {
            forget(pid);
            endChild(pid, SIGKILL);
            return failure(Failure::notLoaded,
                           "The job " + job->label + " did not accept connections in time");
        }
        std::this_thread::sleep_for(kJobStartPoll);
    }
}

}  // namespace

Backend backend() {
    {
        std::lock_guard lock(backendMutex);
        if (selectedBackend) {
            return *selectedBackend;
        }
    }
    std::error_code error;
    return paths::rootFolder() == "/" && fs::is_directory(kSystemdRunFolder, error)
               ? Backend::systemd
               : Backend::privateLauncher;
}

void selectBackend(std::optional<Backend> selected) {
    std::lock_guard lock(backendMutex);
    selectedBackend = selected;
}

std::string jobPlistPath(const std::string& label) {
    return std::string(kLaunchDaemonsFolder) + "/" + label + ".plist";
}

PlistValue jobPlist(const JobDefinition& job) {
    PlistArray arguments(job.programArguments.begin(), job.programArguments.end());
    PlistDictionary services;
    for (const auto& service : job.machServices) {
        services.emplace(service, PlistValue(true));
    }
    return PlistDictionary{
        {"Label", job.label},
        {"Program", job.program},
        {"ProgramArguments", std::move(arguments)},
        {"MachServices", std::move(services)},
        {"RunAtLoad", job.runAtLoad},
        {"StandardOutPath", job.standardOutPath},
        {"StandardErrorPath", job.standardErrorPath},
    };
}

Result<JobDefinition> jobFromPlist(const PlistValue& plist) {
    const auto* dictionary = plist.getIf<PlistDictionary>();
    if (dictionary == nullptr) {
        return failure(Failure::notLoaded, "The job is not a dictionary");
    }
    JobDefinition job;
    const std::string* label = textEntry(*dictionary, "Label");
    const std::string* program = textEntry(*dictionary, "Program");
    if (label == nullptr || label->empty() || program == nullptr || program->empty()) {
        return failure(Failure::notLoaded, "The job has no Label or no Program");
    }
    job.label = *label;
    job.program = *program;
    if (const auto found = dictionary->find("ProgramArguments"); found != dictionary->end()) {
        const auto* arguments = found->second.getIf<PlistArray>();
        if (arguments == nullptr) {
            return failure(Failure::notLoaded, "ProgramArguments is not an array");
        }
        for (const auto& argument : *arguments) {
            const auto* text = argument.getIf<PlistValue::Text>();
            if (text == nullptr) {
                return failure(Failure::notLoaded,
                               "ProgramArguments holds a value that is no text");
            }
            job.programArguments.push_back(*text);
        }
    }
    if (const auto found = dictionary->find("MachServices"); found != dictionary->end()) {
        const auto* services = found->second.getIf<PlistDictionary>();
        if (services == nullptr) {
            return failure(Failure::notLoaded, "MachServices is not a dictionary");
        }
        for (const auto& [name, value] : *services) {
            job.machServices.push_back(name);
        }
    }
    if (const auto found = dictionary->find("RunAtLoad"); found != dictionary->end()) {
        const auto* flag = found->second.getIf<PlistValue::Boolean>();
        job.runAtLoad = flag != nullptr && *flag;
    }
    if (const std::string* path = textEntry(*dictionary, "StandardOutPath")) {
        job.standardOutPath = *path;
    }
    if (const std::string* path = textEntry(*dictionary, "StandardErrorPath")) {
        job.standardErrorPath = *path;
    }
    return job;
}

Result<bool> authorize(const JobDefinition& job) {
    for (const auto& folder : {paths::resolve(job.program).parent_path(),
                               paths::resolve(jobPlistPath(job.label)).parent_path()}) {
        auto authorized = authorizeFolder(folder);
        if (!authorized) {
            return authorized;
        }
    }
    return true;
}

Result<pid_t> bless(const BlessRequest& request) {
    std::lock_guard lock(installMutex);
    if (auto authorized = authorize(request.job); !authorized) {
        return authorized.error();
    }
    const fs::path program = paths::resolve(request.job.program);
    const fs::path infoPlist =
        program.parent_path() / (program.filename().string() + "-Info.plist");

    StagedFile stagedProgram;
    auto digest = stagedProgram.stage(request.sourceProgram, program, kProgramMode);
    if (!digest) {
        return digest.error();
    }
    if (digest.value() != lowerCase(request.expectedSha256)) {
        return failure(Failure::digestMismatch,
                       "The SHA-256 digest of " + request.sourceProgram.string() + " is " +
                           digest.value() + ", not the expected " + request.expectedSha256);
    }
    StagedFile stagedInfoPlist;
    if (auto staged = stagedInfoPlist.stage(request.sourceInfoPlist, infoPlist, kInfoPlistMode);
        !staged) {
        return staged.error();
    }
    for (StagedFile* staged : {&stagedInfoPlist, &stagedProgram}) {
        if (auto committed = staged->commit(); !committed) {
            return committed.error();
        }
    }
    if (auto written = writeJobFiles(request.job, Restart::always); !written) {
        return written.error();
    }
    return loadLocked(request.job.label);
}

Result<pid_t> install(const JobDefinition& job, Restart restart) {
    std::lock_guard lock(installMutex);
    if (auto authorized = authorize(job); !authorized) {
        return authorized.error();
    }
    if (auto written = writeJobFiles(job, restart); !written) {
        return written.error();
    }
    return loadLocked(job.label);
}

Result<pid_t> load(const std::string& label) {
    std::lock_guard lock(installMutex);
    return loadLocked(label);
}

std::vector<pid_t> startedJobs() {
    if (backend() == Backend::systemd) {
        std::vector<std::string> labels;
        {
            std::lock_guard lock(jobsMutex);
            labels = systemdLabels;
        }
        std::vector<pid_t> pids;
        for (const auto& label : labels) {
            if (const pid_t pid = mainProcessOf(label); pid > 0) {
                pids.push_back(pid);
            }
        }
        return pids;
    }
    std::lock_guard lock(jobsMutex);
    std::vector<pid_t> pids;
    for (const auto& job : startedJobsTable) {
        pids.push_back(job.pid);
    }
    return pids;
}

bool stopJob(pid_t pid, int signal) {
    {
        std::lock_guard lock(jobsMutex);
        const auto found = std::find_if(startedJobsTable.begin(), startedJobsTable.end(),
                                        [pid](const StartedJob& job) { return job.pid == pid; });
        if (found == startedJobsTable.end()) {
            return false;
        }
        startedJobsTable.erase(found);
    }
    endChild(pid, signal);
    return true;
}

void stopStartedJobs() {
    std::vector<std::string> labels;
    {
        std::lock_guard lock(jobsMutex);
        labels.swap(systemdLabels);
    }
    for (const auto& label : labels) {
        (void)systemd::systemctl({"stop", systemd::unitName(label)});
    }
    std::vector<pid_t> pids;
    {
        std::lock_guard lock(jobsMutex);
        for (const auto& job : startedJobsTable) {
            pids.push_back(job.pid);
        }
    }
    for (const pid_t pid : pids) {
        stopJob(pid, SIGTERM);
    }
}

}  // namespace corvane::launchd
