#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

// A window manager's part on an X display, for tests: windows with or without a name, on screen
// or not, and the root window's list of managed windows. Keeps Xlib's headers (and their macros)
// out of the tests that use it.
namespace corvane::testing {

class ManagedWindows {
  public:
    // A window of the list: its "_NET_WM_NAME" (none: no name) and whether it is mapped.
    struct Window {
        std::optional<std::string> name;
        bool mapped = true;
    };

    // Connects to `display`; connected() tells whether that worked.
    explicit ManagedWindows(const std::string& display);
    ~ManagedWindows();
    ManagedWindows(const ManagedWindows&) = delete;
    ManagedWindows& operator=(const ManagedWindows&) = delete;

    bool connected() const;
    // Creates `windows` and makes the root window's "_NET_CLIENT_LIST" name them in that order,
    // followed by `missing` identifiers of windows that do not exist. Done once the server has it.
    void manage(const std::vector<Window>& windows, int missing = 0);

  private:
    struct Connection;
    std::unique_ptr<Connection> connection_;
};

}  // namespace corvane::testing
