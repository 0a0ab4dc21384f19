#pragma once

#include <memory>
#include <string>

#include "platform/screen/ScreenCapture.h"

// The main screen's picture and the screen list over an X display. The screens are XRandR's
// monitors, the primary one (else the one at the root's origin) first, converted to the lower-left
// origin of ScreenFrame; a server without monitors has one screen, its root window. The picture is
// the main screen's part of the root window, read through shared memory (XShm) when the server
// offers it, else with XGetImage. Where the server has XDamage and XFixes, a picture that the
// previous capture filled gets only the band of rows that was drawn on since (none when nothing
// was); else every row, every time.
namespace corvane::screen {

class X11Connection;

class X11ScreenCapture : public ScreenCapture {
  public:
    // `displayName` as DISPLAY spells it; "" for none. The connection opens on first use and is
    // kept; a display that cannot be reached is tried again at the next call.
    explicit X11ScreenCapture(std::string displayName);
    ~X11ScreenCapture() override;

    std::optional<RowSpan> captureMainScreen(BgraImage& picture) override;
    std::vector<ScreenFrame> screens() override;

  private:
    struct SharedImage;
    struct DamageWatch;
    // The picture the last capture filled, and where the main screen was then.
    struct LastPicture {
        const std::uint8_t* pixels = nullptr;
        int x = 0;
        int y = 0;
    };

    std::shared_ptr<X11Connection> connection();
    static std::unique_ptr<SharedImage> makeSharedImage(X11Connection& link, int width, int height);
    RowSpan changedRows(X11Connection& link, int top, int height);

    const std::string displayName_;
    std::shared_ptr<X11Connection> connection_;
    std::unique_ptr<SharedImage> shared_;
    std::unique_ptr<DamageWatch> damage_;
    bool damageUnavailable_ = false;
    LastPicture last_;
};

}  // namespace corvane::screen
