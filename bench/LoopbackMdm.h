#pragma once

#include <httplib.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "Corvane_Agent/server/HMACService.h"
#include "Corvane_Agent/server/MDMService.h"
#include "Corvane_Agent/server/UuidSource.h"
#include "bench/NoHmacKeychain.h"
#include "platform/http/HttpSession.h"

// A cpp-httplib server on 127.0.0.1 that answers every post with an empty 200, and an MDMService
// that posts to it without HMAC. Built once per benchmark file and kept for the process's life.
namespace corvane::bench {

class LoopbackMdm {
  public:
    using Settings = std::function<std::string(EncryptedSettingKey)>;

    // `settings` answers every key but the server path, which is this server's.
    LoopbackMdm(std::size_t serverThreads, std::uint64_t uuidSeed, Settings settings)
        : settings_(std::move(settings)) {
        // Each connection closes after its reply, so every post pays for a connection of its own;
        // the session keeps only a few in flight to this server at a time.
        server_.new_task_queue = [serverThreads] { return new httplib::ThreadPool(serverThreads); };
        server_.set_keep_alive_max_count(1);
        server_.Post(".*", [](const httplib::Request&, httplib::Response& response) {
            response.status = 200;
        });
        const int port = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        serverPath_ = "http://127.0.0.1:" + std::to_string(port);
        hmac_ = std::make_unique<HMACService>(
            std::make_shared<NoHmacKeychain>(),
            [](const std::string&, const std::string&, HMACService::HandshakeCompletion) {});
        mdm_ = std::make_unique<MDMService>(
            *hmac_, http::Session::shared(),
            [this](EncryptedSettingKey key) { return setting(key); }, UuidSource::seeded(uuidSeed));
    }

    MDMService& mdm() { return *mdm_; }
    std::string setting(EncryptedSettingKey key) const {
        return key == EncryptedSettingKey::serverPath ? serverPath_ : settings_(key);
    }

  private:
    const Settings settings_;
    httplib::Server server_;
    std::thread thread_;
    std::string serverPath_;
    std::unique_ptr<HMACService> hmac_;
    std::unique_ptr<MDMService> mdm_;
};

}  // namespace corvane::bench
