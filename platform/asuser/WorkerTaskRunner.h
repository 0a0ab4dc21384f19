#pragma once

#include <filesystem>
#include <optional>

#include "platform/asuser/UserTaskRunner.h"

// The tasks of `UserTaskRunner` run by the worker program ("corvane-user-worker", beside the
// agent's program): one child per task, started as the user with its own process group, killed
// with that group when its time is up, and reaped before `perform` returns (a lasting task's, when
// its handle goes).
namespace corvane::asuser {

// The worker's file name beside the agent's program.
inline constexpr const char* kWorkerProgramName = "corvane-user-worker";

class WorkerTaskRunner : public UserTaskRunner {
  public:
    explicit WorkerTaskRunner(std::filesystem::path worker) : worker_(std::move(worker)) {}

    Result<UserTaskReply> perform(const std::string& user, const UserTask& task,
                                  const UserTaskLimits& limits) override;
    Result<std::unique_ptr<LastingUserTask>> start(const std::string& user, const UserTask& task,
                                                   std::string_view readyReply,
                                                   const UserTaskLimits& limits) override;

  private:
    const std::filesystem::path worker_;
};

// Why `worker` may not be run as a user's task program: missing, not a regular file, or it or its
// folder not root's or writable by group or others. None when it may.
std::optional<Error> refusalOfWorker(const std::filesystem::path& worker);

}  // namespace corvane::asuser
