#include "platform/asuser/SignalAsUser.h"

#include <pwd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace corvane::asuser {

std::optional<Error> signalAsUser(UserTaskRunner& runner, const process::PinnedProcess& process,
                                  uid_t uid, int signal) {
    const auto refused = [](int code, std::string description) {
        return Error{process::kPinnedProcessDomain, code, std::move(description)};
    };
    const std::string name = "Process " + std::to_string(process.pid());
    if (uid == 0) {
        return refused(EPERM, name + ": no process is signalled as root for someone else");
    }
    const auto found = process.ids();
    if (!found) {
        return refused(ESRCH, name + " has ended");
    }
    if (found->real != uid || found->effective != uid || found->saved != uid) {
        return refused(EPERM, name + " is not the user's");
    }
    passwd entry{};
    passwd* account = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &account) != 0 ||
        account == nullptr) {
        return refused(EPERM, name + ": cannot act as the user");
    }
    const std::string user = account->pw_name;
    const std::string number = std::to_string(signal);
    const auto sent =
        runner.perform(user, UserTask{"signal", number, process.descriptor()}, UserTaskLimits{});
    if (!sent) {
        return refused(sent.error().code, name + ": " + sent.error().description);
    }
    return std::nullopt;
}

}  // namespace corvane::asuser
