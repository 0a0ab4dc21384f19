#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "Corvane_Agent/server/PushNeighbours.h"

namespace corvane::testing {

// Checks `condition` every millisecond of real time until it holds or `limit` has passed.
inline bool waitUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Remote support's entry points, recorded.
class FakeRemoteSupport : public RemoteSupportHandler {
  public:
    using Request = std::tuple<std::optional<std::string>, std::optional<std::string>, std::string,
                               std::string, std::string, std::string>;
    using Upload = std::tuple<std::string, std::string, std::string, std::string>;

    void handleRemoteSupportRequest(const std::optional<std::string>& make,
                                    const std::optional<std::string>& sessionId,
                                    const std::string& socketGuid, const std::string& peerId,
                                    const std::string& roomId,
                                    const std::string& signallingServer) override {
        std::lock_guard lock(mutex_);
        requests_.emplace_back(make, sessionId, socketGuid, peerId, roomId, signallingServer);
    }
    void setRemoteSupportOption(int option) override {
        std::lock_guard lock(mutex_);
        options_.push_back(option);
    }
    void uploadFile(const std::string& guid, const std::string& path,
                    const std::string& rangeHeader, const std::string& isZipAllDownloads) override {
        std::lock_guard lock(mutex_);
        uploads_.emplace_back(guid, path, rangeHeader, isZipAllDownloads);
    }

    std::vector<Request> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    std::vector<Upload> uploads() const {
        std::lock_guard lock(mutex_);
        return uploads_;
    }
    std::vector<int> options() const {
        std::lock_guard lock(mutex_);
        return options_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<Request> requests_;  // guarded by mutex_
    std::vector<Upload> uploads_;    // guarded by mutex_
    std::vector<int> options_;       // guarded by mutex_
};

}  // namespace corvane::testing
