#pragma once

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <png.h>

#include "Corvane_Agent/remote_support/RemoteCommandHandlers.h"

// Reading the screen frames a session sent: the replies of one session, a JPEG decoder that also
// tells the quality the frame was made with, and PNG copies for review.
namespace corvane::remote_support::frame_testing {

// The replies of one session, with a state of its own.
class FrameReplies : public RemoteReplies {
  public:
    explicit FrameReplies(bool nextGen = false) : nextGen_(nextGen) {}
    bool isNextGen() const override { return nextGen_; }
    void sendBinary(const std::vector<std::uint8_t>& bytes) override { binaries.push_back(bytes); }
    void sendMessage(FlutterMsgType, FlutterSubMsgType, const std::string&, const std::string&,
                     const std::vector<std::uint8_t>&) override {}
    SessionMediaState* mediaState() override { return &state; }

    std::vector<std::vector<std::uint8_t>> binaries;
    SessionMediaState state;

  private:
    bool nextGen_;
};

struct DecodedFrame {
    bool valid = false;
    int width = 0;
    int height = 0;
    // The first luminance quantizer: 3 for quality 90, 6 for 80 and 1 for 100 (libjpeg's tables).
    int firstQuantizer = 0;
    std::vector<std::uint8_t> rgb;

    std::uint32_t rgbAt(int x, int y) const {
        const std::size_t at = (static_cast<std::size_t>(y) * width + x) * 3;
        return (std::uint32_t{rgb[at]} << 16) | (std::uint32_t{rgb[at + 1]} << 8) | rgb[at + 2];
    }
};

struct DecodeFailure {
    jpeg_error_mgr manager;
    std::jmp_buf back;
};

inline void jumpOnDecodeError(j_common_ptr info) {
    std::longjmp(reinterpret_cast<DecodeFailure*>(info->err)->back, 1);
}

inline bool decodeInto(const std::uint8_t* data, std::size_t size, DecodedFrame* frame) {
    jpeg_decompress_struct info{};
    DecodeFailure failure{};
    info.err = jpeg_std_error(&failure.manager);
    failure.manager.error_exit = jumpOnDecodeError;
    if (setjmp(failure.back) != 0) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
    jpeg_read_header(&info, TRUE);
    frame->firstQuantizer = info.quant_tbl_ptrs[0] ? info.quant_tbl_ptrs[0]->quantval[0] : 0;
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    frame->width = static_cast<int>(info.output_width);
    frame->height = static_cast<int>(info.output_height);
    frame->rgb.resize(static_cast<std::size_t>(frame->width) * frame->height * 3);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row =
            frame->rgb.data() + static_cast<std::size_t>(info.output_scanline) * frame->width * 3;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

inline DecodedFrame decodeJpeg(const std::uint8_t* data, std::size_t size) {
    DecodedFrame frame;
    frame.valid = decodeInto(data, size, &frame);
    return frame;
}

// Saves a decoded frame as "<CORVANE_SCREENSHOT_DIR>/<name>.png".
inline void saveFramePng(const DecodedFrame& frame, const std::string& name) {
    const std::filesystem::path folder = CORVANE_SCREENSHOT_DIR;
    std::filesystem::create_directories(folder);
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(frame.width);
    image.height = static_cast<png_uint_32>(frame.height);
    image.format = PNG_FORMAT_RGB;
    png_image_write_to_file(&image, (folder / (name + ".png")).c_str(), 0, frame.rgb.data(), 0,
                            nullptr);
}

// Whether two colours are alike within JPEG's error.
inline bool coloursAlike(std::uint32_t a, std::uint32_t b) {
    for (int shift = 0; shift < 24; shift += 8) {
        const int difference =
            static_cast<int>((a >> shift) & 0xff) - static_cast<int>((b >> shift) & 0xff);
        if (difference > 48 || difference < -48) {
            return false;
        }
    }
    return true;
}

}  // namespace corvane::remote_support::frame_testing
