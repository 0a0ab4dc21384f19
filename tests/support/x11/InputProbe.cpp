#include "tests/support/x11/InputProbe.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <thread>

namespace corvane::testing {

struct InputProbe::Connection {
    Display* display = nullptr;
    Window window = 0;
};

InputProbe::InputProbe(const std::string& display) : connection_(std::make_unique<Connection>()) {
    connection_->display = XOpenDisplay(display.c_str());
}

InputProbe::~InputProbe() {
    if (connection_->display != nullptr) {
        XCloseDisplay(connection_->display);
    }
}

bool InputProbe::connected() const {
    return connection_->display != nullptr;
}

void InputProbe::paintRoot(std::uint32_t upperLeft, std::uint32_t upperRight,
                           std::uint32_t lowerLeft, std::uint32_t lowerRight) {
    Display* display = connection_->display;
    const int screen = DefaultScreen(display);
    const int width = DisplayWidth(display, screen);
    const int height = DisplayHeight(display, screen);
    const int halfWidth = width - width / 2, halfHeight = height - height / 2;
    fillRoot(upperLeft, 0, 0, halfWidth, halfHeight);
    fillRoot(upperRight, width / 2, 0, halfWidth, halfHeight);
    fillRoot(lowerLeft, 0, height / 2, halfWidth, halfHeight);
    fillRoot(lowerRight, width / 2, height / 2, halfWidth, halfHeight);
}

void InputProbe::fillRoot(std::uint32_t colour, int x, int y, int width, int height) {
    fillRoot({Fill{colour, x, y, width, height}});
}

void InputProbe::fillRoot(const std::vector<Fill>& fills) {
    Display* display = connection_->display;
    const Window root = DefaultRootWindow(display);
    GC gc = XCreateGC(display, root, 0, nullptr);
    XSetSubwindowMode(display, gc, IncludeInferiors);
    for (const auto& fill : fills) {
        XSetForeground(display, gc, fill.colour);
        XFillRectangle(display, root, gc, fill.x, fill.y, static_cast<unsigned>(fill.width),
                       static_cast<unsigned>(fill.height));
    }
    XFreeGC(display, gc);
    XSync(display, False);
}

std::pair<int, int> InputProbe::pointer() {
    Display* display = connection_->display;
    Window rootReturn = 0, child = 0;
    int rootX = 0, rootY = 0, windowX = 0, windowY = 0;
    unsigned int mask = 0;
    XQueryPointer(display, DefaultRootWindow(display), &rootReturn, &child, &rootX, &rootY,
                  &windowX, &windowY, &mask);
    return {rootX, rootY};
}

void InputProbe::openWindow() {
    Display* display = connection_->display;
    const int screen = DefaultScreen(display);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.event_mask =
        ButtonPressMask | ButtonReleaseMask | KeyPressMask | KeyReleaseMask | StructureNotifyMask;
    connection_->window =
        XCreateWindow(display, RootWindow(display, screen), 0, 0,
                      static_cast<unsigned>(DisplayWidth(display, screen)),
                      static_cast<unsigned>(DisplayHeight(display, screen)), 0, CopyFromParent,
                      InputOutput, CopyFromParent, CWOverrideRedirect | CWEventMask, &attributes);
    XMapRaised(display, connection_->window);
    XEvent event;
    do {
        XWindowEvent(display, connection_->window, StructureNotifyMask, &event);
    } while (event.type != MapNotify);
    XSetInputFocus(display, connection_->window, RevertToParent, CurrentTime);
    XSync(display, False);
}

std::vector<InputProbe::Event> InputProbe::events(std::size_t count,
                                                  std::chrono::milliseconds wait) {
    Display* display = connection_->display;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (received_.size() < count && std::chrono::steady_clock::now() < deadline) {
        XSync(display, False);
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            Event seen;
            switch (event.type) {
                case ButtonPress:
                case ButtonRelease:
                    seen.kind = event.type == ButtonPress ? Event::Kind::buttonPress
                                                          : Event::Kind::buttonRelease;
                    seen.detail = std::to_string(event.xbutton.button);
                    seen.x = event.xbutton.x_root;
                    seen.y = event.xbutton.y_root;
                    break;
                case KeyPress:
                case KeyRelease: {
                    seen.kind =
                        event.type == KeyPress ? Event::Kind::keyPress : Event::Kind::keyRelease;
                    const KeySym keysym = XLookupKeysym(&event.xkey, 0);
                    const char* name = XKeysymToString(keysym);
                    seen.detail = name != nullptr ? name : "";
                    break;
                }
                default:
                    continue;
            }
            received_.push_back(seen);
        }
        if (received_.size() < count) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    return received_;
}

}  // namespace corvane::testing
