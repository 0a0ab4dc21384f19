#include "platform/ui/qt/QtCompositing.h"

#include <QtGui/qguiapplication_platform.h>
#include <QGuiApplication>
#include <string>

// Qt's headers before X11's, whose macros clash with Qt's names.
#include <X11/Xlib.h>

namespace corvane::ui::qt {

bool compositingManagerRunning() {
    const QString platform = QGuiApplication::platformName();
    if (platform.startsWith(QLatin1String("wayland"))) {
        return true;
    }
    if (platform != QLatin1String("xcb")) {
        return false;
    }
    const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    Display* display = x11 != nullptr ? x11->display() : nullptr;
    if (display == nullptr) {
        return false;
    }
    const std::string selection = "_NET_WM_CM_S" + std::to_string(DefaultScreen(display));
    const Atom owner = XInternAtom(display, selection.c_str(), False);
    return XGetSelectionOwner(display, owner) != None;
}

}  // namespace corvane::ui::qt
