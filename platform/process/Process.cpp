#include "platform/process/Process.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <linux/close_range.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>

#include "platform/base/PointerVector.h"
#include "platform/base/WriteAll.h"
#include "platform/process/LifelongThread.h"
#include "platform/process/Pidfd.h"
#include "platform/process/ProcessLimits.h"
#include "platform/process/ProgramSearch.h"
#include "platform/process/SelfExec.h"

extern char** environ;

namespace corvane::process {

namespace {

using detail::openPidfd;
using detail::signalPidfd;

// glibc 2.36 lacks the waitid() id type for pidfds.
constexpr idtype_t kWaitByPidfd = static_cast<idtype_t>(3);

Error posixError(int code, std::string_view what) {
    return Error{kErrorDomain, code, std::string(what) + ": " + std::strerror(code)};
}

void closeQuietly(int fd) {
    if (fd >= 0) {
        ::close(fd);
    }
}

// Everything the child needs after vfork(), prepared by the parent, so that the child itself only
// makes system calls (it must not allocate: it runs on the parent's memory, and another thread may
// hold the allocator's lock).
struct EnvLaunch {
    std::vector<std::string> arguments;
    std::vector<char*> argv;
    std::string searchPath;
    std::string candidate;  // room for one directory (or ".") + "/" + name + NUL
    std::vector<std::string> shellArguments;
    std::vector<char*> shellArgv;  // "/bin/sh", the candidate, the rest: for files without "#!"
    bool ownProcessGroup = false;
    bool ownSession = false;
    bool diesWithParent = false;
    pid_t parent = ::getpid();
    bool discardErrorOutput = false;
    int inputDescriptor = -1;
    std::optional<RunAs> runAs;
    std::optional<Confinement> confinement;
    std::vector<std::string> environment;  // the child's, when it is not this process's
    std::string workingDirectory;
    std::vector<char*> environmentPointers;
    char** envp = environ;

    explicit EnvLaunch(const SpawnRequest& request)
        : arguments(request.arguments),
          ownProcessGroup(request.ownProcessGroup),
          ownSession(request.ownSession),
          diesWithParent(request.diesWithParent),
          discardErrorOutput(request.discardErrorOutput),
          inputDescriptor(request.inputDescriptor),
          runAs(request.runAs),
          confinement(request.confinement) {
        argv = pointerVector(arguments);
        const char* path = std::getenv("PATH");
        searchPath = path != nullptr ? path : kDefaultSearchPath;
        if (runAs) {
            // The child's own PATH is searched, as it would be by /usr/bin/env inside it.
            searchPath = kDefaultSearchPath;
            for (const auto& entry : runAs->environment) {
                if (entry.starts_with("PATH=")) {
                    searchPath = entry.substr(5);
                }
            }
            workingDirectory = runAs->workingDirectory.string();
            environment = environmentWith(runAs->environment, request.variables);
        } else if (!request.variables.empty()) {
            environment = environmentWith(request.variables);
        }
        if (runAs || !request.variables.empty()) {
            environmentPointers = pointerVector(environment);
            envp = environmentPointers.data();
        }
        if (!arguments.empty()) {
            candidate.assign(searchPath.size() + arguments[0].size() + 3, '\0');
            shellArguments.push_back("/bin/sh");
            shellArguments.push_back({});
            shellArguments.insert(shellArguments.end(), arguments.begin() + 1, arguments.end());
            shellArgv = pointerVector(shellArguments);
        }
    }
};

void writeText(int fd, const char* text) {
    writeAll(fd, std::string_view(text));
}

void resetSignalsInChild() {
    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    sigemptyset(&defaultAction.sa_mask);
    for (int signal = 1; signal < NSIG; ++signal) {
        if (signal != SIGKILL && signal != SIGSTOP) {
            ::sigaction(signal, &defaultAction, nullptr);
        }
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

// execve() of one candidate; a file without "#!" runs under /bin/sh as execvp() does it.
void tryExec(EnvLaunch& launch, char* file) {
    ::execve(file, launch.argv.data(), launch.envp);
    if (errno == ENOEXEC) {
        launch.shellArgv[1] = file;
        ::execve("/bin/sh", launch.shellArgv.data(), launch.envp);
        errno = ENOEXEC;
    }
}

[[noreturn]] void failInChild(const char* what) {
    const char* reason = ::strerrordesc_np(errno);
    writeText(STDERR_FILENO, what);
    writeText(STDERR_FILENO, reason != nullptr ? reason : "Unknown error");
    writeText(STDERR_FILENO, "\n");
    ::_exit(126);
}

// Before the change of user, while this child still has root's capabilities: the channel in its
// place, nothing else of the parent's open, and no capability that a later program could regain.
void confineBeforeUserInChild(const Confinement& confinement) {
    constexpr int channel = kConfinedChannelDescriptor;
    if (confinement.channel >= 0 && confinement.channel != channel &&
        ::dup2(confinement.channel, channel) != channel) {
        failInChild("env: cannot keep the task's channel: ");
    }
    const unsigned firstClosed = confinement.channel >= 0 ? channel + 1 : channel;
    if (::syscall(SYS_close_range, firstClosed, ~0U, 0) != 0) {
        failInChild("env: cannot close the parent's descriptors: ");
    }
    if (confinement.channel == channel && ::fcntl(channel, F_SETFD, 0) != 0) {
        failInChild("env: cannot keep the task's channel: ");
    }
    // Past the last capability the kernel knows the call fails with EINVAL.
    for (unsigned long capability = 0; ::prctl(PR_CAPBSET_READ, capability) >= 0; ++capability) {
        if (::prctl(PR_CAPBSET_DROP, capability) != 0) {
            failInChild("env: cannot drop capabilities: ");
        }
    }
}

void confineAfterUserInChild(const Confinement& confinement) {
    // A change to another user has cleared them already; root keeps them until told.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capset, &header, none) != 0) {
        failInChild("env: cannot drop capabilities: ");
    }
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
        failInChild("env: cannot give up new privileges: ");
    }
    for (const ResourceLimit& limit : confinement.limits) {
        const rlimit value{limit.value, limit.value};
        if (::setrlimit(limit.resource, &value) != 0) {
            failInChild("env: cannot set a resource limit: ");
        }
    }
}

// Raw system calls: glibc's wrappers would try to bring along the threads that the child does
// not have. Groups first, the user last, since only root may change the others.
void becomeUserInChild(EnvLaunch& launch) {
    RunAs& user = *launch.runAs;
    if (::syscall(SYS_setgroups, user.groups.size(), user.groups.data()) != 0 ||
        ::syscall(SYS_setresgid, user.gid, user.gid, user.gid) != 0 ||
        ::syscall(SYS_setresuid, user.uid, user.uid, user.uid) != 0) {
        failInChild("env: cannot become the user: ");
    }
    if (launch.workingDirectory.empty() || ::chdir(launch.workingDirectory.c_str()) != 0) {
        [[maybe_unused]] const int ignored = ::chdir("/");
    }
}

[[noreturn]] void runLikeEnvInChild(EnvLaunch& launch, int outputWrite) {
    if (launch.ownSession) {
        ::setsid();
    } else if (launch.ownProcessGroup) {
        ::setpgid(0, 0);
    }
    ::dup2(outputWrite, STDOUT_FILENO);
    ::dup2(outputWrite, STDERR_FILENO);
    if (outputWrite > STDERR_FILENO) {
        ::close(outputWrite);
    }
    const int devNull = ::open("/dev/null", O_RDWR);
    if (devNull >= 0) {
        ::dup2(devNull, STDIN_FILENO);
        if (launch.discardErrorOutput || launch.ownSession) {
            ::dup2(devNull, STDERR_FILENO);
        }
        if (launch.ownSession) {
            ::dup2(devNull, STDOUT_FILENO);
        }
        if (devNull > STDERR_FILENO) {
            ::close(devNull);
        }
    }
    if (launch.inputDescriptor >= 0) {
        ::dup2(launch.inputDescriptor, STDIN_FILENO);
    }
    resetSignalsInChild();
    if (launch.runAs && launch.confinement) {
        confineBeforeUserInChild(*launch.confinement);
    }
    if (launch.runAs) {
        becomeUserInChild(launch);
    }
    if (launch.runAs && launch.confinement) {
        confineAfterUserInChild(*launch.confinement);
    }
    // After the change of user, which clears the parent-death signal.
    if (launch.diesWithParent &&
        (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != launch.parent)) {
        ::_exit(126);
    }

    if (launch.arguments.empty()) {
        for (char** entry = launch.envp; entry != nullptr && *entry != nullptr; ++entry) {
            writeText(STDOUT_FILENO, *entry);
            writeText(STDOUT_FILENO, "\n");
        }
        ::_exit(0);
    }

    const std::string& name = launch.arguments[0];
    int failure = ENOENT;
    if (name.find('/') != std::string::npos) {
        tryExec(launch, launch.argv[0]);
        failure = errno;
    } else if (!name.empty()) {
        bool deniedSomewhere = false;
        const char* cursor = launch.searchPath.c_str();
        while (true) {
            const char* end = std::strchr(cursor, ':');
            const std::size_t length =
                end != nullptr ? static_cast<std::size_t>(end - cursor) : std::strlen(cursor);
            char* out = launch.candidate.data();
            if (length == 0) {
                *out++ = '.';  // an empty entry stands for the working directory
            } else {
                std::memcpy(out, cursor, length);
                out += length;
            }
            *out++ = '/';
            std::memcpy(out, name.data(), name.size());
            out[name.size()] = '\0';
            tryExec(launch, launch.candidate.data());
            if (errno == EACCES) {
                deniedSomewhere = true;
            } else if (errno != ENOENT && errno != ENOTDIR && errno != ESTALE && errno != ENODEV &&
                       errno != ETIMEDOUT) {
                failure = errno;
                break;
            }
            if (end == nullptr) {
                failure = deniedSomewhere ? EACCES : ENOENT;
                break;
            }
            cursor = end + 1;
        }
    }
    writeText(STDERR_FILENO, "env: ");
    writeAll(STDERR_FILENO, name);
    writeText(STDERR_FILENO, ": ");
    const char* reason = ::strerrordesc_np(failure);
    writeText(STDERR_FILENO, reason != nullptr ? reason : "Unknown error");
    writeText(STDERR_FILENO, "\n");
    ::_exit(failure == ENOENT ? 127 : 126);
}

Result<pid_t> startExactPath(const SpawnRequest& request, int outputWrite) {
    if (request.arguments.empty()) {
        return posixError(EINVAL, "No program to start");
    }
    if (request.runAs || request.confinement || request.ownSession || request.diesWithParent ||
        !request.variables.empty()) {
        return posixError(EINVAL, "These launch options need the program looked up like env");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outputWrite, STDOUT_FILENO);
    if (request.discardErrorOutput) {
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    } else {
        posix_spawn_file_actions_adddup2(&actions, outputWrite, STDERR_FILENO);
    }
    if (request.inputDescriptor >= 0) {
        posix_spawn_file_actions_adddup2(&actions, request.inputDescriptor, STDIN_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t all;
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    posix_spawnattr_setsigdefault(&attributes, &all);
    if (request.ownProcessGroup) {
        flags |= POSIX_SPAWN_SETPGROUP;
        posix_spawnattr_setpgroup(&attributes, 0);
    }
    posix_spawnattr_setflags(&attributes, flags);

    std::vector<std::string> arguments = request.arguments;
    std::vector<char*> argv = pointerVector(arguments);
    pid_t pid = -1;
    const int result = ::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (result != 0) {
        return posixError(result, "Could not start " + request.arguments[0]);
    }
    return pid;
}

Result<pid_t> startLikeEnvOnThisThread(const SpawnRequest& request, int outputWrite) {
    EnvLaunch launch(request);
    // vfork(): the child borrows this process's memory until it execs, where fork() would first
    // copy the page tables of the whole address space, most of the cost of a start from a large
    // process. Every signal stays blocked until the child has put back the default handlers, so
    // that no handler of this process runs in the child, on memory the two share.
    sigset_t all;
    sigfillset(&all);
    sigset_t previous;
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    const int dumpable = ::prctl(PR_GET_DUMPABLE);
    const pid_t pid = ::vfork();
    if (pid == 0) {
        runLikeEnvInChild(launch, outputWrite);
    }
    const int startError = errno;
    // The child's change of user clears the dumpable flag of the memory it shared with this
    // process until its exec: without it this process could no longer leave a core dump.
    if (request.runAs && dumpable == 1) {
        ::prctl(PR_SET_DUMPABLE, 1);
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (pid < 0) {
        return posixError(startError, "Could not start a child process");
    }
    if (request.ownProcessGroup && !request.ownSession) {
        // Also in the parent, so that a signal to the group cannot precede the child's own call.
        ::setpgid(pid, pid);
    }
    return pid;
}

Result<pid_t> startLikeEnv(const SpawnRequest& request, int outputWrite) {
    if (request.diesWithParent) {
        return startOnLifelongThread(
            [&request, outputWrite] { return startLikeEnvOnThisThread(request, outputWrite); });
    }
    return startLikeEnvOnThisThread(request, outputWrite);
}

// What the two children of a detached launch tell the parent through the report pipe; each record
// is one write below PIPE_BUF, so records from both children never interleave.
struct DetachReport {
    enum Kind : int { started, forkFailed, execFailed } kind;
    int value;  // the program's process identifier, or the errno value
};

[[noreturn]] void launchDetachedInChild(std::vector<char*>& argv, int report) {
    ::setsid();
    const pid_t program = ::fork();
    if (program == 0) {
        resetSignalsInChild();
        const int devNull = ::open("/dev/null", O_RDWR);
        if (devNull >= 0) {
            for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
                ::dup2(devNull, fd);
            }
            if (devNull > STDERR_FILENO) {
                ::close(devNull);
            }
        }
        ::execve(argv[0], argv.data(), environ);
        const DetachReport failed{DetachReport::execFailed, errno};
        writeAll(report, std::string_view(reinterpret_cast<const char*>(&failed), sizeof failed));
        ::_exit(127);
    }
    const DetachReport told = program < 0 ? DetachReport{DetachReport::forkFailed, errno}
                                          : DetachReport{DetachReport::started, program};
    writeAll(report, std::string_view(reinterpret_cast<const char*>(&told), sizeof told));
    ::_exit(0);
}

Termination terminationFromSiginfo(const siginfo_t& info) {
    if (info.si_code == CLD_EXITED) {
        return Termination{info.si_status, false};
    }
    return Termination{info.si_status, true};
}

}  // namespace

ChildProcess::~ChildProcess() {
    closeQuietly(output_);
    closeQuietly(exitDescriptor_);
}

bool ChildProcess::sendSignal(int signal) {
    std::lock_guard lock(mutex_);
    if (groupLeader_) {
        // A group outlives its leader while members remain; the number cannot be handed to another
        // process while any of them lives.
        return ::kill(-pid_, signal) == 0;
    }
    if (termination_) {
        return false;
    }
    return signalPidfd(exitDescriptor_, signal) == 0;
}

std::optional<Termination> ChildProcess::reapLocked(int waitFlags) {
    if (termination_) {
        return termination_;
    }
    siginfo_t info{};
    int result = 0;
    do {
        result =
            ::waitid(kWaitByPidfd, static_cast<id_t>(exitDescriptor_), &info, WEXITED | waitFlags);
    } while (result < 0 && errno == EINTR);
    if (result < 0) {
        // Reaped behind our back (for example by a SIGCHLD set to SIG_IGN): no status is left.
        termination_ = Termination{-1, false};
    } else if (info.si_pid != 0) {
        termination_ = terminationFromSiginfo(info);
    }
    return termination_;
}

std::optional<Termination> ChildProcess::tryWait() {
    std::lock_guard lock(mutex_);
    return reapLocked(WNOHANG);
}

Termination ChildProcess::wait() {
    {
        std::lock_guard lock(mutex_);
        if (termination_) {
            return *termination_;
        }
    }
    siginfo_t info{};
    while (::waitid(kWaitByPidfd, static_cast<id_t>(exitDescriptor_), &info, WEXITED | WNOWAIT) <
               0 &&
           errno == EINTR) {
    }
    std::lock_guard lock(mutex_);
    return reapLocked(0).value_or(Termination{-1, false});
}

Result<std::unique_ptr<ChildProcess>> spawn(const SpawnRequest& request) {
    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) {
        return posixError(errno, "Could not create a pipe");
    }
    Result<pid_t> started = request.resolution == Resolution::likeEnv
                                ? startLikeEnv(request, pipeEnds[1])
                                : startExactPath(request, pipeEnds[1]);
    ::close(pipeEnds[1]);
    if (!started) {
        ::close(pipeEnds[0]);
        return started.error();
    }
    const pid_t pid = started.value();
    const int pidfd = openPidfd(pid);
    if (pidfd < 0) {
        const int code = errno;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        ::close(pipeEnds[0]);
        return posixError(code, "Could not watch the child process");
    }
    ::fcntl(pipeEnds[0], F_SETFL, ::fcntl(pipeEnds[0], F_GETFL) | O_NONBLOCK);
    ::fcntl(pipeEnds[0], F_SETPIPE_SZ, kPipeBytes);  // best effort: the default still works

    auto child = std::unique_ptr<ChildProcess>(new ChildProcess);
    child->pid_ = pid;
    child->groupLeader_ = request.ownProcessGroup || request.ownSession;
    child->output_ = pipeEnds[0];
    child->exitDescriptor_ = pidfd;
    return child;
}

Result<pid_t> spawnDetached(const std::vector<std::string>& arguments) {
    if (arguments.empty()) {
        return posixError(EINVAL, "No program to start");
    }
    std::vector<std::string> texts = arguments;
    std::vector<char*> argv = pointerVector(texts);
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        return posixError(errno, "Could not create a pipe");
    }
    const pid_t intermediate = ::fork();
    if (intermediate < 0) {
        const int code = errno;
        ::close(report[0]);
        ::close(report[1]);
        return posixError(code, "Could not start a child process");
    }
    if (intermediate == 0) {
        ::close(report[0]);
        launchDetachedInChild(argv, report[1]);
    }
    ::close(report[1]);
    while (::waitpid(intermediate, nullptr, 0) < 0 && errno == EINTR) {
    }
    // The pipe ends when the program has been exec'd (close-on-exec) or has given up.
    std::optional<pid_t> program;
    std::optional<int> failure;
    DetachReport record{};
    while (true) {
        const ssize_t got = ::read(report[0], &record, sizeof record);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got != static_cast<ssize_t>(sizeof record)) {
            break;
        }
        if (record.kind == DetachReport::started) {
            program = record.value;
        } else {
            failure = record.value;
        }
    }
    ::close(report[0]);
    if (failure || !program) {
        return posixError(failure.value_or(ECHILD), "Could not start " + arguments[0]);
    }
    return *program;
}

}  // namespace corvane::process
