#include "platform/power/desktop/XScreenSaverInhibitor.h"

// Xlib's macros (None, Bool, Status, True, ...) stay in this file.
#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

#include <utility>

namespace corvane::power {

namespace {

Error xError(XScreenSaverErrorCode code, std::string description) {
    return Error{kXScreenSaverErrorDomain, code, std::move(description)};
}

// Suspension came with version 1.1 of the extension.
bool canSuspend(Display* display) {
    int eventBase = 0;
    int errorBase = 0;
    int major = 0;
    int minor = 0;
    return XScreenSaverQueryExtension(display, &eventBase, &errorBase) &&
           XScreenSaverQueryVersion(display, &major, &minor) &&
           (major > 1 || (major == 1 && minor >= 1));
}

}  // namespace

// This process's own connection to the display; its suspensions end when it closes.
class XScreenSaverInhibitor::Connection {
  public:
    static Result<std::unique_ptr<Connection>> open(const std::string& displayName) {
        if (displayName.empty()) {
            return xError(kNoXDisplay, "The session has no X display (DISPLAY is not set)");
        }
        Display* display = XOpenDisplay(displayName.c_str());
        if (display == nullptr) {
            return xError(kXDisplayUnreachable,
                          "Cannot open the X display \"" + displayName + "\"");
        }
        auto connection = std::unique_ptr<Connection>(new Connection(display));
        if (!canSuspend(display)) {
            return xError(kXSuspendUnsupported, "The X display \"" + displayName +
                                                    "\" cannot suspend its screen saver "
                                                    "(MIT-SCREEN-SAVER 1.1 is missing)");
        }
        return connection;
    }

    ~Connection() { XCloseDisplay(display_); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // One more (or one fewer) suspension of this connection, done once the server has it.
    void suspend(bool on) {
        XScreenSaverSuspend(display_, on ? True : False);
        XSync(display_, False);
    }

  private:
    explicit Connection(Display* display) : display_(display) {}

    Display* display_;
};

XScreenSaverInhibitor::XScreenSaverInhibitor(std::string displayName)
    : displayName_(std::move(displayName)) {}

XScreenSaverInhibitor::~XScreenSaverInhibitor() = default;

bool XScreenSaverInhibitor::isOffered(const std::string& displayName) {
    return Connection::open(displayName).ok();
}

Result<InhibitCookie> XScreenSaverInhibitor::inhibit(const std::string& /*reason*/) {
    std::lock_guard lock(mutex_);
    if (!connection_) {
        auto opened = Connection::open(displayName_);
        if (!opened) {
            return opened.error();
        }
        connection_ = std::move(opened.value());
    }
    connection_->suspend(true);
    const InhibitCookie cookie = nextCookie_++;
    holds_.insert(cookie);
    return cookie;
}

std::optional<Error> XScreenSaverInhibitor::release(InhibitCookie cookie) {
    std::lock_guard lock(mutex_);
    if (holds_.erase(cookie) == 0) {
        return xError(kUnknownXHold,
                      "No hold of the X screen saver has the cookie " + std::to_string(cookie));
    }
    connection_->suspend(false);
    if (holds_.empty()) {
        connection_.reset();
    }
    return std::nullopt;
}

}  // namespace corvane::power
