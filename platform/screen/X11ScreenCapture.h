#pragma once

#include <memory>
#include <string>

#include "platform/screen/ScreenCapture.h"

// The main screen's picture and the screen list over an X display. The screens are XRandR's
// monitors, the primary one (else the one at the root's origin) first, converted to the lower-left
// origin of ScreenFrame; a server without monitors has one screen, its root window. The picture is
// the main screen's part of the root window, read through shared memory (XShm) when the server
// offers it, else with XGetImage, and kept from capture to capture: in the shared memory itself
// where its pixels are laid out as BgrxView's, else converted. Where the server has XDamage and
// XFixes, a capture reads only the band of rows that was drawn on since the last (none when
// nothing was); else every row, every time.
namespace corvane::screen {

class X11Connection;

class X11ScreenCapture : public ScreenCapture {
  public:
    // `displayName` as DISPLAY spells it; "" for none. The connection opens on first use and is
    // kept; a display that cannot be reached is tried again at the next call.
    explicit X11ScreenCapture(std::string displayName);
    ~X11ScreenCapture() override;

    std::optional<ScreenPicture> captureMainScreenInPlace() override;
    std::optional<RowSpan> captureMainScreen(BgraImage& picture) override;
    std::vector<ScreenFrame> screens() override;

  private:
    struct SharedImage;
    struct DamageWatch;
    // A part of the root window.
    struct Area {
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
        bool operator==(const Area&) const = default;
    };
    // Where the kept picture is, and which part of the root window it shows.
    enum class Keeper { none, shared, sharedConverted, converted };
    struct KeptPicture {
        Keeper keeper = Keeper::none;
        Area area;
        bool operator==(const KeptPicture&) const = default;
    };
    // The picture that captureMainScreen filled last, and at which capture.
    struct FilledPicture {
        const std::uint8_t* pixels = nullptr;
        std::uint64_t number = 0;
    };

    std::shared_ptr<X11Connection> connection();
    static std::unique_ptr<SharedImage> makeSharedImage(X11Connection& link, int width, int height);
    RowSpan changedRows(X11Connection& link, int top, int height);
    std::optional<RowSpan> readMainScreen(X11Connection& link, const Area& main,
                                          const KeptPicture& before, RowSpan changed);
    bool readShared(X11Connection& link, const Area& main, RowSpan rows);
    bool readConverted(X11Connection& link, const Area& main, RowSpan rows);

    const std::string displayName_;
    std::shared_ptr<X11Connection> connection_;
    std::unique_ptr<SharedImage> shared_;
    // The picture in the agent's own memory, for a server without shared memory or with another
    // pixel layout.
    BgraImage converted_;
    std::unique_ptr<DamageWatch> damage_;
    bool damageUnavailable_ = false;
    std::uint64_t captures_ = 0;
    KeptPicture kept_;
    FilledPicture filled_;
};

}  // namespace corvane::screen
