#include "user_worker/ClipboardTasks.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/base/ErrnoText.h"
#include "platform/base/WriteAll.h"
#include "platform/clipboard/ClipboardLimits.h"
#include "platform/clipboard/ClipboardRequest.h"
#include "platform/clipboard/X11Selection.h"

namespace corvane::user_worker {
namespace {

Error clipboardError(int code, const std::string& cause) {
    return Error{"UserWorker", code, cause};
}

// The request, with Xlib set to connect with its authority: kept in memory of this process only
// (a memfd that Xlib opens through /proc/self), never in a file.
Result<clipboard::ClipboardRequest> prepare(std::string_view encoded) {
    auto request = clipboard::decodeClipboardRequest(encoded);
    if (!request) {
        return clipboardError(EINVAL, "Malformed clipboard request");
    }
    if (!request->authority.empty()) {
        const int memory = ::memfd_create("xauthority", MFD_CLOEXEC);
        if (memory < 0 || !writeAll(memory, std::string_view(request->authority))) {
            const int code = errno;
            return clipboardError(code, "Cannot hold the X authority: " + errnoText(code));
        }
        ::setenv("XAUTHORITY", ("/proc/self/fd/" + std::to_string(memory)).c_str(), 1);
    }
    return std::move(request).value();
}

// The selection layer's errors keep their errno; their domain becomes the worker's.
Error asWorkerError(const Error& error) {
    return clipboardError(error.code, error.description);
}

}  // namespace

Result<std::string> readClipboard(std::string_view encoded) {
    const auto request = prepare(encoded);
    if (!request) {
        return request.error();
    }
    auto text = clipboard::readSelection(request.value().display, clipboard::kTextMaxBytes,
                                         clipboard::kOwnerAnswerTime);
    if (!text) {
        return asWorkerError(text.error());
    }
    return std::move(text).value();
}

Result<std::string> ownClipboard(std::string_view encoded) {
    const auto request = prepare(encoded);
    if (!request) {
        return request.error();
    }
    if (request.value().text.size() > clipboard::kTextMaxBytes) {
        return clipboardError(EMSGSIZE, "The text is larger than " +
                                            std::to_string(clipboard::kTextMaxBytes) + " bytes");
    }
    // Once owned, the answer is given and the output closed: the agent stops waiting, and nothing
    // this task writes later reaches it.
    const auto answerOwned = [] {
        writeAll(STDOUT_FILENO, clipboard::kOwnedReply);
        const int nothing = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        ::dup2(nothing, STDOUT_FILENO);
        ::dup2(nothing, STDERR_FILENO);
        ::close(nothing);
    };
    const auto served = clipboard::serveSelection(request.value().display, request.value().text,
                                                  answerOwned, clipboard::kServeTime);
    if (!served) {
        return asWorkerError(served.error());
    }
    return std::string();
}

Result<std::string> clearClipboard(std::string_view encoded) {
    const auto request = prepare(encoded);
    if (!request) {
        return request.error();
    }
    const auto cleared = clipboard::clearSelection(request.value().display);
    if (!cleared) {
        return asWorkerError(cleared.error());
    }
    return std::string();
}

}  // namespace corvane::user_worker
