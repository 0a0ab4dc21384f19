#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Result.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/reachability/ReachabilityLimits.h"

// Whether this machine can reach the network at all, as reachability flags of a watched target
// (the IPv4 zero address: any destination). A target reads its flags on demand and, once it has
// a change callback and a dispatch queue, calls the callback on that queue whenever the flags
// change.
//
// On Linux a target is Reachable exactly when the routing tables hold a default route (IPv4 or
// IPv6) that is up and not a reject route; no other flag is ever set. Route and link events
// (netlink) trigger a re-read, and a re-read also runs every kPollInterval on the target's clock.
// Errors carry the errno of the failed system call as their code, in kErrorDomain.
namespace corvane::reachability {

using Flags = std::uint32_t;

inline constexpr Flags kTransientConnection = 1u << 0;
inline constexpr Flags kReachable = 1u << 1;
inline constexpr Flags kConnectionRequired = 1u << 2;
inline constexpr Flags kConnectionOnTraffic = 1u << 3;
inline constexpr Flags kInterventionRequired = 1u << 4;
inline constexpr Flags kConnectionOnDemand = 1u << 5;
inline constexpr Flags kIsLocalAddress = 1u << 16;
inline constexpr Flags kIsDirect = 1u << 17;

inline constexpr const char* kErrorDomain = "NSPOSIXErrorDomain";

// The error of a system call that failed with `errnoValue`.
inline Error errnoError(int errnoValue) {
    return Error{kErrorDomain, errnoValue, std::strerror(errnoValue)};
}

// Thread-safe. The callback runs on the target's queue, never while a lock of the target is held,
// and never again once setCallback(nullptr) or setDispatchQueue(nullptr) has returned, except for
// a call already running on another thread.
class Target {
  public:
    using Callback = std::function<void(Flags)>;

    virtual ~Target() = default;

    // Installs the change callback; nullptr removes it. Nothing on success.
    virtual std::optional<Error> setCallback(Callback callback) = 0;
    // Where the callback runs; nullptr stops the delivery of changes. Nothing on success.
    virtual std::optional<Error> setDispatchQueue(std::shared_ptr<DispatchQueue> queue) = 0;
    // The flags as they are now.
    virtual Result<Flags> getFlags() = 0;
};

// Makes the target for the IPv4 zero address.
using TargetFactory = std::function<Result<std::shared_ptr<Target>>()>;

struct SystemOptions {
    // Times the periodic re-read; nullptr for Clock::system(). Must outlive the target.
    Clock* clock = nullptr;
    // Where "net/route" and "net/ipv6_route" are read; a fixture folder in tests.
    std::filesystem::path procRoot = "/proc";
    std::chrono::nanoseconds pollInterval = reachability_limits::kPollInterval;
    // Route and link events from the kernel; off in tests that drive a fixture folder.
    bool watchRouteEvents = true;
};

// This machine's target for the zero address.
Result<std::shared_ptr<Target>> makeSystemTarget(SystemOptions options = {});
TargetFactory systemTargetFactory(SystemOptions options = {});

// Whether the routing tables under `procRoot` hold a usable default route. IPv6 tables that do
// not exist (IPv6 disabled) count as holding none; an IPv4 table that cannot be read is an error.
Result<bool> hasDefaultRoute(const std::filesystem::path& procRoot);

// One usable default route: the interface it leaves through and its metric (lower is preferred).
struct DefaultRoute {
    std::string interface;
    std::uint32_t metric = 0;

    bool operator==(const DefaultRoute&) const = default;
};

// The usable default routes under `procRoot`, IPv4's first, each table in its order; with
// `stopAtFirst`, the IPv6 table is read only when the IPv4 one has none. Errors as
// hasDefaultRoute's.
Result<std::vector<DefaultRoute>> defaultRoutes(const std::filesystem::path& procRoot,
                                                bool stopAtFirst = false);

// A target whose flags a test sets, with a failure switch per operation.
class ManualTarget : public Target {
  public:
    ManualTarget() = default;
    explicit ManualTarget(Flags flags) : flags_(flags) {}

    std::optional<Error> setCallback(Callback callback) override;
    std::optional<Error> setDispatchQueue(std::shared_ptr<DispatchQueue> queue) override;
    Result<Flags> getFlags() override;

    // Sets the flags; while a callback and a queue are installed, reports them on the queue
    // (also when they did not change).
    void report(Flags flags);
    // Later calls of that operation fail with `errnoValue`; 0 lets them succeed again.
    void failSetCallback(int errnoValue);
    void failSetDispatchQueue(int errnoValue);
    void failGetFlags(int errnoValue);

    bool hasCallback() const;
    bool hasQueue() const;
    // The last callback installed, kept after it was removed: a report already on its way.
    Callback lastCallback() const;
    int getFlagsCalls() const;

  private:
    mutable std::mutex mutex_;
    Flags flags_ = 0;                       // guarded by mutex_
    Callback callback_;                     // guarded by mutex_
    Callback lastCallback_;                 // guarded by mutex_
    std::shared_ptr<DispatchQueue> queue_;  // guarded by mutex_
    int setCallbackErrno_ = 0;              // guarded by mutex_
    int setQueueErrno_ = 0;                 // guarded by mutex_
    int getFlagsErrno_ = 0;                 // guarded by mutex_
    int getFlagsCalls_ = 0;                 // guarded by mutex_
};

}  // namespace corvane::reachability
