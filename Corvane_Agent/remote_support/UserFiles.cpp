#include "Corvane_Agent/remote_support/UserFiles.h"

#include <cerrno>

#include "Corvane_Agent/remote_support/RemoteSupportLimits.h"
#include "platform/asuser/TaskFields.h"

namespace corvane::remote_support {

Result<asuser::UserTaskReply> UserFiles::performTask(std::string_view task,
                                                     const std::vector<std::string>& fields,
                                                     const asuser::UserTaskLimits& limits,
                                                     bool takesFileBack) const {
    if (user_.empty()) {
        return Error{asuser::kErrorDomain, ENOENT, "No user at the console"};
    }
    if (!runner_) {
        return Error{asuser::kErrorDomain, EPERM, "Nothing may act as the console user"};
    }
    const std::string request = asuser::joinFields(fields);
    return runner_->perform(user_, asuser::UserTask{task, request, -1, takesFileBack}, limits);
}

Result<asuser::UserTaskReply> UserFiles::perform(std::string_view task,
                                                 const std::vector<std::string>& fields,
                                                 const asuser::UserTaskLimits& limits) const {
    return performTask(task, fields, limits, true);
}

Result<std::string> UserFiles::run(std::string_view task, const std::vector<std::string>& fields,
                                   const asuser::UserTaskLimits& limits) const {
    auto reply = performTask(task, fields, limits, false);
    if (!reply) {
        return reply.error();
    }
    return std::move(reply.value().output);
}

asuser::UserTaskLimits archiveTaskLimits() {
    asuser::UserTaskLimits limits;
    limits.time = limits::kDownloadTaskTime;
    limits.cpuSeconds = static_cast<rlim_t>(
        std::chrono::duration_cast<std::chrono::seconds>(limits::kDownloadTaskTime).count());
    limits.fileBytes = static_cast<rlim_t>(limits::kDownloadFileBytes);
    return limits;
}

}  // namespace corvane::remote_support
