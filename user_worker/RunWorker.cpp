#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/asuser/AsUserLimits.h"
#include "platform/base/ErrnoText.h"
#include "platform/base/WriteAll.h"
#include "user_worker/UserWorker.h"

namespace corvane::user_worker {
namespace {

constexpr int kTaskFailed = 1;
constexpr int kNoSuchTask = 2;

// The failure as the agent reads it: the errno, a NUL, and the cause.
int fail(const std::string& cause, int status, int code) {
    writeAll(STDERR_FILENO, std::string_view(std::to_string(code) + '\0' + cause + "\n"));
    return status;
}

// The whole of standard input, at most asuser::kRequestBytes of it.
Result<std::string> readRequest() {
    std::string request;
    char buffer[64 * 1024];
    while (true) {
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got == 0) {
            return request;
        }
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            const int code = errno;
            return Error{"UserWorker", code, "Cannot read the request: " + errnoText(code)};
        }
        if (request.size() + static_cast<std::size_t>(got) > asuser::kRequestBytes) {
            return Error{"UserWorker", EMSGSIZE, "The request is too long"};
        }
        request.append(buffer, static_cast<std::size_t>(got));
    }
}

}  // namespace

int runWorker(std::span<const TaskEntry> table, int argc, char** argv) {
    if (argc != 2) {
        return fail("usage: corvane-user-worker TASK", kNoSuchTask, EINVAL);
    }
    const std::string_view name = argv[1];
    const TaskEntry* entry = nullptr;
    for (const TaskEntry& candidate : table) {
        if (candidate.name == name) {
            entry = &candidate;
        }
    }
    if (entry == nullptr) {
        return fail("No task " + std::string(name), kNoSuchTask, ENOENT);
    }
    const auto request = readRequest();
    if (!request) {
        return fail(request.error().description, kTaskFailed, request.error().code);
    }
    const auto reply = entry->run(request.value());
    if (!reply) {
        return fail(reply.error().description, kTaskFailed, reply.error().code);
    }
    return writeAll(STDOUT_FILENO, std::string_view(reply.value()))
               ? 0
               : fail("Cannot answer", kTaskFailed, errno);
}

}  // namespace corvane::user_worker
