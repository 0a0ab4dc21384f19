#pragma once

#include <sys/resource.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "platform/asuser/AsUserLimits.h"
#include "platform/base/OwnedDescriptor.h"
#include "platform/base/Result.h"

// Whatever the root agent does in a place a local user can change (their files, their processes)
// it does through a task run in a short-lived child process that is that user: their user, group
// and supplementary group IDs, no capabilities, no new privileges, resource limits and a time
// limit. The kernel then decides every open, write and signal by that user's rights, and nothing
// of root's is lent to the user's files. No thread of the agent changes its own credentials.
//
// A task is named by its text and given `input` on its standard input; it answers with its
// standard output. It may be handed one descriptor (its descriptor 3 receives it) and, when asked
// to, may hand one file back the same way, a file it opened as the user.
//
// Trust: a task's reply is the user's word. Callers parse it as outside input, bounded by
// `replyBytes`. A file handed back is taken only when it is exactly one descriptor of a regular
// file opened read-only (no O_PATH); callers read it through that descriptor alone (pread,
// sendfile), never by a path to it such as /proc/self/fd.
//
// Thread-safety: `perform` may be called from several threads at once; each call blocks its
// thread until the task has ended or been killed.
namespace corvane::asuser {

// Errors of the mechanism and of the tasks: domain kErrorDomain; a task that failed gives its
// exit status as code and its cause as description.
inline constexpr const char* kErrorDomain = "UserTask";

struct UserTaskLimits {
    std::chrono::milliseconds time = kTaskTime;
    std::size_t replyBytes = kReplyBytes;
    rlim_t addressSpaceBytes = kAddressSpaceBytes;
    rlim_t fileBytes = kFileBytes;
    rlim_t openFiles = kOpenFiles;
    rlim_t cpuSeconds = kCpuSeconds;
};

struct UserTask {
    std::string_view name;
    std::string_view input;
    // Handed to the task when not -1; the caller keeps and closes it.
    int descriptor = -1;
    // Whether the task hands a file back. When it does not, nothing the task sent over the channel
    // reaches the agent.
    bool takesFileBack = false;
};

struct UserTaskReply {
    std::string output;
    // The file the task handed back, when asked for and it did; -1 otherwise.
    OwnedDescriptor descriptor;
};

// A task that goes on serving after it answered (see UserTaskRunner::start). Ending it (or
// destroying it) kills its process group and reaps it.
class LastingUserTask {
  public:
    virtual ~LastingUserTask() = default;
    // Whether the task has ended by itself.
    virtual bool hasEnded() = 0;
};

class UserTaskRunner {
  public:
    virtual ~UserTaskRunner() = default;

    // Runs `task` as `user` (root too, without its capabilities: a console user may be root).
    // Errors: no user (""), an unknown user, a worker program that
    // is missing or could be read or changed by someone other than root, a task that failed (its
    // errno when it gave one, else its exit status, and its cause), one that ran past `limits.time`
    // (ETIMEDOUT) or answered more than `limits.replyBytes` (EMSGSIZE); the child is killed in
    // those two cases. A task that handed back more than one descriptor (EPROTO) or anything but a
    // file open for reading (EPERM) is refused; what it handed back is closed.
    virtual Result<UserTaskReply> perform(const std::string& user, const UserTask& task,
                                          const UserTaskLimits& limits) = 0;

    // Runs `task` as `user` like `perform`, but returns once the task has answered exactly
    // `readyReply` and closed its output while it goes on running; the caller ends it. The task's
    // own work bounds how long it lasts; `limits.time` bounds the wait for its answer. Errors:
    // those of `perform`; an answer other than `readyReply` (EPROTO). No descriptor is taken back.
    virtual Result<std::unique_ptr<LastingUserTask>> start(const std::string& /*user*/,
                                                           const UserTask& /*task*/,
                                                           std::string_view /*readyReply*/,
                                                           const UserTaskLimits& /*limits*/) {
        return Error{kErrorDomain, ENOTSUP, "This runner runs no lasting tasks"};
    }

    // The reply's text only.
    Result<std::string> run(const std::string& user, std::string_view task, std::string_view input,
                            const UserTaskLimits& limits = {}) {
        auto reply = perform(user, UserTask{task, input}, limits);
        if (!reply) {
            return reply.error();
        }
        return std::move(reply.value().output);
    }
};

}  // namespace corvane::asuser
