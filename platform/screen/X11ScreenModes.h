#pragma once

#include <chrono>
#include <string>

#include "platform/screen/ScreenLimits.h"
#include "platform/screen/ScreenModes.h"

// The main output's modes through XRandR: the primary output, else the first connected output
// that shows something. A switch that changes the output's size resizes the root window to hold
// every output, as the display's own settings tools do.
namespace corvane::screen {

class X11ScreenModes : public ScreenModes {
  public:
    // `displayName` as DISPLAY spells it; "" for none. Each call opens a connection of its own.
    // What is read of the display is waited for no longer than `bound`: a server its user stopped
    // or grabbed answers as no display, as X11ScreenAccess's calls do. A switch is asked only
    // right after its reads answered, and is waited for to its end: its answer must tell whether
    // the screen changed.
    explicit X11ScreenModes(std::string displayName,
                            std::chrono::milliseconds bound = kScreenCallBound)
        : displayName_(std::move(displayName)), bound_(bound) {}

    std::optional<ScreenMode> current() override;
    std::vector<ScreenMode> offered() override;
    bool switchTo(ScreenMode mode) override;

  private:
    const std::string displayName_;
    const std::chrono::milliseconds bound_;
};

}  // namespace corvane::screen
