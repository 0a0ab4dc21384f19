#include "Corvane_Agent/server/Reachability.h"

#include <atomic>
#include <map>

namespace corvane {

namespace {

using namespace reachability;

// Live monitors by id, so that a notification can name its sender without keeping it alive.
// Never destroyed: a monitor may be released on a worker thread while the process exits.
struct Registry {
    std::mutex mutex;
    std::map<std::uint64_t, std::weak_ptr<Reachability>> monitors;  // guarded by mutex
};
Registry& registry() {
    static Registry* const instance = new Registry;
    return *instance;
}
std::atomic<std::uint64_t> nextId{1};

constexpr const char* kObjectKey = "object";
constexpr const char* kFlagsKey = "flags";

Error stepError(const char* domain, const Error& cause) {
    return Error{domain, cause.code, cause.description};
}

}  // namespace

Result<std::shared_ptr<Reachability>> Reachability::make(DispatchQueue* notificationQueue,
                                                         const TargetFactory& targets,
                                                         NotificationCenter& notificationCenter) {
    Result<std::shared_ptr<Target>> target = targets();
    if (!target.ok()) {
        return stepError(kFailedToCreateWithAddress, target.error());
    }
    if (!target.value()) {
        return Error{kFailedToCreateWithAddress, 0, "no target"};
    }
    std::shared_ptr<Reachability> monitor(
        new Reachability(std::move(target.value()), notificationQueue, notificationCenter));
    Registry& live = registry();
    std::lock_guard lock(live.mutex);
    live.monitors[monitor->id_] = monitor;
    return monitor;
}

Reachability::Reachability(std::shared_ptr<Target> target, DispatchQueue* notificationQueue,
                           NotificationCenter& notificationCenter)
    : id_(nextId.fetch_add(1)),
      target_(std::move(target)),
      serialQueue_(DispatchQueue::serial(kSerialQueueLabel)),
      notificationQueue_(notificationQueue != nullptr ? notificationQueue->shared_from_this()
                                                      : nullptr),
      notificationCenter_(notificationCenter) {}

Reachability::~Reachability() {
    stopMonitoring();
    Registry& live = registry();
    std::lock_guard lock(live.mutex);
    live.monitors.erase(id_);
}

std::optional<Error> Reachability::startMonitoring() {
    {
        std::lock_guard lock(mutex_);
        if (notifierRunning_) {
            return std::nullopt;
        }
    }
    const std::weak_ptr<Reachability> weak = weak_from_this();
    if (auto error = target_->setCallback([weak](Flags flags) {
            if (auto self = weak.lock()) {
                self->store(flags);
            }
        })) {
        stopMonitoring();
        return stepError(kUnableToSetCallback, *error);
    }
    if (auto error = target_->setDispatchQueue(serialQueue_)) {
        stopMonitoring();
        return stepError(kUnableToSetDispatchQueue, *error);
    }
    if (auto error = refreshFlags()) {
        return error;
    }
    std::lock_guard lock(mutex_);
    notifierRunning_ = true;
    return std::nullopt;
}

void Reachability::stopMonitoring() {
    target_->setCallback(nullptr);
    target_->setDispatchQueue(nullptr);
    std::lock_guard lock(mutex_);
    notifierRunning_ = false;
}

std::optional<Error> Reachability::refreshFlags() {
    std::optional<Error> error;
    serialQueue_->sync([this, &error] { error = refreshOnQueue(); });
    return error;
}

std::optional<Error> Reachability::refreshOnQueue() {
    const Result<Flags> flags = target_->getFlags();
    if (!flags.ok()) {
        stopMonitoring();
        return stepError(kUnableToGetFlags, flags.error());
    }
    store(flags.value());
    return std::nullopt;
}

void Reachability::store(Flags flags) {
    bool changed;
    {
        std::lock_guard lock(mutex_);
        changed = !flags_ || *flags_ != flags;
        flags_ = flags;
    }
    if (changed) {
        announceChange(flags);
    }
}

void Reachability::announceChange(Flags flags) {
    auto announcement = [weak = weak_from_this(), flags] {
        const auto self = weak.lock();
        if (!self) {
            return;
        }
        const bool reachable = self->isReachable();
        Listener listener;
        {
            std::lock_guard lock(self->mutex_);
            listener = reachable ? self->whenReachable_ : self->whenUnreachable_;
        }
        if (listener) {
            listener(*self);
        }
        self->notificationCenter_.post(kChangedNotification,
                                       {{kObjectKey, self->id_}, {kFlagsKey, flags}});
    };
    if (notificationQueue_) {
        notificationQueue_->async(std::move(announcement));
    } else {
        announcement();
    }
}

Reachability::Connection Reachability::currentConnection() {
    if (!flags()) {
        serialQueue_->sync([this] { refreshOnQueue(); });
    }
    return connection(flags());
}

std::optional<Flags> Reachability::flags() const {
    std::lock_guard lock(mutex_);
    return flags_;
}

bool Reachability::notifierRunning() const {
    std::lock_guard lock(mutex_);
    return notifierRunning_;
}

std::string Reachability::description() const {
    const auto current = flags();
    return current ? flagsText(*current) : "unavailable flags";
}

void Reachability::setWhenReachable(Listener listener) {
    std::lock_guard lock(mutex_);
    whenReachable_ = std::move(listener);
}

void Reachability::setWhenUnreachable(Listener listener) {
    std::lock_guard lock(mutex_);
    whenUnreachable_ = std::move(listener);
}

Reachability::Connection Reachability::connection(std::optional<Flags> flags) {
    if (!flags || (*flags & kReachable) == 0) {
        return Connection::unavailable;
    }
    if ((*flags & kConnectionRequired) == 0) {
        return Connection::wifi;
    }
    const bool automatic = (*flags & (kConnectionOnTraffic | kConnectionOnDemand)) != 0;
    if (automatic && (*flags & kInterventionRequired) == 0) {
        return Connection::wifi;
    }
    return Connection::unavailable;
}

std::string_view Reachability::text(Connection connection) {
    switch (connection) {
        case Connection::wifi:
            return "WiFi";
        case Connection::cellular:
            return "Cellular";
        case Connection::unavailable:
            break;
    }
    return "No Connection";
}

std::string Reachability::flagsText(Flags flags) {
    const auto bit = [flags](Flags mask, char letter) {
        return (flags & mask) != 0 ? letter : '-';
    };
    std::string text = "-";
    text += bit(kReachable, 'R');
    text += ' ';
    text += bit(kConnectionRequired, 'c');
    text += bit(kTransientConnection, 't');
    text += bit(kInterventionRequired, 'i');
    text += bit(kConnectionOnTraffic, 'C');
    text += bit(kConnectionOnDemand, 'D');
    text += bit(kIsLocalAddress, 'l');
    text += bit(kIsDirect, 'd');
    return text;
}

std::shared_ptr<Reachability> Reachability::sender(const Notification& notification) {
    const auto object = notification.userInfo.find(kObjectKey);
    if (object == notification.userInfo.end() || !object->is_number_unsigned()) {
        return nullptr;
    }
    Registry& live = registry();
    std::lock_guard lock(live.mutex);
    const auto found = live.monitors.find(object->get<std::uint64_t>());
    return found != live.monitors.end() ? found->second.lock() : nullptr;
}

Reachability::Connection Reachability::connection(const Notification& notification) {
    if (const auto monitor = sender(notification)) {
        return monitor->currentConnection();
    }
    const auto flags = notification.userInfo.find(kFlagsKey);
    if (flags == notification.userInfo.end() || !flags->is_number_unsigned()) {
        return Connection::unavailable;
    }
    return connection(std::optional<Flags>(flags->get<Flags>()));
}

}  // namespace corvane
