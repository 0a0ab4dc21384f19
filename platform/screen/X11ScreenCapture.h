#pragma once

#include <memory>
#include <string>

#include "platform/screen/ScreenCapture.h"

// The main screen's picture and the screen list over an X display. The screens are XRandR's
// monitors, the primary one (else the one at the root's origin) first, converted to the lower-left
// origin of ScreenFrame; a server without monitors has one screen, its root window. The picture is
// the main screen's part of the root window, read through shared memory (XShm) when the server
// offers it, else with XGetImage.
namespace corvane::screen {

class X11Connection;

class X11ScreenCapture : public ScreenCapture {
  public:
    // `displayName` as DISPLAY spells it; "" for none. The connection opens on first use and is
    // kept; a display that cannot be reached is tried again at the next call.
    explicit X11ScreenCapture(std::string displayName);
    ~X11ScreenCapture() override;

    bool captureMainScreen(BgraImage& picture) override;
    std::vector<ScreenFrame> screens() override;

  private:
    struct SharedImage;

    std::shared_ptr<X11Connection> connection();

    const std::string displayName_;
    std::shared_ptr<X11Connection> connection_;
    std::unique_ptr<SharedImage> shared_;
};

}  // namespace corvane::screen
