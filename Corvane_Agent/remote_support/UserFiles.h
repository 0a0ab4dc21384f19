#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/asuser/UserTaskRunner.h"
#include "platform/base/Result.h"

// The console user's files as remote support reaches them: every look and change is a task of the
// worker program (user_worker/FileTasks.h) run as that user, so the kernel decides by that user's
// rights and no thread of the agent takes another identity.
//
// Thread-safety: as the runner; each call blocks until its task has ended.
namespace corvane::remote_support {

class UserFiles {
  public:
    UserFiles(std::shared_ptr<asuser::UserTaskRunner> runner, std::string user)
        : runner_(std::move(runner)), user_(std::move(user)) {}

    const std::string& user() const { return user_; }

    // The task's reply to the fields of its request, with the file it hands back, if any. Errors:
    // no console user, no runner, or the task's own (its description is the system's cause).
    Result<asuser::UserTaskReply> perform(std::string_view task,
                                          const std::vector<std::string>& fields,
                                          const asuser::UserTaskLimits& limits = {}) const;
    Result<std::string> run(std::string_view task, const std::vector<std::string>& fields,
                            const asuser::UserTaskLimits& limits = {}) const;

  private:
    Result<asuser::UserTaskReply> performTask(std::string_view task,
                                              const std::vector<std::string>& fields,
                                              const asuser::UserTaskLimits& limits,
                                              bool takesFileBack) const;

    std::shared_ptr<asuser::UserTaskRunner> runner_;
    std::string user_;
};

// The limits of a copy or an archive of a download request (up to limits::kMaxDownloadBytes): it
// may take longer than other tasks, and its file grow beyond the default bound.
asuser::UserTaskLimits archiveTaskLimits();

}  // namespace corvane::remote_support
