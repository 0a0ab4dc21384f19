#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/Result.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/reachability/NetworkReachability.h"

// Follows whether the machine can reach the network at all and announces every change of the
// reachability flags as the notification "reachabilityChanged", with the monitor as its object
// (`Reachability::sender`). The flags come from a target of platform/reachability for the IPv4
// zero address; a change is announced on the notification queue given at creation (a serial
// queue of the start sequence's in the agent), after it was stored.
//
// Thread-safety: every member may be called from any thread, except that startMonitoring,
// refreshFlags and (while no flags were read) currentConnection wait for the monitor's serial
// queue and must not be called from it. One mutex guards `flags_`, `notifierRunning_` and the two
// callbacks; the flags are written only on the serial queue. Changes reported by the target after
// the monitor has gone find no monitor and do nothing.
namespace corvane {

class Reachability : public std::enable_shared_from_this<Reachability> {
  public:
    enum class Connection : std::uint8_t { unavailable = 0, wifi = 1, cellular = 2 };
    enum class NetworkStatus { notReachable, reachableViaWiFi, reachableViaWWAN };

    static constexpr const char* kChangedNotification = "reachabilityChanged";
    static constexpr const char* kSerialQueueLabel = "uk.co.quorvale.reachability";
    // Error domains of creation and start; the code is the layer's errno.
    static constexpr const char* kFailedToCreateWithAddress = "failedToCreateWithAddress";
    static constexpr const char* kUnableToSetCallback = "unableToSetCallback";
    static constexpr const char* kUnableToSetDispatchQueue = "unableToSetDispatchQueue";
    static constexpr const char* kUnableToGetFlags = "unableToGetFlags";

    using Listener = std::function<void(Reachability&)>;

    // A stopped monitor with no flags read. `notificationQueue` nullptr announces on the queue
    // that noticed the change. Fails with kFailedToCreateWithAddress when there is no target.
    static Result<std::shared_ptr<Reachability>> make(
        DispatchQueue* notificationQueue,
        const reachability::TargetFactory& targets = reachability::systemTargetFactory(),
        NotificationCenter& notificationCenter = NotificationCenter::shared());

    ~Reachability();
    Reachability(const Reachability&) = delete;
    Reachability& operator=(const Reachability&) = delete;

    // Installs the change callback and the serial queue on the target and reads the flags once,
    // which always announces the current state. Nothing when it was already running. On failure
    // the monitor is stopped and the error's domain names the step.
    std::optional<Error> startMonitoring();
    // Removes the callback and the queue from the target. Never fails.
    void stopMonitoring();
    // Reads the flags on the serial queue and announces a change; a failed read stops monitoring
    // and gives kUnableToGetFlags, the flags keeping their old value.
    std::optional<Error> refreshFlags();

    // From the stored flags, read first when there are none (a failed read is dropped).
    Connection currentConnection();
    std::string connectionText() { return std::string(text(currentConnection())); }
    // What every observer tests: a connection other than `unavailable`.
    bool isReachable() { return currentConnection() != Connection::unavailable; }

    std::optional<reachability::Flags> flags() const;
    bool notifierRunning() const;
    // "unavailable flags" while no flags were read, else flagsText.
    std::string description() const;

    // Called on every announced change while the connection is available, or unavailable.
    void setWhenReachable(Listener listener);
    void setWhenUnreachable(Listener listener);

    // Absent flags or Reachable clear: unavailable. Reachable without ConnectionRequired: wifi;
    // with it, wifi only when on traffic or on demand and no intervention is required.
    static Connection connection(std::optional<reachability::Flags> flags);
    static std::string_view text(Connection connection);
    // Ten characters: "-" (the cellular position), R, a blank, then c t i C D l d; "-" for a
    // clear bit.
    static std::string flagsText(reachability::Flags flags);

    // The monitor that posted a "reachabilityChanged" notification, while it lives.
    static std::shared_ptr<Reachability> sender(const Notification& notification);
    // The sender's current connection; the connection of the flags it announced when the sender
    // has gone.
    static Connection connection(const Notification& notification);

  private:
    Reachability(std::shared_ptr<reachability::Target> target, DispatchQueue* notificationQueue,
                 NotificationCenter& notificationCenter);

    // On the serial queue.
    std::optional<Error> refreshOnQueue();
    void store(reachability::Flags flags);
    void announceChange(reachability::Flags flags);

    const std::uint64_t id_;
    const std::shared_ptr<reachability::Target> target_;
    const std::shared_ptr<DispatchQueue> serialQueue_;
    const std::shared_ptr<DispatchQueue> notificationQueue_;  // nullptr: the noticing queue
    NotificationCenter& notificationCenter_;

    mutable std::mutex mutex_;
    std::optional<reachability::Flags> flags_;  // guarded by mutex_; written on serialQueue_
    bool notifierRunning_ = false;              // guarded by mutex_
    Listener whenReachable_;                    // guarded by mutex_
    Listener whenUnreachable_;                  // guarded by mutex_
};

}  // namespace corvane
