#include "platform/workspace/UserDesktopEntries.h"
#include "user_worker/DesktopEntriesTask.h"
#include "user_worker/SignalTask.h"
#include "user_worker/UserWorker.h"

namespace corvane::user_worker {

std::span<const TaskEntry> userTasks() {
    static constexpr TaskEntry kTasks[] = {
        {"signal", signalProcess},
        {workspace::kUserDesktopEntriesTask, listDesktopEntries},
    };
    return kTasks;
}

}  // namespace corvane::user_worker
