#include "Corvane_Agent/enrollment/QrCodeReader.h"

// jpeglib.h uses FILE without declaring it.
#include <cstdio>

// zxing-cpp's results then give their text as UTF-8.
#define ZX_USE_UTF8 1
#include <ReadBarcode.h>
#include <jpeglib.h>
#include <png.h>

#include <csetjmp>
#include <fstream>
#include <iterator>

namespace corvane {

namespace {

bool hasPngSignature(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= 8 && png_sig_cmp(bytes.data(), 0, 8) == 0;
}

bool hasJpegSignature(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF;
}

std::optional<LuminanceImage> decodePng(std::span<const std::uint8_t> bytes) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()) == 0) {
        return std::nullopt;
    }
    image.format = PNG_FORMAT_GRAY;
    LuminanceImage out;
    out.width = static_cast<int>(image.width);
    out.height = static_cast<int>(image.height);
    out.pixels.resize(PNG_IMAGE_SIZE(image));
    // A code printed on a transparent background must not vanish into black.
    const png_color white{255, 255, 255};
    if (png_image_finish_read(&image, &white, out.pixels.data(), 0, nullptr) == 0) {
        png_image_free(&image);
        return std::nullopt;
    }
    return out;
}

// libjpeg reports fatal errors through error_exit, which must not return; it jumps back to the
// decoder instead, leaving no C++ object half-built between the jump and its target.
struct JpegErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
};

void onJpegError(j_common_ptr info) {
    std::longjmp(reinterpret_cast<JpegErrorManager*>(info->err)->jump, 1);
}

void ignoreJpegMessage(j_common_ptr) {}

bool decodeJpegInto(std::span<const std::uint8_t> bytes, LuminanceImage& out) {
    jpeg_decompress_struct info{};
    JpegErrorManager errors{};
    info.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = onJpegError;
    errors.base.output_message = ignoreJpegMessage;
    if (setjmp(errors.jump) != 0) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    info.out_color_space = JCS_GRAYSCALE;
    jpeg_start_decompress(&info);
    out.width = static_cast<int>(info.output_width);
    out.height = static_cast<int>(info.output_height);
    out.pixels.resize(static_cast<std::size_t>(info.output_width) * info.output_height);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row =
            out.pixels.data() + static_cast<std::size_t>(info.output_scanline) * info.output_width;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

std::optional<LuminanceImage> decodeJpeg(std::span<const std::uint8_t> bytes) {
    LuminanceImage out;
    if (!decodeJpegInto(bytes, out)) {
        return std::nullopt;
    }
    return out;
}

}  // namespace

std::optional<LuminanceImage> QrCodeReader::decodeImage(std::span<const std::uint8_t> bytes) {
    if (hasPngSignature(bytes)) {
        return decodePng(bytes);
    }
    if (hasJpegSignature(bytes)) {
        return decodeJpeg(bytes);
    }
    return std::nullopt;
}

std::optional<LuminanceImage> QrCodeReader::loadImage(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                          std::istreambuf_iterator<char>());
    if (in.bad()) {
        return std::nullopt;
    }
    return decodeImage(bytes);
}

QrScan QrCodeReader::scan(const LuminanceImage& image) {
    QrScan out;
    if (image.width <= 0 || image.height <= 0 ||
        image.pixels.size() < static_cast<std::size_t>(image.width) * image.height) {
        return out;
    }
    const ZXing::ImageView view(image.pixels.data(), image.width, image.height,
                                ZXing::ImageFormat::Lum);
    const ZXing::DecodeHints hints =
        ZXing::DecodeHints().setFormats(ZXing::BarcodeFormat::QRCode).setTryHarder(true);
    for (const ZXing::Result& result : ZXing::ReadBarcodes(view, hints)) {
        if (!result.isValid() || result.format() != ZXing::BarcodeFormat::QRCode) {
            continue;
        }
        out.found = true;
        std::string text = result.text();
        if (!text.empty()) {
            out.message = std::move(text);
        }
        break;
    }
    return out;
}

}  // namespace corvane
