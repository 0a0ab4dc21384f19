#pragma once

#include <QDBusConnection>
#include <chrono>

#include "platform/power/DisplaySleepInhibitor.h"
#include "platform/power/desktop/PowerLimits.h"

// Display-sleep holds through the desktop's freedesktop screen-saver service
// ("org.freedesktop.ScreenSaver" on the session bus), which most desktops offer: a hold is its
// inhibition, and the service ends it by itself when this process leaves the bus.
namespace corvane::power {

// The application name the desktop shows beside the reason of a hold.
inline constexpr const char* kInhibitingApplication = "Corvane Agent";

// Thread-safe: it keeps no state of its own, and QtDBus connections may be used from any thread.
// Each call blocks until the service answers or the time-out has passed. QtDBus needs a
// QCoreApplication to exist while calls are made.
//
// Errors come from the bus: domain the bus error's name (for example
// "org.freedesktop.DBus.Error.NoReply" after the time-out), code its QDBusError::ErrorType,
// description its message.
class ScreenSaverInhibitor : public DisplaySleepInhibitor {
  public:
    // `bus` is the session bus in the agent, a private bus in tests.
    explicit ScreenSaverInhibitor(QDBusConnection bus, std::chrono::milliseconds callTimeout =
                                                           power_limits::kScreenSaverCallTimeout);

    // Whether the service has an owner on `bus` now.
    static bool isOffered(const QDBusConnection& bus, std::chrono::milliseconds callTimeout =
                                                          power_limits::kScreenSaverCallTimeout);

    Result<InhibitCookie> inhibit(const std::string& reason) override;
    std::optional<Error> release(InhibitCookie cookie) override;

  private:
    QDBusConnection bus_;
    std::chrono::milliseconds callTimeout_;
};

}  // namespace corvane::power
