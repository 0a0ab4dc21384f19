#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/asuser/UserTaskRunner.h"

// A user-task runner that runs nothing: each task answers what the test set for its name, and
// every call can be made to fail. Calls are recorded.
namespace corvane::testing {

class FakeUserTaskRunner : public asuser::UserTaskRunner {
  public:
    struct Call {
        std::string user;
        std::string task;
        std::string input;
    };

    Result<asuser::UserTaskReply> perform(const std::string& user, const asuser::UserTask& task,
                                          const asuser::UserTaskLimits&) override {
        std::lock_guard lock(mutex);
        calls.push_back({user, std::string(task.name), std::string(task.input)});
        if (failure) {
            return *failure;
        }
        const auto found = answers.find(std::string(task.name));
        if (found == answers.end()) {
            return Error{asuser::kErrorDomain, 2, "No task " + std::string(task.name)};
        }
        return asuser::UserTaskReply{found->second, OwnedDescriptor()};
    }

    std::mutex mutex;
    std::map<std::string, std::string> answers;  // guarded by mutex, like the fields below
    std::optional<Error> failure;
    std::vector<Call> calls;
};

}  // namespace corvane::testing
