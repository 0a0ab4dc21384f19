#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "platform/power/DisplaySleepInhibitor.h"

// Display-sleep holds through the X server's screen-saver extension (MIT-SCREEN-SAVER 1.1,
// libXss), for sessions whose bus offers no screen-saver service: while this process keeps its
// own connection to the display with the screen saver suspended, the server neither starts the
// screen saver nor powers the display down. The server counts the suspensions of a connection and
// drops them all when the connection closes, so a hold cannot outlive the process.
namespace corvane::power {

inline constexpr const char* kXScreenSaverErrorDomain = "X11ScreenSaver";

// Codes of the errors in kXScreenSaverErrorDomain.
enum XScreenSaverErrorCode {
    kNoXDisplay = 1,           // no display name: the session has no X display
    kXDisplayUnreachable = 2,  // the display could not be opened
    kXSuspendUnsupported = 3,  // the server lacks the extension, or a version that can suspend
    kUnknownXHold = 4,         // the cookie names no hold of this inhibitor
};

// Thread-safe: one mutex guards the connection and the holds. The connection is opened by the
// first hold and closed when the last one is released. Calls block for a round trip to the X
// server. A server that goes away while a hold is held ends the process at the next call, as
// Xlib does for every broken connection of the process (and as the toolkit's own connection to
// that display does anyway).
class XScreenSaverInhibitor : public DisplaySleepInhibitor {
  public:
    // `displayName` as DISPLAY spells it (":0"); empty when the session has no X display.
    explicit XScreenSaverInhibitor(std::string displayName);
    // Closes the connection, which ends the holds still held.
    ~XScreenSaverInhibitor() override;
    XScreenSaverInhibitor(const XScreenSaverInhibitor&) = delete;
    XScreenSaverInhibitor& operator=(const XScreenSaverInhibitor&) = delete;

    // Whether `displayName` can be opened and its server can suspend its screen saver.
    static bool isOffered(const std::string& displayName);

    // `reason` has no place in the extension and is not sent.
    Result<InhibitCookie> inhibit(const std::string& reason) override;
    std::optional<Error> release(InhibitCookie cookie) override;

  private:
    class Connection;

    std::mutex mutex_;
    const std::string displayName_;
    std::unique_ptr<Connection> connection_;  // guarded by mutex_; open while holds_ is not empty
    std::set<InhibitCookie> holds_;           // guarded by mutex_
    InhibitCookie nextCookie_ = 1;            // guarded by mutex_
};

}  // namespace corvane::power
