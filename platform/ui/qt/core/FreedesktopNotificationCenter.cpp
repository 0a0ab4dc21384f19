#include "platform/ui/qt/core/FreedesktopNotificationCenter.h"

#include <memory>

#include "platform/ui/qt/core/FreedesktopNotificationBus.h"

namespace corvane::ui::qt {

FreedesktopNotificationCenter::FreedesktopNotificationCenter(const QDBusConnection& connection,
                                                             Clock& clock)
    : BusNotificationCenter(std::make_shared<FreedesktopNotificationBus>(connection), clock) {}

}  // namespace corvane::ui::qt
