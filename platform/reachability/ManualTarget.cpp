#include "platform/reachability/NetworkReachability.h"

namespace corvane::reachability {

std::optional<Error> ManualTarget::setCallback(Callback callback) {
    std::lock_guard lock(mutex_);
    if (setCallbackErrno_ != 0) {
        return errnoError(setCallbackErrno_);
    }
    if (callback) {
        lastCallback_ = callback;
    }
    callback_ = std::move(callback);
    return std::nullopt;
}

std::optional<Error> ManualTarget::setDispatchQueue(std::shared_ptr<DispatchQueue> queue) {
    std::lock_guard lock(mutex_);
    if (setQueueErrno_ != 0) {
        return errnoError(setQueueErrno_);
    }
    queue_ = std::move(queue);
    return std::nullopt;
}

Result<Flags> ManualTarget::getFlags() {
    std::lock_guard lock(mutex_);
    ++getFlagsCalls_;
    if (getFlagsErrno_ != 0) {
        return errnoError(getFlagsErrno_);
    }
    return flags_;
}

void ManualTarget::report(Flags flags) {
    Callback callback;
    std::shared_ptr<DispatchQueue> queue;
    {
        std::lock_guard lock(mutex_);
        flags_ = flags;
        callback = callback_;
        queue = queue_;
    }
    if (callback && queue) {
        queue->async([callback, flags] { callback(flags); });
    }
}

void ManualTarget::failSetCallback(int errnoValue) {
    std::lock_guard lock(mutex_);
    setCallbackErrno_ = errnoValue;
}

void ManualTarget::failSetDispatchQueue(int errnoValue) {
    std::lock_guard lock(mutex_);
    setQueueErrno_ = errnoValue;
}

void ManualTarget::failGetFlags(int errnoValue) {
    std::lock_guard lock(mutex_);
    getFlagsErrno_ = errnoValue;
}

bool ManualTarget::hasCallback() const {
    std::lock_guard lock(mutex_);
    return static_cast<bool>(callback_);
}

bool ManualTarget::hasQueue() const {
    std::lock_guard lock(mutex_);
    return queue_ != nullptr;
}

Target::Callback ManualTarget::lastCallback() const {
    std::lock_guard lock(mutex_);
    return lastCallback_;
}

int ManualTarget::getFlagsCalls() const {
    std::lock_guard lock(mutex_);
    return getFlagsCalls_;
}

}  // namespace corvane::reachability
