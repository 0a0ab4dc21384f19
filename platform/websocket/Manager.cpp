#include "platform/websocket/Manager.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <condition_variable>

#include "platform/websocket/InnerWebSocket.h"

namespace corvane::websocket {

Manager::Manager(Clock& clock, std::function<int()> nextId, ManagerOptions options)
    : clock_(clock),
      nextId_(std::move(nextId)),
      options_(std::move(options)),
      io_(std::make_unique<boost::asio::io_context>(1)) {
    thread_ = std::thread([this] {
        auto work = boost::asio::make_work_guard(*io_);
        io_->run();
    });
}

// A notification handed to an event queue. Its queue may run it after the manager is gone, so
// it carries its own lock.
struct Manager::Notification {
    enum class State { waiting, running, done, dropped };
    std::mutex mutex;
    std::condition_variable changed;
    State state = State::waiting;
    bool dropRequested = false;
};

Manager::~Manager() {
    {
        // The thread destroying the manager may be the one that serves the queue the connection
        // thread waits on: a notification not yet started is dropped rather than awaited.
        std::lock_guard lock(mutex_);
        stopping_ = true;
        if (waiting_) {
            std::lock_guard notificationLock(waiting_->mutex);
            waiting_->dropRequested = true;
            waiting_->changed.notify_all();
        }
    }
    io_->stop();
    thread_.join();
    std::lock_guard lock(mutex_);
    for (const auto& engine : engines_)
        engine->dropConnection();
    engines_.clear();
}

void Manager::addEngine(std::shared_ptr<InnerWebSocket> engine) {
    {
        std::lock_guard lock(mutex_);
        engines_.insert(engine);
    }
    boost::asio::post(*io_, [engine] { engine->start(); });
}

void Manager::removeEngine(const InnerWebSocket* engine) {
    std::lock_guard lock(mutex_);
    std::erase_if(engines_, [engine](const auto& held) { return held.get() == engine; });
}

void Manager::notifyOn(DispatchQueue& queue, const std::function<void()>& notify) {
    auto notification = std::make_shared<Notification>();
    {
        std::lock_guard lock(mutex_);
        if (stopping_) {
            return;
        }
        waiting_ = notification;
    }
    queue.async([notification, &notify] {
        {
            std::lock_guard lock(notification->mutex);
            if (notification->state == Notification::State::dropped) {
                return;  // `notify` lived on the connection thread's stack, which has moved on
            }
            notification->state = Notification::State::running;
        }
        notify();
        std::lock_guard lock(notification->mutex);
        notification->state = Notification::State::done;
        notification->changed.notify_all();
    });
    {
        std::unique_lock lock(notification->mutex);
        notification->changed.wait(lock, [&] {
            return notification->state == Notification::State::done ||
                   (notification->state == Notification::State::waiting &&
                    notification->dropRequested);
        });
        if (notification->state == Notification::State::waiting) {
            notification->state = Notification::State::dropped;
        }
    }
    std::lock_guard lock(mutex_);
    waiting_.reset();
}

}  // namespace corvane::websocket
