#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

// Reading enrollment QR codes from image files. Pure functions over their arguments; safe from
// any thread.
namespace corvane {

// An image as the QR detector takes it: one 8-bit luminance byte per pixel, rows top to bottom,
// no padding between rows.
struct LuminanceImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;
};

// What a scan of an image found.
struct QrScan {
    // At least one QR code was found.
    bool found = false;
    // The message text of the first QR code the detector lists; none when that code holds no
    // text. Codes of other kinds are never reported.
    std::optional<std::string> message;
};

class QrCodeReader {
  public:
    // Decodes a PNG or a JPEG, told apart by their signatures, whatever the file's name says.
    // Transparent pixels are laid over white. None for any other content or a damaged image.
    static std::optional<LuminanceImage> decodeImage(std::span<const std::uint8_t> bytes);
    // decodeImage() of the file's content; none when it cannot be read.
    static std::optional<LuminanceImage> loadImage(const std::filesystem::path& file);

    static QrScan scan(const LuminanceImage& image);
};

}  // namespace corvane
