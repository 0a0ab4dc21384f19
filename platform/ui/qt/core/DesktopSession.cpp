#include "platform/ui/qt/core/DesktopSession.h"

#include <X11/Xlib.h>

#include <cstdlib>

namespace corvane::ui::qt {

namespace {

bool isSet(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

}  // namespace

bool desktopSessionAvailable() {
    if (isSet("QT_QPA_PLATFORM")) {
        return true;
    }
    if (!isSet("DISPLAY")) {
        return false;
    }
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        return false;
    }
    XCloseDisplay(display);
    return true;
}

}  // namespace corvane::ui::qt
