#include "platform/screen/X11Connection.h"

#include <X11/Xlib.h>

#include <map>

namespace corvane::screen {

namespace {

// Errors of the long-lived connections, by connection; other connections' errors go to the
// handler that was there before.
std::mutex connectionErrorsMutex;
std::map<Display*, bool> connectionErrors;
XErrorHandler handlerBeforeConnections = nullptr;
std::once_flag connectionHandlerInstalled;

int recordConnectionError(Display* display, XErrorEvent* error) {
    {
        std::lock_guard lock(connectionErrorsMutex);
        const auto found = connectionErrors.find(display);
        if (found != connectionErrors.end()) {
            found->second = true;
            return 0;
        }
    }
    return handlerBeforeConnections != nullptr ? handlerBeforeConnections(display, error) : 0;
}

}  // namespace

std::shared_ptr<X11Connection> X11Connection::open(const std::string& displayName) {
    if (displayName.empty()) {
        return nullptr;
    }
    std::call_once(connectionHandlerInstalled,
                   [] { handlerBeforeConnections = XSetErrorHandler(recordConnectionError); });
    Display* display = XOpenDisplay(displayName.c_str());
    if (display == nullptr) {
        return nullptr;
    }
    {
        std::lock_guard lock(connectionErrorsMutex);
        connectionErrors[display] = false;
    }
    return std::shared_ptr<X11Connection>(new X11Connection(display));
}

X11Connection::~X11Connection() {
    auto* display = static_cast<Display*>(display_);
    XCloseDisplay(display);
    std::lock_guard lock(connectionErrorsMutex);
    connectionErrors.erase(display);
}

bool X11Connection::takeError() {
    std::lock_guard lock(connectionErrorsMutex);
    auto& flag = connectionErrors[static_cast<Display*>(display_)];
    const bool had = flag;
    flag = false;
    return had;
}

}  // namespace corvane::screen
