#pragma once

#include <span>
#include <string>
#include <string_view>

#include "platform/base/Result.h"

// The worker program ("corvane-user-worker") does one task of the agent's in a child process that
// is a user: the agent starts it through asuser::WorkerTaskRunner, already as that user, without
// capabilities, confined and with a time limit. argv[1] names the task; the task reads its request
// from standard input and writes its reply to standard output; a task that fails exits non-zero
// with its cause on standard error.
//
// Adding a task:
// 1. Write `Result<std::string> yourTask(std::string_view request)` in a file of its own in this
//    folder: parse the request, do the work, return the reply (or an Error whose description is
//    the cause the agent reports). Open a user's file only with O_NONBLOCK | O_NOFOLLOW and check
//    it with fstat on the descriptor; bound every read of outside data.
// 2. Add one row {"your-task", yourTask} to the table in UserTasks.cpp.
// 3. In the agent, call `UserTaskRunner::run(user, "your-task", request)`, or `perform` to hand
//    the task a descriptor or take one back (asuser::kTaskChannel inside the worker).
// The worker links only platform/ libraries.
namespace corvane::user_worker {

using Task = Result<std::string> (*)(std::string_view request);

struct TaskEntry {
    std::string_view name;
    Task run;
};

// The table of the worker program's tasks.
std::span<const TaskEntry> userTasks();

// The worker program's body: runs the task named by argv[1] from `table` on the request read from
// standard input and returns the exit status (0 done, 1 the task failed, 2 no such task).
int runWorker(std::span<const TaskEntry> table, int argc, char** argv);

}  // namespace corvane::user_worker
