#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Corvane_Agent/inventory/InventoryLimits.h"
#include "platform/datetime/DateFormatter.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchTimer.h"

// The agent's network-corrected clock. Made, it runs one synchronisation pass at once and then one
// every syncInterval() on its own queue, for as long as it lives; each pass asks every configured
// server on its own (SntpClient.h) and logs the outcome. The latest offset a server gave is
// applied to the clock's now; until one is known, and whenever passes fail, readers get the
// clock's own time. Nothing is kept between launches.
//
// Thread-safety: every member may be called from any thread. mutex_ guards offset_ and running_;
// no other lock is taken while it is held.
namespace corvane::inventory {

class NetworkTimeManager {
  public:
    struct Environment {
        Clock* clock = &Clock::system();
        // Entries as "NTPServers" holds them; none: the configured servers.
        std::optional<std::vector<std::string>> servers{};
        // How long each request waits for its reply.
        std::chrono::milliseconds sampleTimeout = kNetworkTimeSampleTimeout;
    };

    // Runs the first pass and starts the timer.
    static std::shared_ptr<NetworkTimeManager> make(Environment environment);
    // Stops the timer and waits for the passes under way; each ends within its time-outs.
    virtual ~NetworkTimeManager();
    NetworkTimeManager(const NetworkTimeManager&) = delete;
    NetworkTimeManager& operator=(const NetworkTimeManager&) = delete;

    // The instance the wiring installed with setShared(); used before that, it stops the
    // process (a programming error).
    static NetworkTimeManager& shared();
    static void setShared(std::shared_ptr<NetworkTimeManager> manager);

    double syncInterval() const;
    const std::vector<std::string>& servers() const { return servers_; }

    // Starts one synchronisation per server and returns at once.
    virtual void syncWithNetworkTime();
    virtual Clock::TimePoint getCurrentDate() const;
    // getCurrentDate() moved forward by the current zone's offset from GMT at that instant, so that
    // its GMT reading shows the local wall-clock time.
    virtual Clock::TimePoint getCurrentLocalDate() const;
    // getCurrentDate() as "MM/dd/yyyy HH:mm:ss" in UTC.
    virtual std::string getCurrentUTCDateString() const;

  private:
    explicit NetworkTimeManager(Environment environment);
    void syncWith(const std::string& server);

    Clock& clock_;
    const std::vector<std::string> servers_;
    const std::chrono::milliseconds sampleTimeout_;
    const std::shared_ptr<DispatchQueue> queue_;
    const DateFormatter utcText_;
    const DateFormatter description_;
    std::shared_ptr<DispatchTimer> timer_;  // set once by make()

    mutable std::mutex mutex_;
    std::condition_variable idle_;           // signalled when running_ drops to 0
    std::optional<Clock::Duration> offset_;  // guarded by mutex_
    int running_ = 0;                        // server exchanges under way; guarded by mutex_
};

}  // namespace corvane::inventory
