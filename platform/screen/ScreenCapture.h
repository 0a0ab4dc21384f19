#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

// What the remote-support screen stream needs of the display: a picture of the main screen and the
// list of screens with their places.
namespace corvane::screen {

// A screen's frame in pixels, with its origin at the lower left of the main screen and y upwards.
struct ScreenFrame {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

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

// A picture read where its maker keeps it: 4 bytes a pixel (blue, green, red, then a byte that may
// hold anything), rows from the top, `stride` bytes apart.
struct BgrxView {
    const std::uint8_t* pixels = nullptr;
    int width = 0;
    int height = 0;
    std::size_t stride = 0;
};

// Copies `count` rows of `picture`, from its row `from`, into `out` from its row `to`, making them
// opaque; `out` has its size already.
void copyOpaqueRows(const BgrxView& picture, int from, int count, BgraImage& out, int to);

// The main screen as one capture saw it.
struct ScreenPicture {
    // Kept by the capture: valid until its next capture or its end.
    BgrxView picture;
    // The rows that may differ from the picture of capture `number - 1`: all of them when that
    // one failed or saw the screen at another size or place.
    RowSpan changed;
    // Counts the captures of either kind, from 1.
    std::uint64_t number = 0;
    // The main screen's frame when the picture was taken; its size in points may differ from the
    // picture's in pixels.
    ScreenFrame screen;
};

// Implementations may block for a round trip to the display; calls are serialised.
class ScreenCapture {
  public:
    virtual ~ScreenCapture() = default;
    // The main screen's picture, read in place, without a copy; nothing without a display or when
    // the display refuses.
    virtual std::optional<ScreenPicture> captureMainScreenInPlace() = 0;
    // Fills `picture` with the main screen's picture, reusing its memory: a stream of frames
    // allocates once. Gives the rows it wrote. When `picture` is what the previous capture filled,
    // unchanged since, an implementation may write only the rows that changed on screen (none when
    // nothing did). Nothing without a display or when the display refuses; `picture` is then
    // unspecified.
    virtual std::optional<RowSpan> captureMainScreen(BgraImage& picture) = 0;
    // The screens, the main one first; none without a display.
    virtual std::vector<ScreenFrame> screens() = 0;
};

}  // namespace corvane::screen
