#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/screen/ScreenCapture.h"

// JPEG encoding of screen frames (libjpeg-turbo). Pure; any thread.
namespace corvane::remote_support {

// `image` as baseline JPEG at `quality` (0…100, kept in range); alpha is dropped. None for an empty
// image or when the encoder fails.
std::optional<std::vector<std::uint8_t>> encodeJpeg(const screen::BgraImage& image, int quality);

// The JPEG quality for a compression factor: round(factor × 100), within 0…100.
int jpegQuality(float factor);

}  // namespace corvane::remote_support
