#pragma once

#include <optional>

#include "platform/screen/ScreenCapture.h"

// The picture work of a screen frame: its size by scale step and rotation, a high-quality scale
// and the turn. Pure; any thread.
namespace corvane::remote_support {

// A frame's size and JPEG factor for a picture of `width` × `height` at `step` and `rotation`:
// steps 30, 20 and 10 scale by 1, 0.75 and 0.5 and swap width and height when the rotation is
// neither 0 nor 180; any other step keeps the size and the factor (none).
struct FrameGeometry {
    int width = 0;
    int height = 0;
    std::optional<float> jpegFactor;
};
FrameGeometry frameGeometry(double width, double height, int step, int rotation);

// `image` scaled to `width` × `height` with an area filter (each target pixel the weighted mean of
// the source pixels it covers), into `scaled`, whose memory is reused. Empty for a size of 0.
void scaleImage(const screen::BgraImage& image, int width, int height, screen::BgraImage& scaled);

// After source rows `rows` of `image` changed: rewrites the rows of `scaled`, which scaleImage
// made of `image` at its size before, that show them. The result is what scaleImage gives.
void rescaleRows(const screen::BgraImage& image, screen::RowSpan rows, screen::BgraImage& scaled);

// The frame of `width` × `height` that shows `picture` (already scaled to the larger × the smaller
// of `width` and `height`) turned by `rotation`: 90 clockwise, 270 counter-clockwise, 180 upside
// down; any other value turns nothing and shows the picture from the frame's lower left corner.
// Pixels the picture does not cover are transparent black. That is `picture` itself where nothing
// turns and the sizes agree; else `turned`, drawn anew in its own memory.
const screen::BgraImage& turnFrame(const screen::BgraImage& picture, int width, int height,
                                   int rotation, screen::BgraImage& turned);

}  // namespace corvane::remote_support
