#pragma once

// Whether a desktop session is there to show the agent's windows in.
namespace corvane::ui::qt {

// True when Qt's platform is named outright ("QT_QPA_PLATFORM", the offscreen one in tests) or an
// X display (a Wayland session's XWayland included) accepts a connection. A display named but
// unreachable leaves the agent headless instead of ending it when Qt cannot connect.
bool desktopSessionAvailable();

}  // namespace corvane::ui::qt
