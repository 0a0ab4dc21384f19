#include "Corvane_Agent/helper_client/ProcUtil.h"

#include <sys/types.h>

#include <algorithm>
#include <cctype>
#include <limits>

#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/core/Utility.h"
#include "shared/Utf8.h"

namespace corvane {

namespace {

// A decimal process identifier that names one process: not 0 or 1 (the caller's process group
// and init), not negative (a process group), nothing but digits.
bool isKillablePid(std::string_view text) {
    if (text.empty() || text.size() > std::numeric_limits<pid_t>::digits10 + 1 ||
        !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); })) {
        return false;
    }
    long long value = 0;
    for (const char digit : text) {
        value = value * 10 + (digit - '0');
    }
    return value > 1 && value <= std::numeric_limits<pid_t>::max();
}

}  // namespace

std::string ProcUtil::runShellCommand(std::string_view command) {
    process::SystemProcessRunner runner(Clock::system());
    return runShellCommand(command, runner);
}

std::string ProcUtil::runShellCommand(std::string_view command, process::ProcessRunner& runner,
                                      Clock::Duration timeout) {
    process::RunRequest request;
    request.arguments = {"/bin/bash", "-c", std::string(command)};
    request.timeout = timeout;
    auto run = runner.run(request);
    if (!run) {
        LOG_ERROR("runShellCommand could not start /bin/bash:", run.error().description);
        return {};
    }
    if (!utf8::isValid(run->output)) {
        return {};
    }
    return run->output;
}

void ProcUtil::killProcess(std::string_view pid, HelperProxySource& helper) {
    if (!isKillablePid(pid)) {
        LOG_WARN("killProcess refused, not a process identifier above 1: " + std::string(pid));
        return;
    }
    if (!Utility::isExecutableCommand("/usr/bin/env")) {
        LOG_INFO("Invalid shell command");
        return;
    }
    auto remote = helper.getRemote();
    if (!remote) {
        LOG_INFO("Error killProcess: " + remote.error().description);
        return;
    }
    remote.value()->executeScriptAt({"kill", std::string(pid)}, [](HelperScriptReply reply) {
        LOG_INFO("Output killProcess: " + describeResult(textReplyResult(reply)));
    });
}

}  // namespace corvane
