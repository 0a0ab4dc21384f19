#include "platform/ui/qt/QtMainScreen.h"

#include <QGuiApplication>
#include <QScreen>

namespace corvane::ui::qt {

std::optional<ScreenRect> QtMainScreen::visibleFrame() const {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) {
        return std::nullopt;
    }
    const QRect area = screen->availableGeometry();
    return ScreenRect{static_cast<double>(area.x()), static_cast<double>(area.y()),
                      static_cast<double>(area.width()), static_cast<double>(area.height())};
}

}  // namespace corvane::ui::qt
