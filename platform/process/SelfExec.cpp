#include "platform/process/SelfExec.h"

#include <linux/close_range.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "platform/base/PointerVector.h"
#include "platform/process/Process.h"

namespace corvane::process {

std::vector<std::string> environmentWith(const std::vector<std::string>& variables) {
    std::vector<std::string> own;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        own.emplace_back(*entry);
    }
    return environmentWith(own, variables);
}

std::vector<std::string> environmentWith(const std::vector<std::string>& base,
                                         const std::vector<std::string>& variables) {
    const auto nameOf = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
    std::vector<std::string> environment;
    for (const std::string_view variable : base) {
        const bool replaced =
            std::any_of(variables.begin(), variables.end(),
                        [&](const auto& next) { return nameOf(next) == nameOf(variable); });
        if (!replaced) {
            environment.emplace_back(variable);
        }
    }
    environment.insert(environment.end(), variables.begin(), variables.end());
    return environment;
}

Error ProcSelfExec::execAgain(const std::vector<std::string>& arguments,
                              const std::vector<std::string>& variables) {
    if (arguments.empty()) {
        return Error{kErrorDomain, EINVAL, std::strerror(EINVAL)};
    }
    std::vector<std::string> texts = arguments;
    std::vector<std::string> environment = environmentWith(variables);
    const std::vector<char*> argv = pointerVector(texts);
    const std::vector<char*> envp = pointerVector(environment);
    // Marked close-on-exec rather than closed: a failed exec leaves this run's descriptors usable.
    syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
    execve("/proc/self/exe", argv.data(), envp.data());
    const int error = errno;
    return Error{kErrorDomain, error, std::strerror(error)};
}

}  // namespace corvane::process
