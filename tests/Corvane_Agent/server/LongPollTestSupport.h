#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "Corvane_Agent/server/PushNeighbours.h"
#include "tests/support/LockedList.h"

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
        requests_.push({make, sessionId, socketGuid, peerId, roomId, signallingServer});
    }
    void setRemoteSupportOption(int option) override { options_.push(option); }
    void uploadFile(const std::string& guid, const std::string& path,
                    const std::string& rangeHeader, const std::string& isZipAllDownloads) override {
        uploads_.push({guid, path, rangeHeader, isZipAllDownloads});
    }

    std::vector<Request> requests() const { return requests_.all(); }
    std::vector<Upload> uploads() const { return uploads_.all(); }
    std::vector<int> options() const { return options_.all(); }

  private:
    LockedList<Request> requests_;
    LockedList<Upload> uploads_;
    LockedList<int> options_;
};

}  // namespace corvane::testing
