#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "platform/screen/ScreenCapture.h"

// JPEG encoding of screen frames (libjpeg-turbo). Pure; any thread.
namespace corvane::remote_support {

// `image` as baseline JPEG at `quality` (0…100, kept in range); alpha is dropped. None for an empty
// image or when the encoder fails.
std::optional<std::vector<std::uint8_t>> encodeJpeg(const screen::BgraImage& image, int quality);
// The same JPEG appended to `out`, whose memory is kept: a stream of frames written into one
// buffer allocates only while the frames grow. False, with `out` as it was, where encodeJpeg gives
// none.
bool appendJpeg(const screen::BgraImage& image, int quality, std::vector<std::uint8_t>& out);
// The same for a picture that another thread is still drawing from the top: before it reads rows,
// the encoder calls `awaitRows(end)`, which returns once the rows up to `end` are final.
bool appendJpeg(const screen::BgraImage& image, int quality, std::vector<std::uint8_t>& out,
                const std::function<void(int end)>& awaitRows);

// The JPEG quality for a compression factor: round(factor × 100), within 0…100.
int jpegQuality(float factor);

}  // namespace corvane::remote_support
