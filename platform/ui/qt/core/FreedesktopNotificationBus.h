#pragma once

#include <QDBusConnection>

#include "platform/ui/NotificationBus.h"

// The desktop's notification service, "org.freedesktop.Notifications" at
// "/org/freedesktop/Notifications", spoken over QtDBus.
namespace corvane::ui::qt {

namespace detail {
class NotificationEndpoint;
}

// Threads: made on a thread that runs a Qt event loop (the GUI thread in the agent). Members may
// be called from any thread; the calls are made from that thread, and replies and signals arrive
// there, in the order the bus delivers them. Each call waits at most
// notification_limits::kBusCallTimeout. Signals count only from the current owner of the
// service's name, since any peer on the bus may send one with the same name.
//
// Lifetime: may be destroyed on any thread; its Qt side goes on that loop's next turn, after the
// calls asked for before, whose replies still come. Calls need that loop to run: once it has
// ended, no reply comes any more.
class FreedesktopNotificationBus : public NotificationBus {
  public:
    explicit FreedesktopNotificationBus(const QDBusConnection& connection);
    ~FreedesktopNotificationBus() override;
    FreedesktopNotificationBus(const FreedesktopNotificationBus&) = delete;
    FreedesktopNotificationBus& operator=(const FreedesktopNotificationBus&) = delete;

    void getServerInformation(std::function<void(std::optional<Error>)> reply) override;
    void notify(BusNotification notification,
                std::function<void(Result<std::uint32_t>)> reply) override;
    void closeNotification(std::uint32_t id,
                           std::function<void(std::optional<Error>)> reply) override;
    void setSignalHandlers(SignalHandlers handlers) override;

  private:
    detail::NotificationEndpoint* const endpoint_;
};

}  // namespace corvane::ui::qt
