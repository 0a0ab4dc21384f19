#include "tests/support/ProgramRun.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <string_view>

extern char** environ;

namespace corvane::testing {

namespace {

std::vector<std::string> environmentWith(const std::vector<std::string>& extra) {
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text = *entry;
        const auto name = text.substr(0, text.find('=') + 1);
        if (std::none_of(extra.begin(), extra.end(),
                         [&](const std::string& added) { return added.starts_with(name); })) {
            entries.emplace_back(text);
        }
    }
    entries.insert(entries.end(), extra.begin(), extra.end());
    return entries;
}

std::vector<char*> pointersTo(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (auto& text : texts) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

// `program` as execve() takes it: searched on PATH when it names no folder.
std::string resolved(const std::string& program) {
    if (program.find('/') != std::string::npos) {
        return program;
    }
    const char* path = std::getenv("PATH");
    std::string_view folders = path != nullptr ? path : "/usr/bin:/bin";
    while (!folders.empty()) {
        const auto end = folders.find(':');
        const std::string candidate = std::string(folders.substr(0, end)) + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        folders = end == std::string_view::npos ? std::string_view() : folders.substr(end + 1);
    }
    return program;
}

// A child that runs `arguments` and ends with this process. Everything is prepared before the
// fork: the child of a process with threads may only make system calls.
pid_t spawn(std::vector<std::string> arguments, const std::vector<std::string>& extraEnvironment) {
    auto environment = environmentWith(extraEnvironment);
    const std::string program = resolved(arguments.front());
    auto argv = pointersTo(arguments);
    auto envp = pointersTo(environment);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid != 0) {
        return pid;
    }
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) {
        ::_exit(127);
    }
    const int input = ::open("/dev/null", O_RDONLY);
    ::dup2(input, 0);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
}

}  // namespace

ProgramRun runProgram(std::vector<std::string> arguments,
                      const std::vector<std::string>& extraEnvironment) {
    ProgramRun run;
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) {
        return run;
    }
    auto environment = environmentWith(extraEnvironment);
    auto argv = pointersTo(arguments);
    auto envp = pointersTo(environment);
    // Not fork(): copying a sanitized test's address space for every short run costs more than
    // the run.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipe[1], 2);
    pid_t pid = -1;
    const int started = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe[1]);
    std::array<char, 4096> buffer;
    for (ssize_t count;
         started == 0 && (count = ::read(pipe[0], buffer.data(), buffer.size())) != 0;) {
        if (count > 0) {
            run.output.append(buffer.data(), static_cast<std::size_t>(count));
        } else if (errno != EINTR) {
            break;
        }
    }
    ::close(pipe[0]);
    int status = 0;
    if (started == 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
        run.status = WEXITSTATUS(status);
    }
    return run;
}

pid_t startProgram(const std::vector<std::string>& arguments,
                   const std::vector<std::string>& extraEnvironment) {
    return spawn(arguments, extraEnvironment);
}

}  // namespace corvane::testing
