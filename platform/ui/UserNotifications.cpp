#include "platform/ui/UserNotifications.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <utility>

#include "platform/syslog/SystemLog.h"

namespace corvane::ui {

namespace {

struct PendingRequest {
    std::uint64_t sequence;
    TimerId timer;  // 0 until the clock has accepted the delivery
    NotificationRequest request;
};

}  // namespace

struct RecordingNotificationCenter::State {
    std::mutex mutex;
    NotificationAuthorizationStatus status;                  // guarded by mutex
    std::optional<Error> nextAddFailure;                     // guarded by mutex
    std::vector<NotificationRequest> added;                  // guarded by mutex
    std::vector<PendingRequest> pending;                     // guarded by mutex
    std::vector<NotificationRequest> delivered;              // guarded by mutex
    std::uint64_t nextSequence = 1;                          // guarded by mutex
    std::shared_ptr<const ResponseHandler> responseHandler;  // guarded by mutex

    // Moves the pending request `sequence` to the delivered list, when it is still pending.
    void deliver(std::uint64_t sequence) {
        std::optional<NotificationRequest> shown;
        {
            std::lock_guard lock(mutex);
            const auto entry = std::find_if(pending.begin(), pending.end(), [&](const auto& item) {
                return item.sequence == sequence;
            });
            if (entry == pending.end()) {
                return;
            }
            shown = entry->request;
            delivered.push_back(entry->request);
            pending.erase(entry);
        }
        systemlog::info("Notification " + shown->identifier + ": " + shown->content.title +
                        (shown->content.body.empty() ? "" : " - " + shown->content.body));
    }
};

RecordingNotificationCenter::RecordingNotificationCenter(Clock& clock,
                                                         NotificationAuthorizationStatus status)
    : clock_(clock), state_(std::make_shared<State>()) {
    state_->status = status;
}

RecordingNotificationCenter::~RecordingNotificationCenter() {
    std::vector<PendingRequest> pending;
    {
        std::lock_guard lock(state_->mutex);
        pending.swap(state_->pending);
    }
    for (const auto& entry : pending) {
        clock_.cancel(entry.timer);
    }
}

void RecordingNotificationCenter::getNotificationSettings(
    std::function<void(NotificationAuthorizationStatus)> completion) {
    NotificationAuthorizationStatus status;
    {
        std::lock_guard lock(state_->mutex);
        status = state_->status;
    }
    completion(status);
}

void RecordingNotificationCenter::add(NotificationRequest request,
                                      std::function<void(std::optional<Error>)> completion) {
    std::optional<Error> failure;
    std::optional<TimerId> replaced;
    std::uint64_t sequence = 0;
    const Clock::Duration delay = request.delay;
    {
        std::lock_guard lock(state_->mutex);
        failure = std::exchange(state_->nextAddFailure, std::nullopt);
        if (!failure) {
            state_->added.push_back(request);
            const auto same = std::find_if(
                state_->pending.begin(), state_->pending.end(),
                [&](const auto& item) { return item.request.identifier == request.identifier; });
            if (same != state_->pending.end()) {
                replaced = same->timer;
                state_->pending.erase(same);
            }
            sequence = state_->nextSequence++;
            state_->pending.push_back(PendingRequest{sequence, 0, std::move(request)});
        }
    }
    if (replaced) {
        clock_.cancel(*replaced);
    }
    if (!failure) {
        std::weak_ptr<State> weak = state_;
        const TimerId timer = clock_.callAt(clock_.now() + delay, [weak, sequence] {
            if (auto state = weak.lock()) {
                state->deliver(sequence);
            }
        });
        std::lock_guard lock(state_->mutex);
        for (auto& item : state_->pending) {
            if (item.sequence == sequence) {
                item.timer = timer;
            }
        }
    }
    if (completion) {
        completion(failure);
    }
}

void RecordingNotificationCenter::getDeliveredNotifications(
    std::function<void(std::vector<NotificationRequest>)> completion) {
    completion(delivered());
}

void RecordingNotificationCenter::removeDeliveredNotifications(
    const std::vector<std::string>& identifiers) {
    std::lock_guard lock(state_->mutex);
    std::erase_if(state_->delivered, [&](const NotificationRequest& request) {
        return std::find(identifiers.begin(), identifiers.end(), request.identifier) !=
               identifiers.end();
    });
}

void RecordingNotificationCenter::setResponseHandler(ResponseHandler handler) {
    std::lock_guard lock(state_->mutex);
    state_->responseHandler =
        handler ? std::make_shared<const ResponseHandler>(std::move(handler)) : nullptr;
}

bool RecordingNotificationCenter::respond(const std::string& identifier,
                                          NotificationAction action) {
    std::optional<NotificationResponse> response;
    std::shared_ptr<const ResponseHandler> handler;
    {
        std::lock_guard lock(state_->mutex);
        const auto entry = std::find_if(
            state_->delivered.begin(), state_->delivered.end(),
            [&](const NotificationRequest& request) { return request.identifier == identifier; });
        if (entry == state_->delivered.end()) {
            return false;
        }
        response = NotificationResponse{identifier, entry->content, action};
        state_->delivered.erase(entry);
        handler = state_->responseHandler;
    }
    if (handler) {
        (*handler)(*response);
    }
    return true;
}

void RecordingNotificationCenter::setAuthorizationStatus(NotificationAuthorizationStatus status) {
    std::lock_guard lock(state_->mutex);
    state_->status = status;
}

void RecordingNotificationCenter::failNextAdd(Error error) {
    std::lock_guard lock(state_->mutex);
    state_->nextAddFailure = std::move(error);
}

std::vector<NotificationRequest> RecordingNotificationCenter::added() const {
    std::lock_guard lock(state_->mutex);
    return state_->added;
}

std::vector<NotificationRequest> RecordingNotificationCenter::pending() const {
    std::lock_guard lock(state_->mutex);
    std::vector<NotificationRequest> requests;
    for (const auto& item : state_->pending) {
        requests.push_back(item.request);
    }
    return requests;
}

std::vector<NotificationRequest> RecordingNotificationCenter::delivered() const {
    std::lock_guard lock(state_->mutex);
    return state_->delivered;
}

}  // namespace corvane::ui
