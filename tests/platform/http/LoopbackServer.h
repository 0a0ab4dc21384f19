#pragma once

#include <httplib.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "tests/support/Gate.h"

// A cpp-httplib server on a free port of 127.0.0.1 for the HTTP tests; a handler waits on a Gate
// until the test opens it.
namespace corvane::testing {

template <typename Server = httplib::Server>
class BasicLoopbackServer {
  public:
    template <typename... ServerArguments>
    explicit BasicLoopbackServer(const std::function<void(Server&)>& routes,
                                 ServerArguments&&... arguments)
        : server_(std::forward<ServerArguments>(arguments)...) {
        routes(server_);
        // One request per connection, so that stopping never waits for an idle kept-alive one.
        server_.set_keep_alive_max_count(1);
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // stop() before the accept loop runs would be lost.
        while (!server_.is_running()) {
            std::this_thread::yield();
        }
    }
    ~BasicLoopbackServer() {
        server_.stop();
        thread_.join();
    }
    BasicLoopbackServer(const BasicLoopbackServer&) = delete;
    BasicLoopbackServer& operator=(const BasicLoopbackServer&) = delete;

    int port() const { return port_; }
    std::string url(std::string_view path, std::string_view scheme = "http") const {
        return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_) + std::string(path);
    }

  private:
    Server server_;
    int port_ = 0;
    std::thread thread_;
};

using LoopbackServer = BasicLoopbackServer<>;

}  // namespace corvane::testing
