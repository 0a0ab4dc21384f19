#include "Corvane_Agent/remote_support/JpegEncoder.h"

// jpeglib.h needs the size types declared before it.
#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>
// After jpeglib.h, which it needs.
#include <jerror.h>

#include <algorithm>
#include <cmath>
#include <new>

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

// Where the compressed bytes go: libjpeg's memory buffer, or the end of a vector.
struct Destination {
    unsigned char** buffer = nullptr;
    unsigned long* size = nullptr;
    std::vector<std::uint8_t>* vector = nullptr;
};

// Rows handed to the encoder at once: a row of 4:2:0 blocks, which it takes whole.
constexpr JDIMENSION kRowsAtOnce = 16;

// The vector's room past its contents is the output buffer; a full buffer doubles.
struct VectorDestination {
    jpeg_destination_mgr manager;
    std::vector<std::uint8_t>* out;
};

constexpr std::size_t kFirstRoomBytes = 64 * 1024;

void exposeRoom(j_compress_ptr info, std::size_t used) {
    auto* destination = reinterpret_cast<VectorDestination*>(info->dest);
    destination->manager.next_output_byte = destination->out->data() + used;
    destination->manager.free_in_buffer = destination->out->size() - used;
}

// Called only where no C++ object with a destructor is alive: a failure jumps back.
void growRoom(j_compress_ptr info, std::size_t used, std::size_t wanted) {
    auto* destination = reinterpret_cast<VectorDestination*>(info->dest);
    bool grown = true;
    try {
        destination->out->resize(wanted);
    } catch (const std::bad_alloc&) {
        grown = false;
    }
    if (!grown) {
        info->err->msg_code = JERR_OUT_OF_MEMORY;
        info->err->error_exit(reinterpret_cast<j_common_ptr>(info));
    }
    exposeRoom(info, used);
}

void startVector(j_compress_ptr info) {
    auto* out = reinterpret_cast<VectorDestination*>(info->dest)->out;
    const std::size_t used = out->size();
    growRoom(info, used, std::max(out->capacity(), used + kFirstRoomBytes));
}

boolean growVector(j_compress_ptr info) {
    auto* out = reinterpret_cast<VectorDestination*>(info->dest)->out;
    const std::size_t used = out->size();
    growRoom(info, used, used * 2);
    return TRUE;
}

void endVector(j_compress_ptr info) {
    auto* destination = reinterpret_cast<VectorDestination*>(info->dest);
    destination->out->resize(destination->out->size() - destination->manager.free_in_buffer);
}

// The compression itself: no C++ object with a destructor lives across the jump.
bool compressInto(const screen::BgraImage& image, int quality, const Destination& destination,
                  const std::function<void(int)>* awaitRows) {
    jpeg_compress_struct info{};
    JpegFailure failure{};
    VectorDestination vector{};
    info.err = jpeg_std_error(&failure.manager);
    failure.manager.error_exit = jumpBackOnJpegError;
    failure.manager.output_message = silentJpegMessage;
    if (setjmp(failure.back) != 0) {
        jpeg_destroy_compress(&info);
        return false;
    }
    jpeg_create_compress(&info);
    if (destination.vector != nullptr) {
        vector.manager.init_destination = startVector;
        vector.manager.empty_output_buffer = growVector;
        vector.manager.term_destination = endVector;
        vector.out = destination.vector;
        info.dest = &vector.manager;
    } else {
        jpeg_mem_dest(&info, destination.buffer, destination.size);
    }
    info.image_width = static_cast<JDIMENSION>(image.width);
    info.image_height = static_cast<JDIMENSION>(image.height);
    info.input_components = 4;
    info.in_color_space = JCS_EXT_BGRX;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    const auto stride = static_cast<std::size_t>(image.width) * 4;
    JSAMPROW rows[kRowsAtOnce];
    while (info.next_scanline < info.image_height) {
        const JDIMENSION first = info.next_scanline;
        const JDIMENSION end = std::min(first + kRowsAtOnce, info.image_height);
        if (awaitRows != nullptr) {
            (*awaitRows)(static_cast<int>(end));
        }
        for (JDIMENSION row = first; row < end; ++row) {
            rows[row - first] = const_cast<JSAMPROW>(image.pixels.data() + row * stride);
        }
        jpeg_write_scanlines(&info, rows, end - first);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return true;
}

bool encodable(const screen::BgraImage& image) {
    return image.width > 0 && image.height > 0 &&
           image.pixels.size() == static_cast<std::size_t>(image.width) * image.height * 4;
}

}  // namespace

int jpegQuality(float factor) {
    if (std::isnan(factor)) {
        return 0;
    }
    return static_cast<int>(std::clamp(std::lround(factor * 100.0f), 0L, 100L));
}

std::optional<std::vector<std::uint8_t>> encodeJpeg(const screen::BgraImage& image, int quality) {
    if (!encodable(image)) {
        return std::nullopt;
    }
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    const bool done =
        compressInto(image, std::clamp(quality, 0, 100), {&buffer, &size, nullptr}, nullptr);
    std::optional<std::vector<std::uint8_t>> encoded;
    if (done && buffer != nullptr) {
        encoded.emplace(buffer, buffer + size);
    }
    std::free(buffer);
    return encoded;
}

bool appendJpeg(const screen::BgraImage& image, int quality, std::vector<std::uint8_t>& out) {
    return appendJpeg(image, quality, out, nullptr);
}

bool appendJpeg(const screen::BgraImage& image, int quality, std::vector<std::uint8_t>& out,
                const std::function<void(int end)>& awaitRows) {
    const std::size_t before = out.size();
    if (encodable(image) &&
        compressInto(image, std::clamp(quality, 0, 100), {nullptr, nullptr, &out},
                     awaitRows ? &awaitRows : nullptr)) {
        return true;
    }
    out.resize(before);
    return false;
}

}  // namespace corvane::remote_support
