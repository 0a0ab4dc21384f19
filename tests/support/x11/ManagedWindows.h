#pragma once

#include <cstddef>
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
    // Gives the window at `index` of the last manage() the process ID `pid` ("_NET_WM_PID").
    void setProcess(std::size_t index, unsigned long pid);
    // Makes the root window's "_NET_ACTIVE_WINDOW" name the window at `index` of the last
    // manage() (past its end: one that does not exist). Done once the server has it.
    void activate(std::size_t index);

  private:
    struct Connection;
    std::vector<unsigned long> listed_;
    std::unique_ptr<Connection> connection_;
};

}  // namespace corvane::testing
