#include "tests/support/x11/TopLevelWindows.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include "tests/support/x11/WindowLook.h"

namespace corvane::testing {

struct TopLevelWindows::Connection {
    Display* display = nullptr;

    // The mapped child of the root window titled `title`; 0 when there is none. A child that
    // its client destroys while the walk goes on is not there.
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
            const auto look = lookAt(display, children[i]);
            if (look && look->viewable && look->title == title) {
                found = children[i];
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
    if (window == 0 || key == 0 || !focus(display, window)) {
        return false;
    }
    XTestFakeKeyEvent(display, key, True, CurrentTime);
    XTestFakeKeyEvent(display, key, False, CurrentTime);
    XSync(display, False);
    return true;
}

TopLevelWindows::Image TopLevelWindows::screen() {
    Image shown;
    Display* display = connection_->display;
    if (display == nullptr) {
        return shown;
    }
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, DefaultRootWindow(display), &attributes) == 0) {
        return shown;
    }
    XImage* image = XGetImage(display, DefaultRootWindow(display), 0, 0,
                              static_cast<unsigned int>(attributes.width),
                              static_cast<unsigned int>(attributes.height), AllPlanes, ZPixmap);
    if (image == nullptr) {
        return shown;
    }
    shown.width = attributes.width;
    shown.height = attributes.height;
    shown.rgb.reserve(static_cast<std::size_t>(shown.width) * shown.height * 3);
    for (int y = 0; y < shown.height; ++y) {
        for (int x = 0; x < shown.width; ++x) {
            const unsigned long pixel = XGetPixel(image, x, y);
            shown.rgb.push_back(static_cast<unsigned char>((pixel & image->red_mask) >> 16));
            shown.rgb.push_back(static_cast<unsigned char>((pixel & image->green_mask) >> 8));
            shown.rgb.push_back(static_cast<unsigned char>(pixel & image->blue_mask));
        }
    }
    XDestroyImage(image);
    return shown;
}

}  // namespace corvane::testing
