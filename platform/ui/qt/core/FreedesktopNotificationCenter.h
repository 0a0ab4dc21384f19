#pragma once

#include <QDBusConnection>

#include "platform/dispatch/Clock.h"
#include "platform/ui/BusNotificationCenter.h"

namespace corvane::ui::qt {

// The agent's notifications on the desktop's notification service of `connection` (the session
// bus in the agent, a private bus in tests): a BusNotificationCenter over a
// FreedesktopNotificationBus. Without a service on the bus, notifications are not authorised.
//
// Made on the thread that runs Qt's event loop (the GUI thread); from then on every member may be
// called from any thread, as BusNotificationCenter says. `clock` must outlive the centre.
class FreedesktopNotificationCenter : public BusNotificationCenter {
  public:
    FreedesktopNotificationCenter(const QDBusConnection& connection, Clock& clock);
};

}  // namespace corvane::ui::qt
