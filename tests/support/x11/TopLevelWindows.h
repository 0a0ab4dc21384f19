#pragma once

#include <memory>
#include <string>
#include <vector>

// The top-level windows of an X display without a window manager, as a person at it sees and
// types into them. Keeps Xlib's headers (and their macros) out of the tests that use it.
namespace corvane::testing {

class TopLevelWindows {
  public:
    // Connects to `display`; connected() tells whether that worked.
    explicit TopLevelWindows(const std::string& display);
    ~TopLevelWindows();
    TopLevelWindows(const TopLevelWindows&) = delete;
    TopLevelWindows& operator=(const TopLevelWindows&) = delete;

    bool connected() const;
    // Whether a mapped top-level window is titled `title`.
    bool shows(const std::string& title);
    // Gives the window titled `title` the input focus and presses and releases the key of
    // `keysymName` ("space") through the XTEST extension; false when no such window is mapped.
    bool pressKey(const std::string& title, const std::string& keysymName);

    // What the whole screen shows, row by row, 8-bit red, green and blue per pixel; empty when it
    // cannot be read.
    struct Image {
        int width = 0;
        int height = 0;
        std::vector<unsigned char> rgb;
    };
    Image screen();

  private:
    struct Connection;
    std::unique_ptr<Connection> connection_;
};

}  // namespace corvane::testing
