#pragma once

#include <sys/types.h>
#include <optional>

#include "platform/asuser/UserTaskRunner.h"
#include "platform/base/Result.h"
#include "platform/process/PinnedProcess.h"

namespace corvane::asuser {

// Sends `signal` to `process` as the user `uid` would: only to a process that runs wholly as that
// user (real, effective and saved IDs), never for root, and from a task that is the user, handed
// the process's pidfd, so that the kernel decides by that user's right and root's own right to
// signal any process is never lent. Errors (domain process::kPinnedProcessDomain): root or an
// unknown user, another user's process, an ended one, a task that could not run, or the kernel's
// refusal.
std::optional<Error> signalAsUser(UserTaskRunner& runner, const process::PinnedProcess& process,
                                  uid_t uid, int signal);

}  // namespace corvane::asuser
