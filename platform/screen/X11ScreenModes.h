#pragma once

#include <string>

#include "platform/screen/ScreenModes.h"

// The main output's modes through XRandR: the primary output, else the first connected output
// that shows something. A switch that changes the output's size resizes the root window to hold
// every output, as the display's own settings tools do.
namespace corvane::screen {

class X11ScreenModes : public ScreenModes {
  public:
    // `displayName` as DISPLAY spells it; "" for none. Each call opens a connection of its own.
    explicit X11ScreenModes(std::string displayName) : displayName_(std::move(displayName)) {}

    std::optional<ScreenMode> current() override;
    std::vector<ScreenMode> offered() override;
    bool switchTo(ScreenMode mode) override;

  private:
    const std::string displayName_;
};

}  // namespace corvane::screen
