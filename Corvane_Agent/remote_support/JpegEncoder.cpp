#include "Corvane_Agent/remote_support/JpegEncoder.h"

// jpeglib.h needs the size types declared before it.
#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

#include <algorithm>
#include <cmath>

namespace corvane::remote_support {

namespace {

// libjpeg reports a failure by calling error_exit, which must not return: it jumps back here.
struct JpegFailure {
    jpeg_error_mgr manager;
    std::jmp_buf back;
};

[[noreturn]] void jumpBackOnJpegError(j_common_ptr info) {
    std::longjmp(reinterpret_cast<JpegFailure*>(info->err)->back, 1);
}

void silentJpegMessage(j_common_ptr) {}

// The compression itself: no C++ object with a destructor lives across the jump.
bool compressInto(const screen::BgraImage& image, int quality, unsigned char** buffer,
                  unsigned long* size) {
    jpeg_compress_struct info{};
    JpegFailure failure{};
    info.err = jpeg_std_error(&failure.manager);
    failure.manager.error_exit = jumpBackOnJpegError;
    failure.manager.output_message = silentJpegMessage;
    if (setjmp(failure.back) != 0) {
        jpeg_destroy_compress(&info);
        return false;
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, buffer, size);
    info.image_width = static_cast<JDIMENSION>(image.width);
    info.image_height = static_cast<JDIMENSION>(image.height);
    info.input_components = 4;
    info.in_color_space = JCS_EXT_BGRX;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    const auto stride = static_cast<std::size_t>(image.width) * 4;
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(image.pixels.data() + info.next_scanline * stride);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return true;
}

}  // namespace

int jpegQuality(float factor) {
    if (std::isnan(factor)) {
        return 0;
    }
    return static_cast<int>(std::clamp(std::lround(factor * 100.0f), 0L, 100L));
}

std::optional<std::vector<std::uint8_t>> encodeJpeg(const screen::BgraImage& image, int quality) {
    if (image.width <= 0 || image.height <= 0 ||
        image.pixels.size() != static_cast<std::size_t>(image.width) * image.height * 4) {
        return std::nullopt;
    }
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    const bool done = compressInto(image, std::clamp(quality, 0, 100), &buffer, &size);
    std::optional<std::vector<std::uint8_t>> encoded;
    if (done && buffer != nullptr) {
        encoded.emplace(buffer, buffer + size);
    }
    std::free(buffer);
    return encoded;
}

}  // namespace corvane::remote_support
