#pragma once

#include <QIcon>
#include <QImage>
#include <string_view>

#include "Corvane_Agent/shell/StatusMenuController.h"

// The agent's own images for the status-bar icon and its menu, drawn rather than loaded so that
// the agent carries no image files. Main thread only (they are pixmaps); a QGuiApplication must
// exist, except where said otherwise.
namespace corvane::shell::qt {

// The agent's own icon, drawn at whatever size and pixel density it is shown: the application's
// icon, which the floating alert shows when the bundle has no icon file.
QIcon applicationIcon();
// The same icon as an image of `size` × `size` pixels, for the bundle's icon file. Needs no
// QGuiApplication.
QImage applicationIconImage(int size);

// The status item's image of a name the status menu uses ("vorn" and the remote-support
// indicator); an empty icon for any other name.
QIcon statusItemIcon(std::string_view imageName);

// The Status tab's images: "check-icon.png", "cross-icon.png", "eye" and "eye.slash"; an empty
// icon for any other name.
QIcon statusTabIcon(std::string_view imageName);

// The first menu item's image for each of its states: a green, an amber and a grey dot.
QIcon menuStateIcon(MenuItemState state);

}  // namespace corvane::shell::qt
