#include "platform/websocket/Manager.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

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

Manager::~Manager() {
    io_->stop();
    thread_.join();
    std::lock_guard lock(mutex_);
    for (const auto& engine : engines_)
        engine->abandon();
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

}  // namespace corvane::websocket
