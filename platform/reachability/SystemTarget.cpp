#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>

#include "platform/base/WakeEvent.h"
#include "platform/dispatch/DispatchTimer.h"
#include "platform/reachability/NetworkReachability.h"

namespace corvane::reachability {

namespace {

// Route flags of the kernel's route tables.
constexpr unsigned long kRouteUp = 0x0001;
constexpr unsigned long kRouteReject = 0x0200;

bool isAllZero(const std::string& hex) {
    return !hex.empty() && hex.find_first_not_of('0') == std::string::npos;
}

bool usableFlags(const std::string& hex) {
    char* end = nullptr;
    const unsigned long flags = std::strtoul(hex.c_str(), &end, 16);
    if (hex.empty() || end != hex.c_str() + hex.size()) {
        return false;
    }
    return (flags & kRouteUp) != 0 && (flags & kRouteReject) == 0;
}

// The whole file, or the errno of the failed open or read.
Result<std::string> readTable(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return errnoError(errno);
    }
    std::string content;
    char buffer[4096];
    for (;;) {
        const ssize_t length = ::read(fd, buffer, sizeof(buffer));
        if (length > 0) {
            content.append(buffer, static_cast<std::size_t>(length));
        } else if (length == 0) {
            break;
        } else if (errno != EINTR) {
            const int error = errno;
            ::close(fd);
            return errnoError(error);
        }
    }
    ::close(fd);
    return content;
}

// "Iface Destination Gateway Flags RefCnt Use Metric Mask ..." after one header line; the metric
// is decimal.
std::vector<DefaultRoute> ipv4DefaultRoutes(std::istream& table) {
    std::vector<DefaultRoute> routes;
    std::string line;
    std::getline(table, line);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string iface, destination, gateway, flags, refCount, use, metric, mask;
        if (fields >> iface >> destination >> gateway >> flags >> refCount >> use >> metric >>
            mask) {
            if (isAllZero(destination) && isAllZero(mask) && usableFlags(flags)) {
                routes.push_back(
                    {iface, static_cast<std::uint32_t>(std::strtoul(metric.c_str(), nullptr, 10))});
            }
        }
    }
    return routes;
}

// "destination prefix source prefix next-hop metric refcount use flags iface", no header; the
// metric is hexadecimal.
std::vector<DefaultRoute> ipv6DefaultRoutes(std::istream& table) {
    std::vector<DefaultRoute> routes;
    std::string line;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string destination, prefix, source, sourcePrefix, nextHop, metric, refCount, use,
            flags, iface;
        if (fields >> destination >> prefix >> source >> sourcePrefix >> nextHop >> metric >>
            refCount >> use >> flags) {
            fields >> iface;
            if (isAllZero(destination) && isAllZero(prefix) && usableFlags(flags)) {
                routes.push_back(
                    {iface, static_cast<std::uint32_t>(std::strtoul(metric.c_str(), nullptr, 16))});
            }
        }
    }
    return routes;
}

// Route and link events of the kernel, read by a thread of its own. `onEvent` runs on that
// thread once per batch of messages; it must only hand work on.
class RouteEventWatcher {
  public:
    static Result<std::unique_ptr<RouteEventWatcher>> start(std::function<void()> onEvent) {
        const int socketFd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
        if (socketFd < 0) {
            return errnoError(errno);
        }
        sockaddr_nl address{};
        address.nl_family = AF_NETLINK;
        address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE |
                            RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
        if (::bind(socketFd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
            const int error = errno;
            ::close(socketFd);
            return errnoError(error);
        }
        WakeEvent stop;
        if (!stop.valid()) {
            const int error = errno;
            ::close(socketFd);
            return errnoError(error);
        }
        return std::unique_ptr<RouteEventWatcher>(
            new RouteEventWatcher(socketFd, std::move(stop), std::move(onEvent)));
    }

    ~RouteEventWatcher() {
        stop_.raise();
        thread_.join();
        ::close(socketFd_);
    }

  private:
    RouteEventWatcher(int socketFd, WakeEvent stop, std::function<void()> onEvent)
        : socketFd_(socketFd), stop_(std::move(stop)), onEvent_(std::move(onEvent)) {
        thread_ = std::thread([this] { run(); });
    }

    void run() {
        for (;;) {
            pollfd fds[2] = {{socketFd_, POLLIN, 0}, {stop_.descriptor(), POLLIN, 0}};
            // No time-out: the stop signal is one of the descriptors.
            const int ready = ::poll(fds, 2, -1);
            if (ready < 0 && errno != EINTR) {
                return;
            }
            if ((fds[1].revents & POLLIN) != 0) {
                return;
            }
            if ((fds[0].revents & (POLLIN | POLLERR)) != 0 && drain()) {
                onEvent_();
            }
        }
    }

    // Reads what is waiting; true when something arrived (an overrun counts: events were lost).
    bool drain() {
        bool any = false;
        char buffer[8192];
        for (;;) {
            const ssize_t length = ::recv(socketFd_, buffer, sizeof(buffer), MSG_DONTWAIT);
            if (length > 0) {
                any = true;
                continue;
            }
            if (length < 0 && errno == EINTR) {
                continue;
            }
            if (length < 0 && errno == ENOBUFS) {
                any = true;
                continue;
            }
            return any;
        }
    }

    const int socketFd_;
    const WakeEvent stop_;
    const std::function<void()> onEvent_;
    std::thread thread_;
};

class SystemTarget : public Target, public std::enable_shared_from_this<SystemTarget> {
  public:
    explicit SystemTarget(SystemOptions options)
        : options_(std::move(options)),
          clock_(options_.clock != nullptr ? *options_.clock : Clock::system()) {}

    ~SystemTarget() override { stopWatching(); }

    std::optional<Error> setCallback(Callback callback) override {
        std::lock_guard lock(mutex_);
        callback_ = std::move(callback);
        return updateWatching(false);
    }

    std::optional<Error> setDispatchQueue(std::shared_ptr<DispatchQueue> queue) override {
        std::lock_guard lock(mutex_);
        const bool changed = queue != queue_;
        const auto previous = queue_;
        queue_ = std::move(queue);
        if (auto error = updateWatching(changed)) {
            queue_ = previous;
            updateWatching(false);
            return error;
        }
        return std::nullopt;
    }

    Result<Flags> getFlags() override {
        const Result<bool> route = hasDefaultRoute(options_.procRoot);
        if (!route.ok()) {
            return route.error();
        }
        return route.value() ? kReachable : Flags{0};
    }

  private:
    // With mutex_ held: watches while a callback and a queue are installed.
    std::optional<Error> updateWatching(bool queueChanged) {
        const bool wanted = callback_ && queue_;
        if (watching_ && (!wanted || queueChanged)) {
            stopWatchingLocked();
        }
        if (!wanted || watching_) {
            return std::nullopt;
        }
        const std::uint64_t generation = ++generation_;
        const std::weak_ptr<SystemTarget> weak = weak_from_this();
        const auto queue = queue_;
        if (options_.watchRouteEvents) {
            auto events = RouteEventWatcher::start([weak, queue, generation] {
                queue->async([weak, generation] {
                    if (auto self = weak.lock()) {
                        self->refresh(generation);
                    }
                });
            });
            if (!events.ok()) {
                return events.error();
            }
            events_ = std::move(events.value());
        }
        const Result<Flags> now = getFlags();
        delivered_ = now.ok() ? std::optional<Flags>(now.value()) : std::nullopt;
        timer_ = DispatchTimer::repeating(clock_, *queue, options_.pollInterval, false,
                                          [weak, generation] {
                                              if (auto self = weak.lock()) {
                                                  self->refresh(generation);
                                              }
                                          });
        watching_ = true;
        return std::nullopt;
    }

    void stopWatching() {
        std::lock_guard lock(mutex_);
        stopWatchingLocked();
    }

    void stopWatchingLocked() {
        ++generation_;
        if (timer_) {
            timer_->cancel();
            timer_.reset();
        }
        events_.reset();
        watching_ = false;
    }

    // On the queue: reports the flags when they differ from the last ones reported.
    void refresh(std::uint64_t generation) {
        const Result<Flags> flags = getFlags();
        if (!flags.ok()) {
            return;
        }
        Callback callback;
        {
            std::lock_guard lock(mutex_);
            if (generation != generation_ || !watching_ ||
                (delivered_ && *delivered_ == flags.value())) {
                return;
            }
            delivered_ = flags.value();
            callback = callback_;
        }
        callback(flags.value());
    }

    const SystemOptions options_;
    Clock& clock_;

    std::mutex mutex_;
    Callback callback_;                          // guarded by mutex_
    std::shared_ptr<DispatchQueue> queue_;       // guarded by mutex_
    bool watching_ = false;                      // guarded by mutex_
    std::uint64_t generation_ = 0;               // guarded by mutex_; counts starts and stops
    std::optional<Flags> delivered_;             // guarded by mutex_
    std::shared_ptr<DispatchTimer> timer_;       // guarded by mutex_
    std::unique_ptr<RouteEventWatcher> events_;  // guarded by mutex_
};

}  // namespace

Result<std::vector<DefaultRoute>> defaultRoutes(const std::filesystem::path& procRoot,
                                                bool stopAtFirst) {
    const Result<std::string> ipv4 = readTable(procRoot / "net/route");
    if (!ipv4.ok()) {
        return ipv4.error();
    }
    std::istringstream ipv4Lines(ipv4.value());
    std::vector<DefaultRoute> routes = ipv4DefaultRoutes(ipv4Lines);
    if (stopAtFirst && !routes.empty()) {
        return routes;
    }
    const Result<std::string> ipv6 = readTable(procRoot / "net/ipv6_route");
    if (!ipv6.ok()) {
        if (ipv6.error().code == ENOENT) {
            return routes;
        }
        return ipv6.error();
    }
    std::istringstream ipv6Lines(ipv6.value());
    for (DefaultRoute& route : ipv6DefaultRoutes(ipv6Lines)) {
        routes.push_back(std::move(route));
    }
    return routes;
}

Result<bool> hasDefaultRoute(const std::filesystem::path& procRoot) {
    const Result<std::vector<DefaultRoute>> routes = defaultRoutes(procRoot, true);
    if (!routes.ok()) {
        return routes.error();
    }
    return !routes.value().empty();
}

Result<std::shared_ptr<Target>> makeSystemTarget(SystemOptions options) {
    return std::shared_ptr<Target>(std::make_shared<SystemTarget>(std::move(options)));
}

TargetFactory systemTargetFactory(SystemOptions options) {
    return [options] { return makeSystemTarget(options); };
}

}  // namespace corvane::reachability
