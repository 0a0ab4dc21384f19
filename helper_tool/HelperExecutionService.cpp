#include "helper_tool/HelperExecutionService.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "helper_tool/HelperToolLimits.h"
#include "platform/base/WriteAll.h"
#include "platform/syslog/SystemLog.h"
#include "shared/HelperProtocol.h"
#include "shared/RuvuvuzuError.h"
#include "shared/Utf8.h"

namespace corvane::helper {

namespace {

constexpr const char* kServiceScriptPrefix =
    "VornCommandLineHelper HelperExecutionService executeScript:";
constexpr const char* kServiceAsyncPrefix = "HelperExecutionService executeAsyncCommand ";
constexpr const char* kWritePrefix = "VornCommandLineHelper HelperExecutionService writeTOFile:";

std::string rendered(const Invocation& invocation) {
    return helper_protocol::renderArguments(invocation.arguments, invocation.secretPositions);
}

// What a script prints can hold anything a secret included (a recovery key, a password it was
// handed), and the log is read far more widely than the caller's output file: only its length is
// logged.
std::string outputSize(std::size_t bytes) {
    return std::to_string(bytes) + " bytes";
}

// A secret never rides in the child's argument vector, which every local user can read in /proc
// while the child runs: its place holds "-", and the secrets follow on standard input, one line
// each in the order of their positions. A line feed or NUL inside one would shift or cut the lines
// the child reads, so such a secret is refused before anything runs.
Result<process::RunRequest> runRequestFor(const Invocation& invocation) {
    process::RunRequest request;
    request.arguments = invocation.arguments;
    std::vector<std::size_t> positions = invocation.secretPositions;
    std::sort(positions.begin(), positions.end());
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
    std::string secrets;
    for (const std::size_t position : positions) {
        if (position >= request.arguments.size()) {
            continue;
        }
        std::string& value = request.arguments[position];
        if (value.find_first_of(std::string_view("\n\0", 2)) != std::string::npos) {
            return Error{kExecutionErrorDomain, 0,
                         "Secret argument " + std::to_string(position) +
                             " holds a line break or NUL: it cannot be handed over as one line"};
        }
        secrets += value;
        secrets += '\n';
        value = kSecretPlaceholder;
    }
    if (!positions.empty()) {
        request.input = std::move(secrets);
    }
    if (request.arguments.size() >= 2 && request.arguments.front() == "sudo") {
        request.arguments.erase(request.arguments.begin());
    }
    if (!invocation.administratorsGroup.empty()) {
        request.variables = {"CORVANE_ADMIN_GROUP=" + invocation.administratorsGroup};
    }
    request.resolution = process::Resolution::likeEnv;
    request.graceAfterExit = kGraceAfterExit;
    if (invocation.timeLimit) {
        request.timeout = *invocation.timeLimit;
        request.stopGrace = kScriptStopGrace;
    }
    return request;
}

}  // namespace

ScriptRun HelperExecutionService::executeScript(const Invocation& invocation) {
    systemlog::info(std::string(kServiceScriptPrefix) +
                    "got called with path: " + rendered(invocation));
    const auto request = runRequestFor(invocation);
    if (!request) {
        ScriptRun refused;
        refused.error = request.error();
        return refused;
    }
    auto result = runner_.run(request.value());
    ScriptRun run;
    if (!result) {
        run.error = result.error();
        return run;
    }
    run.started = true;
    run.exitStatus = result.value().termination.status;
    std::string& output = result.value().output;
    if (utf8::isValid(output)) {
        systemlog::info(std::string(kServiceScriptPrefix) +
                        "returned output: " + outputSize(output.size()) +
                        ", exit status: " + std::to_string(run.exitStatus));
        run.output = std::move(output);
    } else {
        systemlog::info(std::string(kServiceScriptPrefix) +
                        "returned failure: " + "invalidStringConversion");
        run.error = RuvuvuzuError::invalidStringConversion().toError();
    }
    return run;
}

AsyncRun HelperExecutionService::executeAsyncCommand(const Invocation& invocation,
                                                     const std::string& outputFilePath,
                                                     uid_t callerUid) {
    systemlog::info(std::string(kServiceAsyncPrefix) + "init called with path:" +
                    rendered(invocation) + ", outputFilePath: " + outputFilePath);
    const auto failedChunk = [] {
        systemlog::info(std::string(kServiceAsyncPrefix) + "fail called with path:" + "failure " +
                        "invalidStringConversion");
    };
    std::string pending;  // bytes read and not yet written: at most an unfinished character
    std::size_t written = 0;
    auto prepared = runRequestFor(invocation);
    if (!prepared) {
        AsyncRun refused;
        refused.error = prepared.error();
        return refused;
    }
    process::RunRequest request = std::move(prepared).value();
    request.onStarted = [&](pid_t pid) {
        const std::string line = "MDMCommandLineHelperProcessId:" + std::to_string(pid) + "\n";
        writeTOFile(outputFilePath, line, callerUid);
        systemlog::info("Wrote helper PID to file: " + line);
    };
    request.onOutput = [&](std::string_view piece) {
        pending.append(piece);
        const std::size_t complete = pending.size() - utf8::incompleteTail(pending);
        if (complete == 0) {
            return;
        }
        const std::string_view chunk(pending.data(), complete);
        // Nothing is logged per chunk: a chatty child would otherwise cost a log line for every
        // read.
        if (utf8::isValid(chunk)) {
            writeTOFile(outputFilePath, chunk, callerUid);
            written += chunk.size();
        } else {
            failedChunk();
        }
        pending.erase(0, complete);
    };
    auto result = runner_.run(request);
    AsyncRun run;
    if (!result) {
        run.error = result.error();
        return run;
    }
    if (!pending.empty()) {
        failedChunk();  // the output ended inside a character
    }
    run.started = true;
    run.processIdentifier = result.value().pid;
    run.exitStatus = result.value().termination.status;
    clock_.sleepFor(kExitLineDelay);
    const std::string status = std::to_string(run.exitStatus);
    writeTOFile(outputFilePath, "Process terminated with exit code: " + status + "\n", callerUid);
    systemlog::info(std::string(kServiceAsyncPrefix) +
                    "called with path:" + "completed successfully with status: " + status +
                    ", output: " + outputSize(written));
    return run;
}

void HelperExecutionService::writeTOFile(const std::string& filePath, std::string_view content,
                                         uid_t callerUid) {
    const auto failed = [&](const std::string& reason) {
        systemlog::error(std::string(kWritePrefix) + "error in appending to file at " + filePath +
                         ": " + reason);
    };
    // O_NONBLOCK: opening a FIFO must not wait for a reader; it is refused below anyway.
    const int fd = ::open(filePath.c_str(),
                          O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) {
            systemlog::error(std::string(kWritePrefix) + "File Not found : " + filePath);
        } else if (errno == ELOOP) {
            failed("it is a symbolic link");
        } else {
            failed(std::strerror(errno));
        }
        return;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        failed(std::strerror(errno));
    } else if (!S_ISREG(status.st_mode)) {
        failed("it is not a regular file");
    } else if (status.st_uid != callerUid) {
        failed("it does not belong to the caller (user " + std::to_string(callerUid) + ")");
    } else if (!writeAll(fd, content)) {
        failed(std::strerror(errno));
    }
    ::close(fd);
}

}  // namespace corvane::helper
