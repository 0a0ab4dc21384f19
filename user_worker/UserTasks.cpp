#include "user_worker/SignalTask.h"
#include "user_worker/UserWorker.h"

namespace corvane::user_worker {

std::span<const TaskEntry> userTasks() {
    static constexpr TaskEntry kTasks[] = {
        {"signal", signalProcess},
    };
    return kTasks;
}

}  // namespace corvane::user_worker
