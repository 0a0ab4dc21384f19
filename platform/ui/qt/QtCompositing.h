#pragma once

// Whether a compositing manager paints the display's translucent windows: always on Wayland; on
// X11 when a client owns the screen's "_NET_WM_CM_S<n>" selection, as compositing managers do;
// never on other platforms (offscreen among them). Without one, a window's transparent pixels
// come out black, so a window drawn with a translucent margin must do without it.
//
// Thread-safety: main thread only, after the QGuiApplication is made.
namespace corvane::ui::qt {

bool compositingManagerRunning();

}  // namespace corvane::ui::qt
