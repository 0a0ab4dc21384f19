#include "platform/asuser/WorkerTaskRunner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <string>

#include "platform/asuser/DescriptorChannel.h"
#include "platform/asuser/TaskFields.h"
#include "platform/base/ErrnoText.h"
#include "platform/process/DesktopUser.h"
#include "platform/process/Process.h"
#include "platform/process/ProcessLimits.h"

namespace corvane::asuser {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

Error taskError(int code, std::string description) {
    return Error{kErrorDomain, code, std::move(description)};
}

std::optional<Error> refusalOfOwner(const fs::path& path, const struct stat& status) {
    if (status.st_uid != 0 || (status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return taskError(EPERM, path.string() + " may be changed by others than root");
    }
    return std::nullopt;
}

// The kernel makes a process non-dumpable when it executes a file its user may not read: the user
// can then neither trace the running worker nor take its descriptors (pidfd_getfd).
std::optional<Error> refusalOfReaders(const fs::path& path, const struct stat& status) {
    if ((status.st_mode & (S_IRGRP | S_IROTH)) != 0) {
        return taskError(EPERM, path.string() + " may be read by others than root");
    }
    return std::nullopt;
}

// The descriptor a task hands back is the user's word: only a regular file opened for reading,
// nothing that could be written through, reopened or waited on.
std::optional<Error> refusalOfHandedDescriptor(int descriptor) {
    const int flags = ::fcntl(descriptor, F_GETFL);
    struct stat status {};
    if (flags < 0 || (flags & O_PATH) != 0 || (flags & O_ACCMODE) != O_RDONLY ||
        ::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        return taskError(EPERM,
                         "The task handed back something other than a file open for reading");
    }
    return std::nullopt;
}

// The user as the task's process takes them: a minimal environment of their own, never this
// process's.
Result<process::RunAs> taskUser(const std::string& user) {
    if (user.empty()) {
        return taskError(ENOENT, "No user at the console");
    }
    auto account = process::userWithOwnEnvironment(user);
    if (!account) {
        return taskError(ENOENT, "Unknown user " + user);
    }
    process::RunAs runAs = std::move(account).value();
    runAs.environment = {"HOME=" + runAs.workingDirectory.string(), "USER=" + user,
                         "LOGNAME=" + user, "PATH=/usr/bin:/bin", "LC_ALL=C.UTF-8"};
    return runAs;
}

process::Confinement confinementOf(const UserTaskLimits& limits, int channel) {
    process::Confinement confinement;
    confinement.channel = channel;
    confinement.limits = {{RLIMIT_AS, limits.addressSpaceBytes},
                          {RLIMIT_FSIZE, limits.fileBytes},
                          {RLIMIT_NOFILE, limits.openFiles},
                          {RLIMIT_CPU, limits.cpuSeconds},
                          {RLIMIT_CORE, 0}};
    return confinement;
}

// The child's end of a stream socket pair: a socket rather than a pipe, so that writing to a
// child that has gone away fails with EPIPE instead of raising SIGPIPE in the agent.
struct SocketPair {
    OwnedDescriptor ours;
    OwnedDescriptor theirs;
};

Result<SocketPair> socketPair(int type) {
    int ends[2];
    if (::socketpair(AF_UNIX, type | SOCK_CLOEXEC, 0, ends) != 0) {
        const int code = errno;
        return taskError(code, "Could not create a socket pair: " + errnoText(code));
    }
    return SocketPair{OwnedDescriptor(ends[0]), OwnedDescriptor(ends[1])};
}

// Feeds the input, collects the output and waits for the end, all within the time limit.
class TaskExchange {
  public:
    // With `readyReply`, the exchange also ends when the task answered it and closed its output
    // while it still runs.
    TaskExchange(process::ChildProcess& child, int input, std::string_view request,
                 const UserTaskLimits& limits,
                 std::optional<std::string_view> readyReply = std::nullopt)
        : child_(child),
          input_(input),
          request_(request),
          limits_(limits),
          readyReply_(readyReply),
          deadline_(Clock::now() + limits.time) {}

    std::optional<Error> run() {
        if (request_.empty()) {
            ::shutdown(input_, SHUT_WR);
            inputDone_ = true;
        }
        while (!outputDone_ || !exited_) {
            if (outputDone_ && readyReply_ && output_ == *readyReply_) {
                return std::nullopt;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
            if (left.count() <= 0) {
                kill();
                return taskError(ETIMEDOUT, "The task ran longer than " +
                                                std::to_string(limits_.time.count()) + " ms");
            }
            pollfd entries[3] = {
                {child_.output(), static_cast<short>(outputDone_ ? 0 : POLLIN), 0},
                {child_.exitDescriptor(), static_cast<short>(exited_ ? 0 : POLLIN), 0},
                {input_, static_cast<short>(inputDone_ ? 0 : POLLOUT), 0}};
            const int ready = ::poll(entries, 3, static_cast<int>(left.count()));
            if (ready < 0 && errno != EINTR) {
                const int code = errno;
                kill();
                return taskError(code, "Could not wait for the task: " + errnoText(code));
            }
            if (entries[1].revents != 0) {
                exited_ = true;
            }
            if (entries[2].revents != 0) {
                feed();
            }
            if (entries[0].revents != 0) {
                if (auto failed = collect()) {
                    kill();
                    return failed;
                }
            }
        }
        return std::nullopt;
    }

    std::string& output() { return output_; }

  private:
    void feed() {
        const ssize_t sent =
            ::send(input_, request_.data(), request_.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent > 0) {
            request_.remove_prefix(static_cast<std::size_t>(sent));
        }
        if (request_.empty() || (sent < 0 && errno != EAGAIN && errno != EINTR)) {
            // Done, or the task stopped reading: what it makes of its input is its answer.
            ::shutdown(input_, SHUT_WR);
            inputDone_ = true;
        }
    }

    std::optional<Error> collect() {
        char buffer[process::kReadChunkBytes];
        while (true) {
            const ssize_t got = ::read(child_.output(), buffer, sizeof buffer);
            if (got == 0) {
                outputDone_ = true;
                return std::nullopt;
            }
            if (got < 0) {
                if (errno == EINTR) {
                    continue;
                }
                if (errno != EAGAIN) {
                    outputDone_ = true;
                }
                return std::nullopt;
            }
            if (output_.size() + static_cast<std::size_t>(got) > limits_.replyBytes) {
                return taskError(EMSGSIZE, "The task's reply is longer than " +
                                               std::to_string(limits_.replyBytes) + " bytes");
            }
            output_.append(buffer, static_cast<std::size_t>(got));
        }
    }

    void kill() {
        child_.sendSignal(SIGKILL);
        child_.wait();
    }

    process::ChildProcess& child_;
    const int input_;
    std::string_view request_;
    const UserTaskLimits& limits_;
    const std::optional<std::string_view> readyReply_;
    const Clock::time_point deadline_;
    std::string output_;
    bool inputDone_ = false;
    bool outputDone_ = false;
    bool exited_ = false;
};

// A failed task's output is its errno, a NUL and its cause; the last line break is not part of
// it. Without a positive errno the exit status stands for it.
Error failureOf(std::string_view output, int status) {
    const auto fields = splitFields(output, 2);
    int code = 0;
    if (fields.size() == 2) {
        const auto [end, error] =
            std::from_chars(fields[0].data(), fields[0].data() + fields[0].size(), code);
        if (error != std::errc() || end != fields[0].data() + fields[0].size()) {
            code = 0;
        }
    }
    std::string_view cause = fields.size() == 2 && code > 0 ? fields[1] : output;
    while (!cause.empty() && (cause.back() == '\n' || cause.back() == '\r')) {
        cause.remove_suffix(1);
    }
    return taskError(code > 0 ? code : status, std::string(cause));
}

}  // namespace

std::optional<Error> refusalOfWorker(const fs::path& worker) {
    struct stat status {};
    if (::lstat(worker.c_str(), &status) != 0) {
        const int code = errno;
        return taskError(code, "No worker program at " + worker.string() + ": " + errnoText(code));
    }
    if (!S_ISREG(status.st_mode)) {
        return taskError(EPERM, worker.string() + " is not a regular file");
    }
    if (auto refused = refusalOfOwner(worker, status)) {
        return refused;
    }
    if (auto refused = refusalOfReaders(worker, status)) {
        return refused;
    }
    const fs::path folder = worker.parent_path();
    if (::stat(folder.c_str(), &status) != 0) {
        const int code = errno;
        return taskError(code, folder.string() + ": " + errnoText(code));
    }
    return refusalOfOwner(folder, status);
}

namespace {

// A task's child with the agent's ends of its input and its channel.
struct LaunchedTask {
    std::unique_ptr<process::ChildProcess> child;
    OwnedDescriptor input;
    OwnedDescriptor channel;
};

Result<LaunchedTask> launch(const fs::path& worker, const std::string& user, const UserTask& task,
                            const UserTaskLimits& limits) {
    if (task.input.size() > kRequestBytes) {
        return taskError(EMSGSIZE, "The task's request is longer than " +
                                       std::to_string(kRequestBytes) + " bytes");
    }
    auto runAs = taskUser(user);
    if (!runAs) {
        return runAs.error();
    }
    if (auto refused = refusalOfWorker(worker)) {
        return *refused;
    }
    auto input = socketPair(SOCK_STREAM);
    auto channel = socketPair(SOCK_SEQPACKET);
    if (!input || !channel) {
        return !input ? input.error() : channel.error();
    }
    if (task.descriptor >= 0 && !sendDescriptor(channel.value().ours.get(), task.descriptor)) {
        const int code = errno;
        return taskError(code, "Could not hand the task its descriptor: " + errnoText(code));
    }

    process::SpawnRequest request;
    request.arguments = {worker.string(), std::string(task.name)};
    request.resolution = process::Resolution::likeEnv;
    request.runAs = std::move(runAs).value();
    request.confinement = confinementOf(limits, channel.value().theirs.get());
    request.inputDescriptor = input.value().theirs.get();
    request.ownProcessGroup = true;
    request.diesWithParent = true;
    auto child = process::spawn(request);
    // The child holds its own copies now.
    ::close(input.value().theirs.release());
    ::close(channel.value().theirs.release());
    if (!child) {
        return taskError(child.error().code, child.error().description);
    }
    return LaunchedTask{std::move(child).value(), std::move(input.value().ours),
                        std::move(channel.value().ours)};
}

// The task's end as an error; none when it exited with status 0.
std::optional<Error> failureOfEnd(const process::Termination& ended, std::string_view name,
                                  std::string_view output) {
    if (ended.bySignal && ended.status == SIGXFSZ) {
        return taskError(EFBIG, errnoText(EFBIG));
    }
    if (ended.bySignal) {
        return taskError(EINTR, "The task " + std::string(name) + " ended by signal " +
                                    std::to_string(ended.status));
    }
    if (ended.status != 0) {
        return failureOf(output, ended.status);
    }
    return std::nullopt;
}

class WorkerLastingTask : public LastingUserTask {
  public:
    explicit WorkerLastingTask(std::unique_ptr<process::ChildProcess> child)
        : child_(std::move(child)) {}
    ~WorkerLastingTask() override {
        child_->sendSignal(SIGKILL);
        child_->wait();
    }
    WorkerLastingTask(const WorkerLastingTask&) = delete;
    WorkerLastingTask& operator=(const WorkerLastingTask&) = delete;

    bool hasEnded() override { return child_->tryWait().has_value(); }
    process::ChildProcess* child() { return child_.get(); }

  private:
    const std::unique_ptr<process::ChildProcess> child_;
};

}  // namespace

Result<UserTaskReply> WorkerTaskRunner::perform(const std::string& user, const UserTask& task,
                                                const UserTaskLimits& limits) {
    auto launched = launch(worker_, user, task, limits);
    if (!launched) {
        return launched.error();
    }
    process::ChildProcess& child = *launched.value().child;
    TaskExchange exchange(child, launched.value().input.get(), task.input, limits);
    if (auto failed = exchange.run()) {
        return *failed;
    }
    if (auto failed = failureOfEnd(child.wait(), task.name, exchange.output())) {
        return *failed;
    }
    if (!task.takesFileBack) {
        // Whatever waits on the channel is closed with it, never taken into this process.
        return UserTaskReply{std::move(exchange.output()), OwnedDescriptor()};
    }
    auto handed = receiveDescriptor(launched.value().channel.get());
    if (!handed) {
        return handed.error();
    }
    if (handed.value().get() >= 0) {
        if (auto refused = refusalOfHandedDescriptor(handed.value().get())) {
            return *refused;
        }
    }
    return UserTaskReply{std::move(exchange.output()), std::move(handed).value()};
}

Result<std::unique_ptr<LastingUserTask>> WorkerTaskRunner::start(const std::string& user,
                                                                 const UserTask& task,
                                                                 std::string_view readyReply,
                                                                 const UserTaskLimits& limits) {
    auto launched = launch(worker_, user, task, limits);
    if (!launched) {
        return launched.error();
    }
    auto lasting = std::make_unique<WorkerLastingTask>(std::move(launched.value().child));
    // The child is owned by `lasting` from here on: any early return ends it.
    process::ChildProcess& child = *lasting->child();
    TaskExchange exchange(child, launched.value().input.get(), task.input, limits, readyReply);
    if (auto failed = exchange.run()) {
        return *failed;
    }
    if (const auto ended = child.tryWait()) {
        if (auto failed = failureOfEnd(*ended, task.name, exchange.output())) {
            return *failed;
        }
    }
    if (exchange.output() != readyReply) {
        return taskError(EPROTO, "The task " + std::string(task.name) + " answered otherwise");
    }
    return std::unique_ptr<LastingUserTask>(std::move(lasting));
}

}  // namespace corvane::asuser
