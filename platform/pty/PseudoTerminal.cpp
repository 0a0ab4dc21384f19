#include "platform/pty/PseudoTerminal.h"

#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/base/PointerVector.h"
#include "platform/base/WriteAll.h"

namespace corvane::pty {
namespace {

// Runs in the forked child of a threaded process: only calls that are safe after fork.
[[noreturn]] void becomeProgram(const StartRequest& request, char* const* argv, char* const* envp) {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int signal = 1; signal < NSIG; ++signal) {
        if (signal != SIGKILL && signal != SIGSTOP) {
            ::signal(signal, SIG_DFL);
        }
    }
    closefrom(STDERR_FILENO + 1);
    if (request.account) {
        const Account& account = *request.account;
        if (setgroups(account.groups.size(), account.groups.data()) != 0 ||
            setgid(account.gid) != 0 || setuid(account.uid) != 0) {
            _exit(126);
        }
    }
    if (chdir(request.workingDirectory.c_str()) != 0 && chdir("/") != 0) {
        _exit(126);
    }
    execve(request.program.c_str(), argv, envp);
    _exit(127);
}

}  // namespace

std::vector<gid_t> groupsOf(const std::string& user, gid_t gid) {
    int count = 32;
    std::vector<gid_t> groups(count);
    while (getgrouplist(user.c_str(), gid, groups.data(), &count) < 0) {
        if (count <= static_cast<int>(groups.size())) {
            return {gid};
        }
        groups.resize(count);
    }
    groups.resize(count);
    return groups;
}

Result<std::unique_ptr<PseudoTerminal>> PseudoTerminal::start(const StartRequest& request,
                                                              Output output, Ended ended) {
    std::vector<std::string> argumentTexts = {request.processName};
    argumentTexts.insert(argumentTexts.end(), request.arguments.begin(), request.arguments.end());
    std::vector<std::string> environmentTexts = request.environment;
    const std::vector<char*> argv = pointerVector(argumentTexts);
    const std::vector<char*> envp = pointerVector(environmentTexts);

    int master = -1;
    // No size: the terminal starts at 0 x 0 until the viewer sets one.
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0) {
        return Error{kErrorDomain, errno, std::string("No pseudo-terminal: ") + strerror(errno)};
    }
    if (pid == 0) {
        becomeProgram(request, argv.data(), envp.data());
    }
    return std::unique_ptr<PseudoTerminal>(
        new PseudoTerminal(master, pid, request.hangUpGrace, std::move(output), std::move(ended)));
}

PseudoTerminal::PseudoTerminal(int master, pid_t pid, std::chrono::milliseconds grace,
                               Output output, Ended ended)
    : master_(master),
      pid_(pid),
      grace_(grace),
      output_(std::move(output)),
      endedCallback_(std::move(ended)) {
    reader_ = std::thread([this] { readLoop(); });
}

PseudoTerminal::~PseudoTerminal() {
    end();
    reader_.join();
    close(master_);
}

bool PseudoTerminal::write(const std::vector<std::uint8_t>& bytes) {
    if (ended_) {
        return false;
    }
    std::lock_guard lock(writeMutex_);
    return writeAll(master_,
                    std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

bool PseudoTerminal::resize(unsigned short columns, unsigned short rows) {
    winsize size{};
    size.ws_col = columns;
    size.ws_row = rows;
    return ioctl(master_, TIOCSWINSZ, &size) == 0;
}

void PseudoTerminal::end() {
    std::lock_guard lock(mutex_);
    if (ended_ || hangUpSent_) {
        return;
    }
    // The shell leads its own session: its group holds the jobs it started in the foreground.
    kill(-pid_, SIGHUP);
    kill(pid_, SIGHUP);
    hangUpSent_ = std::chrono::steady_clock::now();
}

void PseudoTerminal::readLoop() {
    std::vector<std::uint8_t> buffer(kReadChunkBytes);
    bool masterOpen = true;
    int status = 0;
    const auto readAvailable = [&](int timeout) {
        pollfd entry{master_, POLLIN, 0};
        if (poll(&entry, 1, timeout) <= 0) {
            return false;
        }
        if ((entry.revents & POLLIN) != 0) {
            const ssize_t count = read(master_, buffer.data(), buffer.size());
            if (count > 0) {
                output_(std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + count));
                return true;
            }
            if (count < 0 && errno == EINTR) {
                return true;
            }
        }
        // EOF, EIO or a hang-up: no process has the terminal open any more.
        masterOpen = false;
        return false;
    };
    while (true) {
        if (masterOpen) {
            readAvailable(static_cast<int>(kReaderPoll.count()));
        } else {
            poll(nullptr, 0, static_cast<int>(kReaderPoll.count()));
        }
        const pid_t reaped = waitpid(pid_, &status, WNOHANG);
        if (reaped == pid_ || (reaped < 0 && errno == ECHILD)) {
            // What the shell printed last is still in the terminal.
            while (masterOpen && readAvailable(0)) {
            }
            break;
        }
        std::lock_guard lock(mutex_);
        if (hangUpSent_ && std::chrono::steady_clock::now() - *hangUpSent_ >= grace_) {
            kill(-pid_, SIGKILL);
            kill(pid_, SIGKILL);
        }
    }
    {
        std::lock_guard lock(mutex_);
        ended_ = true;
    }
    if (endedCallback_) {
        endedCallback_(status);
    }
}

}  // namespace corvane::pty
