#include "platform/ui/BusNotificationCenter.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>
#include <utility>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/syslog/SystemLog.h"

namespace corvane::ui {

namespace {

constexpr const char* kAppName = "Corvane Agent";
constexpr const char* kDefaultActionKey = "default";
constexpr const char* kDefaultActionLabel = "Open";
constexpr const char* kQueueLabel = "com.brimlow.userNotificationCenter";

using Completion = std::function<void(std::optional<Error>)>;

// One request on its way to the service.
struct Delivery {
    NotificationContent content;
    Completion completion;  // empty when it was completed at add()
};

// What the centre knows about one identifier. Dropped once idle.
struct Entry {
    std::uint32_t serverId = 0;  // on screen under this id; 0: not on screen
    NotificationContent shown;
    std::uint64_t shownOrder = 0;
    std::optional<NotificationContent> due;  // waiting for its timer
    std::uint64_t dueGeneration = 0;         // tells a stale timer from the current one
    TimerId timer = 0;
    bool sending = false;          // a "Notify" call is under way
    std::optional<Delivery> next;  // came while one was under way; goes out after its reply

    bool idle() const { return serverId == 0 && !due && !sending && !next; }
};

}  // namespace

struct BusNotificationCenter::State : std::enable_shared_from_this<State> {
    State(std::shared_ptr<NotificationBus> bus, Clock& clock)
        : bus(std::move(bus)), clock(clock), queue(DispatchQueue::serial(kQueueLabel)) {}

    const std::shared_ptr<NotificationBus> bus;
    Clock& clock;
    // Runs completions and the response handler.
    const std::shared_ptr<DispatchQueue> queue;

    std::mutex mutex;
    std::map<std::string, Entry> entries;                    // guarded by mutex
    std::uint64_t nextGeneration = 1;                        // guarded by mutex
    std::uint64_t nextShownOrder = 1;                        // guarded by mutex
    std::shared_ptr<const ResponseHandler> responseHandler;  // guarded by mutex

    void complete(Completion completion, std::optional<Error> error) {
        if (completion) {
            queue->async([completion = std::move(completion), error = std::move(error)] {
                completion(error);
            });
        }
    }

    // Sends the request now, or after the reply to the one of the same identifier under way.
    void send(const std::string& identifier, Delivery delivery) {
        std::uint32_t replacesId = 0;
        Completion superseded;
        bool waits = false;
        {
            std::lock_guard lock(mutex);
            Entry& entry = entries[identifier];
            if (entry.sending) {
                if (entry.next) {
                    superseded = std::move(entry.next->completion);
                }
                entry.next = std::move(delivery);
                waits = true;
            } else {
                entry.sending = true;
                replacesId = entry.serverId;
            }
        }
        if (waits) {
            complete(std::move(superseded), std::nullopt);
            return;
        }
        BusNotification notification{kAppName,
                                     replacesId,
                                     delivery.content.title,
                                     delivery.content.body,
                                     {kDefaultActionKey, kDefaultActionLabel},
                                     -1};
        bus->notify(std::move(notification),
                    [self = shared_from_this(), identifier,
                     delivery = std::move(delivery)](Result<std::uint32_t> result) mutable {
                        self->sent(identifier, std::move(delivery), std::move(result));
                    });
    }

    void sent(const std::string& identifier, Delivery delivery, Result<std::uint32_t> result) {
        std::optional<Delivery> next;
        {
            std::lock_guard lock(mutex);
            if (result.ok()) {
                // The service may hand out an id again once its notification is gone.
                for (auto& [other, entry] : entries) {
                    if (entry.serverId == *result && other != identifier) {
                        entry.serverId = 0;
                    }
                }
            }
            Entry& entry = entries[identifier];
            entry.sending = false;
            if (result.ok()) {
                entry.serverId = *result;
                entry.shown = delivery.content;
                entry.shownOrder = nextShownOrder++;
            }
            next = std::exchange(entry.next, std::nullopt);
            std::erase_if(entries, [](const auto& item) { return item.second.idle(); });
        }
        if (!result.ok() && !delivery.completion) {
            systemlog::warning("Notification " + identifier +
                               " not shown: " + result.error().description);
        }
        complete(std::move(delivery.completion),
                 result.ok() ? std::nullopt : std::optional<Error>(result.error()));
        if (next) {
            send(identifier, std::move(*next));
        }
    }

    void deliverDue(const std::string& identifier, std::uint64_t generation) {
        std::optional<NotificationContent> content;
        {
            std::lock_guard lock(mutex);
            const auto entry = entries.find(identifier);
            if (entry == entries.end() || !entry->second.due ||
                entry->second.dueGeneration != generation) {
                return;
            }
            content = std::exchange(entry->second.due, std::nullopt);
            entry->second.timer = 0;
        }
        send(identifier, Delivery{std::move(*content), nullptr});
    }

    // The notification `serverId` left the screen; `action` is the user's answer, if any.
    void answered(std::uint32_t serverId, std::optional<NotificationAction> action) {
        std::optional<NotificationResponse> response;
        std::shared_ptr<const ResponseHandler> handler;
        {
            std::lock_guard lock(mutex);
            const auto entry =
                std::find_if(entries.begin(), entries.end(), [serverId](const auto& item) {
                    return serverId != 0 && item.second.serverId == serverId;
                });
            if (entry == entries.end()) {
                return;
            }
            if (action) {
                response = NotificationResponse{entry->first, entry->second.shown, *action};
            }
            entry->second.serverId = 0;
            if (entry->second.idle()) {
                entries.erase(entry);
            }
            handler = responseHandler;
        }
        if (response && handler) {
            queue->async([handler, response = std::move(*response)] { (*handler)(response); });
        }
    }
};

BusNotificationCenter::BusNotificationCenter(std::shared_ptr<NotificationBus> bus, Clock& clock)
    : state_(std::make_shared<State>(std::move(bus), clock)) {
    const std::weak_ptr<State> weak = state_;
    state_->bus->setSignalHandlers(NotificationBus::SignalHandlers{
        [weak](std::uint32_t id, const std::string&) {
            if (const auto state = weak.lock()) {
                state->answered(id, NotificationAction::clicked);
            }
        },
        [weak](std::uint32_t id, BusCloseReason reason) {
            if (const auto state = weak.lock()) {
                state->answered(id, reason == BusCloseReason::dismissedByUser
                                        ? std::optional(NotificationAction::closed)
                                        : std::nullopt);
            }
        }});
}

BusNotificationCenter::~BusNotificationCenter() {
    state_->bus->setSignalHandlers({});
    std::vector<TimerId> timers;
    {
        std::lock_guard lock(state_->mutex);
        for (auto& [identifier, entry] : state_->entries) {
            if (entry.timer != 0) {
                timers.push_back(entry.timer);
            }
            entry.timer = 0;
            entry.due.reset();
        }
    }
    for (const TimerId timer : timers) {
        state_->clock.cancel(timer);
    }
}

void BusNotificationCenter::getNotificationSettings(
    std::function<void(NotificationAuthorizationStatus)> completion) {
    state_->bus->getServerInformation(
        [queue = state_->queue, completion = std::move(completion)](std::optional<Error> error) {
            const auto status = error ? NotificationAuthorizationStatus::notDetermined
                                      : NotificationAuthorizationStatus::authorized;
            queue->async([completion, status] { completion(status); });
        });
}

void BusNotificationCenter::add(NotificationRequest request,
                                std::function<void(std::optional<Error>)> completion) {
    const std::string identifier = request.identifier;
    TimerId replaced = 0;
    std::uint64_t generation = 0;
    const bool delayed = request.delay > Clock::Duration::zero();
    {
        std::lock_guard lock(state_->mutex);
        Entry& entry = state_->entries[identifier];
        replaced = std::exchange(entry.timer, 0);
        entry.due.reset();
        if (delayed) {
            entry.due = request.content;
            generation = entry.dueGeneration = state_->nextGeneration++;
        }
    }
    if (replaced != 0) {
        state_->clock.cancel(replaced);
    }
    if (!delayed) {
        state_->send(identifier, Delivery{std::move(request.content), std::move(completion)});
        return;
    }
    const std::weak_ptr<State> weak = state_;
    const TimerId timer =
        state_->clock.callAt(state_->clock.now() + request.delay, [weak, identifier, generation] {
            if (const auto state = weak.lock()) {
                state->queue->async(
                    [state, identifier, generation] { state->deliverDue(identifier, generation); });
            }
        });
    {
        std::lock_guard lock(state_->mutex);
        const auto entry = state_->entries.find(identifier);
        if (entry != state_->entries.end() && entry->second.due &&
            entry->second.dueGeneration == generation) {
            entry->second.timer = timer;
        }
    }
    state_->complete(std::move(completion), std::nullopt);
}

void BusNotificationCenter::getDeliveredNotifications(
    std::function<void(std::vector<NotificationRequest>)> completion) {
    std::vector<std::pair<std::uint64_t, NotificationRequest>> shown;
    {
        std::lock_guard lock(state_->mutex);
        for (const auto& [identifier, entry] : state_->entries) {
            if (entry.serverId != 0) {
                shown.emplace_back(entry.shownOrder,
                                   NotificationRequest{identifier, entry.shown, {}});
            }
        }
    }
    std::sort(shown.begin(), shown.end(),
              [](const auto& left, const auto& right) { return left.first < right.first; });
    std::vector<NotificationRequest> delivered;
    for (auto& [order, request] : shown) {
        delivered.push_back(std::move(request));
    }
    state_->queue->async([completion = std::move(completion), delivered = std::move(delivered)] {
        completion(delivered);
    });
}

void BusNotificationCenter::removeDeliveredNotifications(
    const std::vector<std::string>& identifiers) {
    std::vector<std::pair<std::string, std::uint32_t>> closing;
    {
        std::lock_guard lock(state_->mutex);
        for (const auto& identifier : identifiers) {
            const auto entry = state_->entries.find(identifier);
            if (entry == state_->entries.end() || entry->second.serverId == 0) {
                continue;
            }
            closing.emplace_back(identifier, std::exchange(entry->second.serverId, 0));
            if (entry->second.idle()) {
                state_->entries.erase(entry);
            }
        }
    }
    for (const auto& [identifier, serverId] : closing) {
        state_->bus->closeNotification(
            serverId, [identifier = identifier](std::optional<Error> error) {
                if (error) {
                    systemlog::warning("Notification " + identifier +
                                       " not closed: " + error->description);
                }
            });
    }
}

void BusNotificationCenter::setResponseHandler(ResponseHandler handler) {
    std::lock_guard lock(state_->mutex);
    state_->responseHandler =
        handler ? std::make_shared<const ResponseHandler>(std::move(handler)) : nullptr;
}

}  // namespace corvane::ui
