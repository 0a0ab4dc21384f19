#include "platform/power/desktop/DesktopSleepInhibitor.h"

#include "platform/power/desktop/ScreenSaverInhibitor.h"
#include "platform/power/desktop/XScreenSaverInhibitor.h"

namespace corvane::power {

std::shared_ptr<DisplaySleepInhibitor> makeDesktopSleepInhibitor(const QDBusConnection& sessionBus,
                                                                 const std::string& xDisplayName) {
    if (ScreenSaverInhibitor::isOffered(sessionBus)) {
        return std::make_shared<ScreenSaverInhibitor>(sessionBus);
    }
    if (XScreenSaverInhibitor::isOffered(xDisplayName)) {
        return std::make_shared<XScreenSaverInhibitor>(xDisplayName);
    }
    return nullptr;
}

}  // namespace corvane::power
