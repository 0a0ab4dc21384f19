#pragma once

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <httplib.h>

#include "Corvane_Agent/helper_client/CustomFileManager.h"
#include "Corvane_Agent/script_jobs/FileTransferManager.h"
#include "Corvane_Agent/server/HMACService.h"
#include "Corvane_Agent/server/MDMService.h"
#include "Corvane_Agent/server/UuidSource.h"
#include "platform/dispatch/Clock.h"
#include "platform/paths/Paths.h"
#include "tests/Corvane_Agent/helper_client/HelperTestBed.h"
#include "tests/Corvane_Agent/server/ServerTestSupport.h"
#include "tests/fixtures/FakeManagementServer.h"
#include "tests/support/FileReads.h"

namespace corvane::testing {

// A storage server on 127.0.0.1 that answers each GET of a path with the next scripted answer
// (404 when none is left) and each HEAD with the size set for the path, if any. An answer can
// hang until released, so that the client's idle time-out ends it, or drop the connection in the
// middle of its body.
class LoopbackFileServer {
  public:
    struct Answer {
        enum class Kind { serve, hang, drop } kind = Kind::serve;
        int status = 200;
        std::string body{};

        static Answer with(int status, std::string body) {
            return {Kind::serve, status, std::move(body)};
        }
        static Answer hang() { return {Kind::hang, 200, {}}; }
        static Answer drop(std::string body) { return {Kind::drop, 200, std::move(body)}; }
    };

    LoopbackFileServer() {
        server_.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
            if (request.method == "HEAD") {
                answerHead(request.path, response);
            } else {
                answerGet(request.path, response);
            }
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) {
            std::this_thread::yield();
        }
    }
    ~LoopbackFileServer() {
        {
            std::lock_guard lock(mutex_);
            releasedUpTo_ = std::numeric_limits<std::size_t>::max();
            released_.notify_all();
        }
        server_.stop();
        thread_.join();
    }

    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    void enqueue(const std::string& path, Answer answer) {
        std::lock_guard lock(mutex_);
        answers_[path].push_back(std::move(answer));
    }
    // The size a HEAD reports; without one the HEAD answers 200 without "Content-Length".
    void setSize(const std::string& path, std::int64_t size) {
        std::lock_guard lock(mutex_);
        sizes_[path] = size;
    }
    std::size_t gets(const std::string& path) const {
        std::lock_guard lock(mutex_);
        const auto found = gets_.find(path);
        return found == gets_.end() ? 0 : found->second;
    }
    std::size_t heads(const std::string& path) const {
        std::lock_guard lock(mutex_);
        const auto found = heads_.find(path);
        return found == heads_.end() ? 0 : found->second;
    }
    // Answers that hang and are not released yet.
    std::size_t hanging() const {
        std::lock_guard lock(mutex_);
        return hangs_ > releasedUpTo_ ? hangs_ - releasedUpTo_ : 0;
    }
    // Lets the oldest answer that hangs (or the next one to hang) go on.
    void releaseOldestHung() {
        std::lock_guard lock(mutex_);
        ++releasedUpTo_;
        released_.notify_all();
    }

  private:
    void answerHead(const std::string& path, httplib::Response& response) {
        std::lock_guard lock(mutex_);
        ++heads_[path];
        const auto size = sizes_.find(path);
        if (size == sizes_.end()) {
            response.set_chunked_content_provider("application/octet-stream",
                                                  [](std::size_t, httplib::DataSink& sink) {
                                                      sink.done();
                                                      return true;
                                                  });
            return;
        }
        response.set_header("Content-Length", std::to_string(size->second));
    }
    void answerGet(const std::string& path, httplib::Response& response) {
        std::unique_lock lock(mutex_);
        ++gets_[path];
        auto& queue = answers_[path];
        if (queue.empty()) {
            response.status = 404;
            return;
        }
        Answer answer = std::move(queue.front());
        queue.pop_front();
        if (answer.kind == Answer::Kind::hang) {
            const std::size_t ticket = hangs_++;
            released_.wait(lock, [&] { return releasedUpTo_ > ticket; });
            return;
        }
        response.status = answer.status;
        if (answer.kind == Answer::Kind::drop) {
            const std::size_t full = answer.body.size();
            response.set_content_provider(
                full, "application/octet-stream",
                [body = std::move(answer.body)](std::size_t offset, std::size_t,
                                                httplib::DataSink& sink) {
                    if (offset > 0) {
                        return false;
                    }
                    sink.write(body.data(), body.size() / 2);
                    return true;
                });
            return;
        }
        response.set_content(answer.body, "application/octet-stream");
    }

    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::condition_variable released_;
    std::map<std::string, std::deque<Answer>> answers_;  // guarded by mutex_
    std::map<std::string, std::int64_t> sizes_;          // guarded by mutex_
    std::map<std::string, std::size_t> gets_;            // guarded by mutex_
    std::map<std::string, std::size_t> heads_;           // guarded by mutex_
    std::size_t hangs_ = 0;                              // guarded by mutex_
    std::size_t releasedUpTo_ = 0;                       // guarded by mutex_
};

// What file transfers use, over the real helper tool of a test bed, a device-service server of
// its own and a manual clock for the HTTP time-outs. Free space is answered per folder.
class FileTransferBed {
  public:
    static constexpr std::chrono::seconds kIdleTimeout{5};

    FileTransferBed()
        : keychain_(std::make_shared<FakeKeychain>()),
          hmac_(keychain_,
                [](const std::string&, const std::string&, HMACService::HandshakeCompletion) {}),
          mdm_(
              hmac_, http::Session::shared(),
              [this](EncryptedSettingKey key) { return setting(key); }, UuidSource::random()) {
        // The agent stages its downloads in the data folder, which its installation brings.
        std::filesystem::create_directories(helper.root.dataFolder());
    }

    FileTransferServices services() {
        FileTransferServices services;
        services.session.clock = &httpClock;
        services.session.idleTimeout = kIdleTimeout;
        services.postDeviceService = [this](const std::string& xml, const std::string& function,
                                            FileTransferServices::PostCompletion completion) {
            mdm_.post(MDMService::kDeviceServicesEndpoint, xml, function, std::move(completion));
        };
        services.settings = [this](EncryptedSettingKey key) { return setting(key); };
        services.freeDiskSpace = [this](const std::filesystem::path& folder) {
            std::lock_guard lock(mutex_);
            measured_.push_back(folder);
            const auto found = freeSpace_.find(folder);
            return found == freeSpace_.end() ? std::optional<std::int64_t>() : found->second;
        };
        services.dataFolderURL = [] {
            return Result<Url>(
                Url::fileURL(paths::resolve("/Library/Application Support/CorvaneVornMac")));
        };
        services.stagingFolder = &CustomFileManager::temporaryDirectory;
        services.helper = &helper.remote;
        return services;
    }

    void setFreeSpace(const std::filesystem::path& folder, std::int64_t bytes) {
        std::lock_guard lock(mutex_);
        freeSpace_[folder] = bytes;
    }
    std::vector<std::filesystem::path> measuredFolders() const {
        std::lock_guard lock(mutex_);
        return measured_;
    }
    void setDeviceId(std::string deviceId) {
        std::lock_guard lock(mutex_);
        deviceId_ = std::move(deviceId);
    }
    // Staging files left in the agent's private folder.
    std::size_t stagedFiles() const {
        const auto folder = CustomFileManager::temporaryDirectory();
        std::size_t count = 0;
        for ([[maybe_unused]] const auto& entry :
             std::filesystem::directory_iterator(folder.value())) {
            ++count;
        }
        return count;
    }

    HelperTestBed helper;
    ManualClock httpClock;
    FakeManagementServer deviceServices;
    LoopbackFileServer storage;

  private:
    std::string setting(EncryptedSettingKey key) {
        std::lock_guard lock(mutex_);
        if (key == EncryptedSettingKey::serverPath) {
            return deviceServices.serverPath();
        }
        return key == EncryptedSettingKey::deviceId ? deviceId_ : "";
    }

    mutable std::mutex mutex_;
    std::map<std::filesystem::path, std::int64_t> freeSpace_;  // guarded by mutex_
    std::vector<std::filesystem::path> measured_;              // guarded by mutex_
    std::string deviceId_ = "DEV-FT";                          // guarded by mutex_
    std::shared_ptr<FakeKeychain> keychain_;
    HMACService hmac_;
    MDMService mdm_;
};

}  // namespace corvane::testing
