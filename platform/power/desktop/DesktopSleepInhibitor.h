#pragma once

#include <QDBusConnection>
#include <memory>
#include <string>

#include "platform/power/DisplaySleepInhibitor.h"

namespace corvane::power {

// The way the desktop session at hand keeps its display awake, chosen once: the screen-saver
// service when `sessionBus` has one, else the X server's screen-saver suspension when
// `xDisplayName` (as DISPLAY spells it; empty for none) can be opened and offers it, else
// nullptr: the session has no way. Asks the bus once (within its call time-out) and opens the
// display once. Needs a QCoreApplication, as QtDBus does.
std::shared_ptr<DisplaySleepInhibitor> makeDesktopSleepInhibitor(const QDBusConnection& sessionBus,
                                                                 const std::string& xDisplayName);

}  // namespace corvane::power
