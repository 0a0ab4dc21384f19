#include "tests/support/x11/ManagedWindows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <utility>

namespace corvane::testing {

struct ManagedWindows::Connection {
    Display* display = nullptr;
};

ManagedWindows::ManagedWindows(const std::string& display)
    : connection_(std::make_unique<Connection>()) {
    connection_->display = XOpenDisplay(display.c_str());
}

ManagedWindows::~ManagedWindows() {
    if (connection_->display != nullptr) {
        XCloseDisplay(connection_->display);
    }
}

bool ManagedWindows::connected() const {
    return connection_->display != nullptr;
}

void ManagedWindows::manage(const std::vector<Window>& windows, int missing) {
    Display* display = connection_->display;
    const ::Window root = DefaultRootWindow(display);
    std::vector<unsigned long> listed;
    for (const Window& window : windows) {
        const ::Window created = XCreateSimpleWindow(display, root, 0, 0, 10, 10, 0, 0, 0);
        if (window.name) {
            XChangeProperty(display, created, XInternAtom(display, "_NET_WM_NAME", False),
                            XInternAtom(display, "UTF8_STRING", False), 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(window.name->data()),
                            static_cast<int>(window.name->size()));
        }
        if (window.mapped) {
            XMapWindow(display, created);
        }
        listed.push_back(created);
    }
    // Identifiers of the server's top range, which it hands to no client of a test.
    for (int i = 0; i < missing; ++i) {
        listed.push_back(0x7fffff - static_cast<unsigned long>(i));
    }
    XChangeProperty(display, root, XInternAtom(display, "_NET_CLIENT_LIST", False), XA_WINDOW, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(listed.data()),
                    static_cast<int>(listed.size()));
    XSync(display, False);
    listed_ = std::move(listed);
}

void ManagedWindows::setProcess(std::size_t index, unsigned long pid) {
    Display* display = connection_->display;
    XChangeProperty(display, listed_.at(index), XInternAtom(display, "_NET_WM_PID", False),
                    XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&pid),
                    1);
    XSync(display, False);
}

void ManagedWindows::activate(std::size_t index) {
    Display* display = connection_->display;
    const unsigned long window = index < listed_.size() ? listed_[index] : 0x7fffff;
    XChangeProperty(display, DefaultRootWindow(display),
                    XInternAtom(display, "_NET_ACTIVE_WINDOW", False), XA_WINDOW, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&window), 1);
    XSync(display, False);
}

}  // namespace corvane::testing
