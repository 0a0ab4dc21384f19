#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch/Clock.h"
#include "platform/paths/Paths.h"
#include "platform/xpc/CallerIdentity.h"
#include "platform/xpc/ServiceSocket.h"
#include "shared/HelperProtocol.h"
#include "tests/support/UnixSockets.h"

extern char** environ;

// The real helper tool as a child process under a test's root folder: installed the way the
// agent installs it (program and Info property list in "/Library/PrivilegedHelperTools/"), its
// log (standard error) kept in a file. Used by tests and benchmarks; needs no test framework.
namespace corvane::testing {

inline std::filesystem::path selfExecutable() {
    return std::filesystem::read_symlink("/proc/self/exe");
}

// The helper's Info property list from its template, admitting `client` with `sha256`.
inline std::string helperInfoPlist(const std::filesystem::path& client, const std::string& sha256) {
    std::ifstream in(std::filesystem::path(CORVANE_SOURCE_DIR) / "helper_tool/Info.plist.in");
    std::stringstream text;
    text << in.rdbuf();
    std::string plist = text.str();
    const auto replace = [&](const std::string& name, const std::string& value) {
        for (auto at = plist.find(name); at != std::string::npos; at = plist.find(name, at)) {
            plist.replace(at, name.size(), value);
        }
    };
    replace("@CORVANE_HELPER_BUILD@", "1");
    replace("@CORVANE_CLIENT_PATH@", client.string());
    replace("@CORVANE_CLIENT_SHA256@", sha256);
    return plist;
}

// An Info property list admitting the running executable.
inline std::string infoPlistAdmittingSelf() {
    const auto self = selfExecutable();
    return helperInfoPlist(self, xpc::fileSha256(self).value());
}

// Waits for `condition` up to `limit` of real time; true when it held.
template <typename Condition>
bool waitUntil(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class RunningHelper {
  public:
    // `infoPlist`: the content to install beside the program, or nothing for none.
    explicit RunningHelper(const std::filesystem::path& root,
                           std::optional<std::string> infoPlist = infoPlistAdmittingSelf(),
                           mode_t infoPlistMode = 0644)
        : root_(root) {
        const auto folder = root / "Library/PrivilegedHelperTools";
        std::filesystem::create_directories(folder);
        program_ = folder / helper_protocol::kHelperLabel;
        std::filesystem::copy_file(CORVANE_HELPER_PATH, program_,
                                   std::filesystem::copy_options::overwrite_existing);
        ::chmod(program_.c_str(), 0755);
        if (infoPlist) {
            const auto plistPath = folder / helper_protocol::kHelperInfoPlistName;
            std::ofstream(plistPath, std::ios::binary | std::ios::trunc) << *infoPlist;
            ::chmod(plistPath.c_str(), infoPlistMode);
        }
        logPath_ = root / "helper-stderr.log";
        start();
    }

    ~RunningHelper() { stop(); }
    RunningHelper(const RunningHelper&) = delete;
    RunningHelper& operator=(const RunningHelper&) = delete;

    pid_t pid() const { return pid_; }
    const std::filesystem::path& logPath() const { return logPath_; }

    // True once the helper accepts connections.
    bool ready() {
        return waitUntil([&] {
            const int fd = testing::connectedUnixSocket(
                xpc::serviceSocketPath(helper_protocol::kHelperLabel).value(), SOCK_CLOEXEC);
            if (fd < 0) {
                return false;
            }
            ::close(fd);
            return true;
        });
    }

    std::string log() const {
        std::ifstream in(logPath_, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    bool waitForLog(const std::string& fragment,
                    std::chrono::milliseconds limit = std::chrono::seconds(30)) const {
        return waitUntil([&] { return log().find(fragment) != std::string::npos; }, limit);
    }

    // What a sanitizer reported in the helper, if anything.
    std::string sanitizerReport() const {
        const std::string text = log();
        for (const char* marker : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer",
                                   "runtime error:", "WARNING: ThreadSanitizer"}) {
            if (const auto at = text.find(marker); at != std::string::npos) {
                return text.substr(at, 2000);
            }
        }
        return {};
    }

    // Ends the helper at once, as a crash would.
    void kill() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

    void stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

  private:
    void start() {
        std::vector<std::string> environment;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            if (std::strncmp(*entry, "CORVANE_ROOT=", 13) != 0) {
                environment.emplace_back(*entry);
            }
        }
        environment.push_back("CORVANE_ROOT=" + root_.string());
        std::vector<char*> envp;
        for (auto& entry : environment) {
            envp.push_back(entry.data());
        }
        envp.push_back(nullptr);
        std::string program = program_.string();
        char* argv[] = {program.data(), nullptr};

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, logPath_.c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        if (::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data()) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
    }

    std::filesystem::path root_;
    std::filesystem::path program_;
    std::filesystem::path logPath_;
    pid_t pid_ = -1;
};

// One call on a fresh connection, waited for on the calling thread.
struct CallOutcome {
    std::optional<Result<helper_protocol::Reply>> result;  // nullopt: no completion in time
    int completions = 0;
    bool onCallerThread = false;
};

inline CallOutcome callHelper(const helper_protocol::Request& request,
                              Clock& clock = Clock::system(),
                              Clock::Duration timeout = std::chrono::seconds(60),
                              std::chrono::milliseconds waitLimit = std::chrono::seconds(30)) {
    struct Shared {
        std::mutex mutex;
        std::condition_variable done;
        CallOutcome outcome;
    };
    auto shared = std::make_shared<Shared>();
    auto connection = helper_protocol::connectToHelper();
    if (!connection) {
        shared->outcome.result = Result<helper_protocol::Reply>(connection.error());
        shared->outcome.completions = 1;
        return shared->outcome;
    }
    const auto caller = std::this_thread::get_id();
    helper_protocol::send(connection.value(), request, clock, timeout,
                          [shared, caller](Result<helper_protocol::Reply> reply) {
                              std::lock_guard lock(shared->mutex);
                              shared->outcome.result = std::move(reply);
                              shared->outcome.completions += 1;
                              shared->outcome.onCallerThread = std::this_thread::get_id() == caller;
                              shared->done.notify_all();
                          });
    std::unique_lock lock(shared->mutex);
    shared->done.wait_for(lock, waitLimit, [&] { return shared->outcome.completions > 0; });
    return shared->outcome;
}

inline helper_protocol::Request scriptRequest(std::vector<std::string> arguments,
                                              std::vector<std::size_t> secret = {}) {
    helper_protocol::Request request;
    request.method = helper_protocol::Method::executeScript;
    request.arguments = std::move(arguments);
    request.secretPositions = std::move(secret);
    return request;
}

inline helper_protocol::Request asyncRequest(std::vector<std::string> arguments,
                                             const std::filesystem::path& outputFile,
                                             std::vector<std::size_t> secret = {}) {
    helper_protocol::Request request = scriptRequest(std::move(arguments), std::move(secret));
    request.method = helper_protocol::Method::executeAsyncCommand;
    request.outputFilePath = outputFile.string();
    return request;
}

}  // namespace corvane::testing
