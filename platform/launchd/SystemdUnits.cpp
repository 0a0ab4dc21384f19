#include "platform/launchd/SystemdUnits.h"

#include <filesystem>
#include <string_view>

#include "platform/defaults/AtomicFile.h"
#include "platform/dispatch/Clock.h"
#include "platform/launchd/LaunchdLimits.h"
#include "platform/paths/Paths.h"
#include "platform/process/ProcessRunner.h"

namespace corvane::launchd::systemd {
namespace {

// One argument of ExecStart, quoted so that systemd reads it back unchanged: backslashes and
// double quotes escaped, "$" and "%" doubled against variable and specifier expansion.
std::string quotedForSystemd(std::string_view argument) {
    std::string text = "\"";
    for (const char c : argument) {
        switch (c) {
            case '\\':
            case '"':
                text += '\\';
                text += c;
                break;
            case '$':
                text += "$$";
                break;
            case '%':
                text += "%%";
                break;
            case '\n':
                text += "\\n";
                break;
            default:
                text += c;
        }
    }
    return text + "\"";
}

}  // namespace

std::string unitPath(const std::string& label) {
    return std::string(kSystemdUnitFolder) + "/" + unitName(label);
}

std::string unitName(const std::string& label) {
    return label + ".service";
}

std::string unitText(const JobDefinition& job, Restart restart) {
    // The service manager runs the program file itself, resolved like every fixed path; the
    // further arguments stay as the job gives them.
    std::vector<std::string> arguments = {paths::resolve(job.program).string()};
    if (job.programArguments.size() > 1) {
        arguments.insert(arguments.end(), job.programArguments.begin() + 1,
                         job.programArguments.end());
    }
    std::string command;
    for (const auto& argument : arguments) {
        if (!command.empty()) {
            command += " ";
        }
        command += quotedForSystemd(argument);
    }
    std::string text = "[Unit]\nDescription=" + job.label +
                       "\n\n[Service]\nType=simple\nExecStart=" + command +
                       "\nRestart=" + (restart == Restart::always ? "always" : "on-failure") +
                       "\nRestartSec=1\nStandardOutput=journal\n"
                       "StandardError=journal\n";
    if (job.runAtLoad) {
        text += "\n[Install]\nWantedBy=multi-user.target\n";
    }
    return text;
}

Result<std::monostate> writeUnit(const JobDefinition& job, Restart restart) {
    const std::filesystem::path path = paths::resolve(unitPath(job.label));
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    if (error) {
        return failure(Failure::installFailed,
                       "Cannot create " + path.parent_path().string() + ": " + error.message());
    }
    if (auto written = detail::writeFileAtomically(path, unitText(job, restart), kUnitMode);
        !written) {
        return failure(Failure::installFailed, written.error().description);
    }
    return std::monostate{};
}

Result<std::string> systemctl(const std::vector<std::string>& arguments) {
    process::SystemProcessRunner runner(Clock::system());
    process::RunRequest request;
    request.arguments = {"systemctl"};
    request.arguments.insert(request.arguments.end(), arguments.begin(), arguments.end());
    request.resolution = process::Resolution::likeEnv;
    request.timeout = kSystemctlLimit;
    request.graceAfterExit = kSystemctlGrace;
    auto result = runner.run(request);
    if (!result) {
        return failure(Failure::notLoaded, result.error().description);
    }
    if (result->timedOut || result->termination != process::Termination{}) {
        return failure(Failure::notLoaded,
                       "systemctl " + arguments.front() + " failed: " + result->output);
    }
    return result->output;
}

}  // namespace corvane::launchd::systemd
