#include "tests/support/x11/TopLevelWindows.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace corvane::testing {

struct TopLevelWindows::Connection {
    Display* display = nullptr;

    // The mapped child of the root window titled `title`; 0 when there is none.
    ::Window find(const std::string& title) const {
        ::Window root = 0;
        ::Window parent = 0;
        ::Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) ==
            0) {
            return 0;
        }
        ::Window found = 0;
        for (unsigned int i = 0; i < count && found == 0; ++i) {
            XWindowAttributes attributes{};
            char* name = nullptr;
            if (XGetWindowAttributes(display, children[i], &attributes) != 0 &&
                attributes.map_state == IsViewable &&
                XFetchName(display, children[i], &name) != 0) {
                if (title == name) {
                    found = children[i];
                }
                XFree(name);
            }
        }
        if (children != nullptr) {
            XFree(children);
        }
        return found;
    }
};

TopLevelWindows::TopLevelWindows(const std::string& display)
    : connection_(std::make_unique<Connection>()) {
    connection_->display = XOpenDisplay(display.c_str());
}

TopLevelWindows::~TopLevelWindows() {
    if (connection_->display != nullptr) {
        XCloseDisplay(connection_->display);
    }
}

bool TopLevelWindows::connected() const {
    return connection_->display != nullptr;
}

bool TopLevelWindows::shows(const std::string& title) {
    return connection_->find(title) != 0;
}

bool TopLevelWindows::pressKey(const std::string& title, const std::string& keysymName) {
    Display* display = connection_->display;
    const ::Window window = connection_->find(title);
    const KeyCode key = XKeysymToKeycode(display, XStringToKeysym(keysymName.c_str()));
    if (window == 0 || key == 0) {
        return false;
    }
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    XSync(display, False);
    XTestFakeKeyEvent(display, key, True, CurrentTime);
    XTestFakeKeyEvent(display, key, False, CurrentTime);
    XSync(display, False);
    return true;
}

}  // namespace corvane::testing
