#pragma once

#include <optional>
#include <vector>

// The modes of the main screen's output: the one it shows now, those it offers, and switching
// between them.
namespace corvane::screen {

struct ScreenMode {
    int width = 0;
    int height = 0;

    bool operator==(const ScreenMode&) const = default;
};

// Implementations block for round trips to the display and may be called from any thread.
class ScreenModes {
  public:
    virtual ~ScreenModes() = default;
    // The main output's mode; none when there is no display or no output shows anything.
    virtual std::optional<ScreenMode> current() = 0;
    // The sizes the main output offers, each once, in the order the display lists them.
    virtual std::vector<ScreenMode> offered() = 0;
    // Switches the main output to a mode of `mode`'s size; false when it offers none or the
    // display refused, in which case the output keeps the mode it had.
    virtual bool switchTo(ScreenMode mode) = 0;
};

}  // namespace corvane::screen
