#include "platform/screen/ScreenCapture.h"

#include <bit>
#include <cstring>

namespace corvane::screen {

void copyOpaqueRows(const BgrxView& picture, int from, int count, BgraImage& out, int to) {
    // The fourth byte of a pixel is the high byte of its 32 bits.
    static_assert(std::endian::native == std::endian::little);
    const int width = out.width;
    for (int row = 0; row < count; ++row) {
        const std::uint8_t* source =
            picture.pixels + static_cast<std::size_t>(from + row) * picture.stride;
        std::uint8_t* target = out.pixels.data() + static_cast<std::size_t>(to + row) * width * 4;
        // Four pixels a vector: GCC leaves the plain loop scalar at -O2.
        using Pixels = std::uint32_t __attribute__((vector_size(16)));
        int column = 0;
        for (; column + 4 <= width; column += 4) {
            Pixels pixels;
            std::memcpy(&pixels, source + column * 4, sizeof pixels);
            pixels |= 0xff000000u;
            std::memcpy(target + column * 4, &pixels, sizeof pixels);
        }
        for (; column < width; ++column) {
            std::uint32_t pixel;
            std::memcpy(&pixel, source + column * 4, 4);
            pixel |= 0xff000000u;
            std::memcpy(target + column * 4, &pixel, 4);
        }
    }
}

}  // namespace corvane::screen
