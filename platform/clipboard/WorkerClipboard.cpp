#include <cerrno>

#include "platform/clipboard/Clipboard.h"
#include "platform/clipboard/ClipboardLimits.h"
#include "platform/clipboard/ClipboardRequest.h"

namespace corvane::clipboard {
namespace {

Error clipboardError(const Error& cause) {
    return Error{kErrorDomain, cause.code, cause.description};
}

asuser::UserTaskLimits limitsOf(std::chrono::milliseconds time, std::size_t replyBytes) {
    asuser::UserTaskLimits limits;
    limits.time = time;
    limits.replyBytes = replyBytes;
    return limits;
}

Result<ClipboardDisplay> present(ClipboardDisplay where) {
    if (where.user.empty() || where.display.empty()) {
        return Error{kErrorDomain, ENXIO, "No display"};
    }
    return where;
}

}  // namespace

WorkerClipboard::WorkerClipboard(std::shared_ptr<asuser::UserTaskRunner> userTasks,
                                 std::function<ClipboardDisplay()> display)
    : userTasks_(std::move(userTasks)), display_(std::move(display)) {}

Result<std::string> WorkerClipboard::runTask(const char* task, std::chrono::milliseconds time,
                                             std::size_t replyBytes) {
    const auto where = present(display_());
    if (!where) {
        return where.error();
    }
    auto reply = userTasks_->run(
        where.value().user, task,
        encodeClipboardRequest({where.value().display, where.value().authority, {}}),
        limitsOf(time, replyBytes));
    if (!reply) {
        return clipboardError(reply.error());
    }
    return std::move(reply).value();
}

Result<std::string> WorkerClipboard::text() {
    // An owner that another client displaced has ended: reaped here, unless a write is under way.
    if (std::unique_lock lock(mutex_, std::try_to_lock); lock && owner_ && owner_->hasEnded()) {
        owner_.reset();
    }
    return runTask(kReadTask, kReadTime, kTextMaxBytes);
}

Result<bool> WorkerClipboard::setText(const std::string& text) {
    if (text.size() > kTextMaxBytes) {
        return Error{kErrorDomain, EMSGSIZE,
                     "The text is larger than " + std::to_string(kTextMaxBytes) + " bytes"};
    }
    const auto where = present(display_());
    if (!where) {
        return where.error();
    }
    const std::string request =
        encodeClipboardRequest({where.value().display, where.value().authority, text});
    std::lock_guard lock(mutex_);
    owner_.reset();
    auto owner = userTasks_->start(where.value().user, asuser::UserTask{kOwnTask, request},
                                   kOwnedReply, limitsOf(kOwnTime, kAnswerBytes));
    if (!owner) {
        return clipboardError(owner.error());
    }
    owner_ = std::move(owner).value();
    return true;
}

Result<bool> WorkerClipboard::clear() {
    std::lock_guard lock(mutex_);
    owner_.reset();
    const auto cleared = runTask(kClearTask, kOwnTime, kAnswerBytes);
    if (!cleared) {
        return cleared.error();
    }
    return true;
}

void WorkerClipboard::releaseOwnership() {
    std::lock_guard lock(mutex_);
    owner_.reset();
}

}  // namespace corvane::clipboard
