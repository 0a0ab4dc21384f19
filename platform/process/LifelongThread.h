#pragma once

#include <sys/types.h>

#include <functional>

#include "platform/base/Result.h"

namespace corvane::process {

// Runs `start` on a thread that lives as long as this process and returns its result. The kernel
// sends a child's parent-death signal when the thread that forked it ends, not the process: a
// child forked on a worker thread of a pool would be killed when that thread idles out, while its
// caller still uses it. Children that must die with this process, and only with it, are forked
// here. Starts run one at a time, in the order asked.
//
// Thread-safety: any thread.
Result<pid_t> startOnLifelongThread(const std::function<Result<pid_t>()>& start);

}  // namespace corvane::process
