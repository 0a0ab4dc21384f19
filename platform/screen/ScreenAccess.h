#pragma once

#include <optional>
#include <string>
#include <vector>

// What remote support needs of the screen: to see which windows are on it and to send it input.
namespace corvane::screen {

// The names of the windows on screen: none for a window without a name.
using WindowNames = std::vector<std::optional<std::string>>;

// Implementations may block for a round trip to the display and are called from any thread.
// Nothing here asks the user: the desktop has no prompt for these rights.
class ScreenAccess {
  public:
    virtual ~ScreenAccess() = default;
    // The on-screen windows' names; none when the window list cannot be had.
    virtual std::optional<WindowNames> windowNames() = 0;
    // Whether this process may send keyboard and pointer input to the screen.
    virtual bool isTrustedForAccessibility() = 0;
};

}  // namespace corvane::screen
