#include "platform/notify/NotificationCenter.h"

#include <algorithm>
#include <condition_variable>

namespace corvane {

namespace detail {

struct Observer {
    Observer(ObserverToken token, std::string name, std::shared_ptr<DispatchQueue> queue,
             std::function<void(const Notification&)> handler)
        : token(token),
          name(std::move(name)),
          queue(std::move(queue)),
          handler(std::move(handler)) {}

    const ObserverToken token;
    const std::string name;
    const std::shared_ptr<DispatchQueue> queue;  // nullptr: the posting thread
    const std::function<void(const Notification&)> handler;

    std::mutex mutex;
    std::condition_variable idle;  // signalled when `running` drops
    bool removed = false;          // guarded by mutex
    int running = 0;               // handler calls in progress; guarded by mutex
};

}  // namespace detail

namespace {

// The observers whose handlers the current thread is inside, innermost last.
thread_local std::vector<const detail::Observer*> tInsideHandlers;

void deliver(detail::Observer& observer, const Notification& notification) {
    {
        std::lock_guard lock(observer.mutex);
        if (observer.removed) {
            return;
        }
        ++observer.running;
    }
    tInsideHandlers.push_back(&observer);
    observer.handler(notification);
    tInsideHandlers.pop_back();
    std::lock_guard lock(observer.mutex);
    --observer.running;
    observer.idle.notify_all();
}

}  // namespace

NotificationCenter& NotificationCenter::shared() {
    // Never destroyed: observers on queue threads may still be delivering while the process exits.
    static NotificationCenter* const center = new NotificationCenter;
    return *center;
}

NotificationCenter::NotificationCenter() = default;
NotificationCenter::~NotificationCenter() = default;

ObserverToken NotificationCenter::addObserver(std::string name, DispatchQueue* queue,
                                              std::function<void(const Notification&)> handler) {
    std::lock_guard lock(mutex_);
    const ObserverToken token = nextToken_++;
    observers_.push_back(std::make_shared<detail::Observer>(
        token, std::move(name), queue != nullptr ? queue->shared_from_this() : nullptr,
        std::move(handler)));
    return token;
}

void NotificationCenter::removeObserver(ObserverToken token) {
    std::shared_ptr<detail::Observer> observer;
    {
        std::lock_guard lock(mutex_);
        const auto found = std::find_if(observers_.begin(), observers_.end(),
                                        [token](const auto& each) { return each->token == token; });
        if (found == observers_.end()) {
            return;
        }
        observer = *found;
        observers_.erase(found);
    }
    const auto ownCalls = static_cast<int>(
        std::count(tInsideHandlers.begin(), tInsideHandlers.end(), observer.get()));
    std::unique_lock lock(observer->mutex);
    observer->removed = true;
    observer->idle.wait(lock, [&] { return observer->running == ownCalls; });
}

std::size_t NotificationCenter::observerCount() const {
    std::lock_guard lock(mutex_);
    return observers_.size();
}

void NotificationCenter::post(std::string name, nlohmann::json userInfo) {
    std::vector<std::shared_ptr<detail::Observer>> targets;
    {
        std::lock_guard lock(mutex_);
        for (const auto& observer : observers_) {
            if (observer->name == name) {
                targets.push_back(observer);
            }
        }
    }
    if (targets.empty()) {
        return;
    }
    auto notification =
        std::make_shared<const Notification>(Notification{std::move(name), std::move(userInfo)});
    for (auto& observer : targets) {
        if (observer->queue == nullptr) {
            deliver(*observer, *notification);
        } else {
            observer->queue->async([observer, notification] { deliver(*observer, *notification); });
        }
    }
}

}  // namespace corvane
