#pragma once

#include <memory>
#include <string>

#include "platform/input/InputEvents.h"

// Input over an X display's XTEST extension: buttons 1 and 3, buttons 4 and 5 for the wheel,
// keys through keysymForVirtualKey and the server's keyboard map. Without a display, or without
// the extension, nothing is posted.
namespace corvane::screen {
class X11Connection;
}

namespace corvane::input {

class X11InputEvents : public InputEvents {
  public:
    // `displayName` as DISPLAY spells it; "" for none. The connection opens on first use.
    explicit X11InputEvents(std::string displayName);

    void moveTo(int x, int y) override;
    void button(MouseButton button, bool down) override;
    void wheel(bool up) override;
    bool key(int virtualKeyCode, bool down) override;

  private:
    std::shared_ptr<screen::X11Connection> connection();

    const std::string displayName_;
    std::shared_ptr<screen::X11Connection> connection_;
    bool hasXTest_ = false;
};

}  // namespace corvane::input
