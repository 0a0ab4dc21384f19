#include "Corvane_Agent/inventory/NetworkTimeManager.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "Corvane_Agent/core/FixedPaths.h"
#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/core/StringUtil.h"
#include "Corvane_Agent/inventory/InventoryLimits.h"
#include "Corvane_Agent/inventory/SntpClient.h"
#include "platform/base/SharedInstance.h"
#include "platform/datetime/TimeZoneOffset.h"

namespace corvane::inventory {

namespace {

// Never destroyed: syncs still running on the manager's queue at process exit use it.
SharedInstance<NetworkTimeManager>& sharedManager() {
    static auto* holder = new SharedInstance<NetworkTimeManager>("NetworkTimeManager::shared()");
    return *holder;
}

}  // namespace

NetworkTimeManager::NetworkTimeManager(Environment environment)
    : clock_(*environment.clock),
      servers_(environment.servers ? std::move(*environment.servers)
                                   : service_defaults::networkTimeServers()),
      sampleTimeout_(environment.sampleTimeout),
      queue_(DispatchQueue::concurrent("inventory.networkTime")),
      utcText_("MM/dd/yyyy HH:mm:ss", "en_US_POSIX", "UTC"),
      description_("yyyy-MM-dd HH:mm:ss '+0000'", "en_US_POSIX", "UTC") {}

std::shared_ptr<NetworkTimeManager> NetworkTimeManager::make(Environment environment) {
    std::shared_ptr<NetworkTimeManager> manager(new NetworkTimeManager(std::move(environment)));
    manager->syncWithNetworkTime();
    NetworkTimeManager* target = manager.get();
    // The destructor cancels the timer before anything it refers to goes away.
    manager->timer_ =
        DispatchTimer::repeating(manager->clock_, *manager->queue_, kNetworkTimeSyncInterval, false,
                                 [target] { target->syncWithNetworkTime(); });
    return manager;
}

NetworkTimeManager::~NetworkTimeManager() {
    timer_->cancel();
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return running_ == 0; });
}

NetworkTimeManager& NetworkTimeManager::shared() {
    return *sharedManager().get();
}

void NetworkTimeManager::setShared(std::shared_ptr<NetworkTimeManager> manager) {
    sharedManager().set(std::move(manager));
}

double NetworkTimeManager::syncInterval() const {
    return std::chrono::duration<double>(kNetworkTimeSyncInterval).count();
}

void NetworkTimeManager::syncWithNetworkTime() {
    for (const std::string& server : servers_) {
        {
            std::lock_guard lock(mutex_);
            ++running_;
        }
        queue_->async([this, server] { syncWith(server); });
    }
}

void NetworkTimeManager::syncWith(const std::string& server) {
    const auto sample = querySntpServer(server, clock_, kNetworkTimeSamples, sampleTimeout_);
    if (!sample) {
        LOG_INFO("Failed to sync with " + server);
    } else {
        const auto offset = std::chrono::nanoseconds(std::llround(sample->offset * 1e9));
        {
            std::lock_guard lock(mutex_);
            offset_ = offset;
        }
        LOG_INFO("Synced with " + server + ": " + description_.format(clock_.now() + offset));
        LOG_INFO("Offset: " + StringUtil::decimalText(sample->offset) + " seconds");
    }
    // Notified under the lock: the destructor cannot return, and free idle_, before this ends.
    std::lock_guard lock(mutex_);
    if (--running_ == 0) {
        idle_.notify_all();
    }
}

Clock::TimePoint NetworkTimeManager::getCurrentDate() const {
    std::optional<Clock::Duration> offset;
    {
        std::lock_guard lock(mutex_);
        offset = offset_;
    }
    const Clock::TimePoint now = clock_.now();
    return offset ? now + *offset : now;
}

Clock::TimePoint NetworkTimeManager::getCurrentLocalDate() const {
    const Clock::TimePoint date = getCurrentDate();
    return date + secondsFromGMT(date);
}

std::string NetworkTimeManager::getCurrentUTCDateString() const {
    return utcText_.format(getCurrentDate());
}

}  // namespace corvane::inventory
