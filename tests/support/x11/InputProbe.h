#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// An X display seen from a test: the root window painted in four colours, the pointer's place and
// a full-screen window that takes the input focus and records the pointer and key events it gets.
// Keeps Xlib's headers (and their macros) out of the tests that use it.
namespace corvane::testing {

class InputProbe {
  public:
    struct Event {
        enum class Kind { buttonPress, buttonRelease, keyPress, keyRelease };
        Kind kind = Kind::buttonPress;
        // The button number, or the key's unshifted keysym name ("a", "Shift_L", "Delete").
        std::string detail;
        int x = 0;
        int y = 0;
    };

    explicit InputProbe(const std::string& display);
    ~InputProbe();
    InputProbe(const InputProbe&) = delete;
    InputProbe& operator=(const InputProbe&) = delete;

    bool connected() const;
    // Paints the root window's quadrants (0xRRGGBB): upper left, upper right, lower left, lower
    // right. Done once the server has it.
    void paintRoot(std::uint32_t upperLeft, std::uint32_t upperRight, std::uint32_t lowerLeft,
                   std::uint32_t lowerRight);
    // Fills rectangles of the root window, each with one colour (0xRRGGBB), in order; done once
    // the server has them.
    struct Fill {
        std::uint32_t colour = 0;
        int x = 0, y = 0, width = 0, height = 0;
    };
    void fillRoot(const std::vector<Fill>& fills);
    void fillRoot(std::uint32_t colour, int x, int y, int width, int height);
    // The pointer's place on the root window.
    std::pair<int, int> pointer();
    // Maps a window over the whole screen and gives it the input focus; done once it is viewable.
    void openWindow();
    // The events the window got, waiting up to `wait` until there are at least `count`.
    std::vector<Event> events(std::size_t count,
                              std::chrono::milliseconds wait = std::chrono::seconds(30));

  private:
    struct Connection;
    std::unique_ptr<Connection> connection_;
    std::vector<Event> received_;
};

}  // namespace corvane::testing
