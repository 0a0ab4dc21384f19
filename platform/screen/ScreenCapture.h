#pragma once

#include <cstdint>
#include <optional>
#include <vector>

// What the remote-support screen stream needs of the display: a picture of the main screen and the
// list of screens with their places.
namespace corvane::screen {

// A picture as 4 bytes a pixel (blue, green, red, alpha), rows from the top, no padding.
struct BgraImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;
};

// Rows of a picture, from `first` up to but not including `end`.
struct RowSpan {
    int first = 0;
    int end = 0;
    bool empty() const { return end <= first; }
};

// A screen's frame in pixels, with its origin at the lower left of the main screen and y upwards.
struct ScreenFrame {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

// Implementations may block for a round trip to the display; calls are serialised.
class ScreenCapture {
  public:
    virtual ~ScreenCapture() = default;
    // Fills `picture` with the main screen's picture, reusing its memory: a stream of frames
    // allocates once. Gives the rows it wrote. When `picture` is what the previous call filled,
    // unchanged since, an implementation may write only the rows that changed on screen (none when
    // nothing did). Nothing without a display or when the display refuses; `picture` is then
    // unspecified.
    virtual std::optional<RowSpan> captureMainScreen(BgraImage& picture) = 0;
    // The screens, the main one first; none without a display.
    virtual std::vector<ScreenFrame> screens() = 0;
};

}  // namespace corvane::screen
