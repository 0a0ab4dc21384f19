#pragma once

#include <cstdio>

#ifndef ZX_USE_UTF8
#define ZX_USE_UTF8 1
#endif
#include <BitMatrix.h>
#include <MultiFormatWriter.h>
#include <jpeglib.h>
#include <png.h>

#include <unistd.h>
#include <array>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "Corvane_Agent/enrollment/QrCodeReader.h"
#include "tests/support/LogCipherTools.h"

// Images and payloads for the QR tests, made the way a printer of enrollment codes would: codes
// drawn by zxing-cpp's writer, files written by libpng and libjpeg, payloads enciphered by the
// openssl tool.
namespace corvane::testing {

// The payload key of these tests. Key and IV were computed outside the agent with Python:
//   d = hashlib.md5(kQrPassphrase + kQrSalt).digest(); then 19 times d = hashlib.md5(d).digest()
//   key = d[:8], iv = d[8:]
inline constexpr const char* kQrPassphrase = "qr-test-passphrase-24chr";
inline constexpr std::array<unsigned char, 8> kQrSalt = {0xa1, 0xb2, 0xc3, 0xd4,
                                                         0xe5, 0xf6, 0x07, 0x18};
inline constexpr const char* kQrKeyHex = "a093a354b9e4a990";
inline constexpr const char* kQrIvHex = "d47a07277f8e1f20";

// Standard Base64 of the payload enciphered with DES-CBC under the key above by the openssl tool.
inline std::string encipherQrPayload(const std::string& plaintext) {
    const std::filesystem::path input =
        std::filesystem::temp_directory_path() / ("qr-payload-" + std::to_string(::getpid()));
    std::ofstream(input, std::ios::binary) << plaintext;
    const auto out =
        run("openssl enc -des-cbc -provider legacy -provider default -a -A -K " +
            std::string(kQrKeyHex) + " -iv " + kQrIvHex + " -in '" + input.string() + "'");
    std::filesystem::remove(input);
    if (!out) {
        throw std::runtime_error("openssl enc failed");
    }
    std::string text = *out;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    return text;
}

inline LuminanceImage whiteCanvas(int width, int height) {
    return {width, height,
            std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height, 255)};
}

// Draws a code of `format` holding `text`, `size` pixels wide (and high, for matrix codes), with
// its top-left corner at (x, y).
inline void drawCode(LuminanceImage& canvas, ZXing::BarcodeFormat format, const std::string& text,
                     int x, int y, int width, int height) {
    const ZXing::BitMatrix code =
        ZXing::MultiFormatWriter(format).setMargin(10).encode(text, width, height);
    for (int row = 0; row < code.height(); ++row) {
        for (int column = 0; column < code.width(); ++column) {
            if (code.get(column, row)) {
                canvas.pixels[static_cast<std::size_t>(y + row) * canvas.width + x + column] = 0;
            }
        }
    }
}

inline LuminanceImage qrImage(const std::string& text) {
    LuminanceImage canvas = whiteCanvas(400, 400);
    drawCode(canvas, ZXing::BarcodeFormat::QRCode, text, 0, 0, 400, 400);
    return canvas;
}

inline void writePng(const std::filesystem::path& file, const LuminanceImage& image) {
    png_image info{};
    info.version = PNG_IMAGE_VERSION;
    info.width = static_cast<png_uint_32>(image.width);
    info.height = static_cast<png_uint_32>(image.height);
    info.format = PNG_FORMAT_GRAY;
    if (png_image_write_to_file(&info, file.c_str(), 0, image.pixels.data(), 0, nullptr) == 0) {
        throw std::runtime_error("png write failed");
    }
}

inline void writeJpeg(const std::filesystem::path& file, const LuminanceImage& image) {
    FILE* out = std::fopen(file.c_str(), "wb");
    if (out == nullptr) {
        throw std::runtime_error("jpeg open failed");
    }
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, out);
    info.image_width = static_cast<JDIMENSION>(image.width);
    info.image_height = static_cast<JDIMENSION>(image.height);
    info.input_components = 1;
    info.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 85, TRUE);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        auto* row = const_cast<JSAMPLE*>(
            image.pixels.data() + static_cast<std::size_t>(info.next_scanline) * image.width);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::fclose(out);
}

}  // namespace corvane::testing
