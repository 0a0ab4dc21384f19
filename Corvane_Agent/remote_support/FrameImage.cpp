#include "Corvane_Agent/remote_support/FrameImage.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace corvane::remote_support {

namespace {

// Weights are in 1/16384: a first pass of 8-bit values stays within 16 bits once shifted by 6,
// and the second pass's sums stay within 32 bits.
constexpr int kWeightBits = 14;
constexpr std::uint32_t kWeightOne = 1u << kWeightBits;

// For each target pixel, the first source pixel it covers and `taps` weights (zero-padded).
struct FilterTaps {
    int taps = 0;
    std::vector<int> first;
    std::vector<std::uint32_t> weights;
};

FilterTaps filterTaps(int source, int target) {
    const double ratio = static_cast<double>(source) / target;
    FilterTaps table;
    table.taps = static_cast<int>(std::ceil(std::max(ratio, 1.0))) + 1;
    table.first.resize(static_cast<std::size_t>(target));
    table.weights.assign(static_cast<std::size_t>(target) * table.taps, 0);
    for (int index = 0; index < target; ++index) {
        double start = index * ratio;
        double end = start + ratio;
        // Enlarging: a pixel-wide window around the target pixel's centre.
        if (ratio < 1.0) {
            const double centre = (index + 0.5) * ratio;
            start = std::max(0.0, centre - 0.5);
            end = std::min(static_cast<double>(source), centre + 0.5);
        }
        const int first = std::min(source - 1, static_cast<int>(std::floor(start)));
        const int last = std::clamp(static_cast<int>(std::ceil(end)) - 1, first,
                                    std::min(source - 1, first + table.taps - 1));
        table.first[static_cast<std::size_t>(index)] = first;
        double covers[64] = {};
        double total = 0;
        for (int pixel = first; pixel <= last; ++pixel) {
            const double cover =
                std::min(end, pixel + 1.0) - std::max(start, static_cast<double>(pixel));
            covers[pixel - first] = std::max(0.0, cover);
            total += covers[pixel - first];
        }
        std::uint32_t* weights =
            table.weights.data() + static_cast<std::size_t>(index) * table.taps;
        std::uint32_t given = 0;
        int largest = 0;
        for (int tap = 0; tap <= last - first; ++tap) {
            weights[tap] =
                total > 0
                    ? static_cast<std::uint32_t>(std::lround(covers[tap] / total * kWeightOne))
                    : (tap == 0 ? kWeightOne : 0);
            given += weights[tap];
            largest = weights[tap] > weights[largest] ? tap : largest;
        }
        // Rounding leftovers go to the largest weight, so that a flat colour stays flat.
        weights[largest] += kWeightOne - given;
    }
    return table;
}

}  // namespace

FrameGeometry frameGeometry(double width, double height, int step, int rotation) {
    FrameGeometry geometry;
    double factor = 1.0;
    switch (step) {
        case 30:
            geometry.jpegFactor = 1.0f;
            break;
        case 20:
            factor = 0.75;
            geometry.jpegFactor = 0.9f;
            break;
        case 10:
            factor = 0.5;
            geometry.jpegFactor = 0.8f;
            break;
        default:
            break;
    }
    if (geometry.jpegFactor && rotation != 0 && rotation != 180) {
        std::swap(width, height);
    }
    geometry.width = static_cast<int>(width * factor);
    geometry.height = static_cast<int>(height * factor);
    return geometry;
}

screen::BgraImage scaledImage(const screen::BgraImage& image, int width, int height) {
    screen::BgraImage out;
    if (width <= 0 || height <= 0 || image.width <= 0 || image.height <= 0) {
        return out;
    }
    out.width = width;
    out.height = height;
    if (width == image.width && height == image.height) {
        out.pixels = image.pixels;
        return out;
    }
    const auto across = filterTaps(image.width, width);
    const auto down = filterTaps(image.height, height);
    // Across first, into rows of the target width with 8 bits of fraction.
    std::vector<std::uint16_t> rows(static_cast<std::size_t>(width) * image.height * 4);
    for (int row = 0; row < image.height; ++row) {
        const std::uint8_t* source =
            image.pixels.data() + static_cast<std::size_t>(row) * image.width * 4;
        std::uint16_t* target = rows.data() + static_cast<std::size_t>(row) * width * 4;
        for (int column = 0; column < width; ++column) {
            const std::uint32_t* weights =
                across.weights.data() + static_cast<std::size_t>(column) * across.taps;
            const std::uint8_t* pixel =
                source +
                static_cast<std::size_t>(across.first[static_cast<std::size_t>(column)]) * 4;
            const int taps =
                std::min(across.taps, image.width - across.first[static_cast<std::size_t>(column)]);
            std::uint32_t b = 0, g = 0, r = 0, a = 0;
            for (int tap = 0; tap < taps; ++tap, pixel += 4) {
                b += pixel[0] * weights[tap];
                g += pixel[1] * weights[tap];
                r += pixel[2] * weights[tap];
                a += pixel[3] * weights[tap];
            }
            constexpr int shift = kWeightBits - 8;
            target[column * 4] = static_cast<std::uint16_t>((b + (1u << (shift - 1))) >> shift);
            target[column * 4 + 1] = static_cast<std::uint16_t>((g + (1u << (shift - 1))) >> shift);
            target[column * 4 + 2] = static_cast<std::uint16_t>((r + (1u << (shift - 1))) >> shift);
            target[column * 4 + 3] = static_cast<std::uint16_t>((a + (1u << (shift - 1))) >> shift);
        }
    }
    out.pixels.resize(static_cast<std::size_t>(width) * height * 4);
    const std::size_t values = static_cast<std::size_t>(width) * 4;
    std::vector<std::uint32_t> sums(values);
    for (int row = 0; row < height; ++row) {
        const std::uint32_t* weights =
            down.weights.data() + static_cast<std::size_t>(row) * down.taps;
        const int first = down.first[static_cast<std::size_t>(row)];
        const int taps = std::min(down.taps, image.height - first);
        std::fill(sums.begin(), sums.end(), 0u);
        for (int tap = 0; tap < taps; ++tap) {
            const std::uint32_t weight = weights[tap];
            if (weight == 0) {
                continue;
            }
            const std::uint16_t* source =
                rows.data() + static_cast<std::size_t>(first + tap) * values;
            for (std::size_t value = 0; value < values; ++value) {
                sums[value] += source[value] * weight;
            }
        }
        std::uint8_t* target = out.pixels.data() + static_cast<std::size_t>(row) * values;
        constexpr int shift = kWeightBits + 8;
        for (std::size_t value = 0; value < values; ++value) {
            const std::uint32_t rounded = (sums[value] + (1u << (shift - 1))) >> shift;
            target[value] = static_cast<std::uint8_t>(std::min<std::uint32_t>(255, rounded));
        }
    }
    return out;
}

screen::BgraImage rotatedFrame(const screen::BgraImage& picture, int width, int height,
                               int rotation) {
    screen::BgraImage out;
    if (width <= 0 || height <= 0) {
        return out;
    }
    out.width = width;
    out.height = height;
    const int pictureHeight = std::min(width, height);
    if (rotation != 90 && rotation != 180 && rotation != 270 && picture.width == width &&
        picture.height == height) {
        out.pixels = picture.pixels;
        return out;
    }
    out.pixels.assign(static_cast<std::size_t>(width) * height * 4, 0);
    // For each frame pixel (column, row), the picture pixel (u, v) it shows; rows from the top.
    const auto sourceOf = [&](int column, int row, int& u, int& v) {
        switch (rotation) {
            case 90:
                u = row;
                v = pictureHeight - 1 - column;
                return;
            case 270:
                u = height - 1 - row;
                v = column + pictureHeight - width;
                return;
            case 180:
                u = width - 1 - column;
                v = pictureHeight - 1 - row;
                return;
            default:
                u = column;
                v = row - height + pictureHeight;
                return;
        }
    };
    auto* target = reinterpret_cast<std::uint32_t*>(out.pixels.data());
    const auto* source = reinterpret_cast<const std::uint32_t*>(picture.pixels.data());
    for (int row = 0; row < height; ++row) {
        for (int column = 0; column < width; ++column) {
            int u = 0, v = 0;
            sourceOf(column, row, u, v);
            if (u >= 0 && u < picture.width && v >= 0 && v < picture.height) {
                target[static_cast<std::size_t>(row) * width + column] =
                    source[static_cast<std::size_t>(v) * picture.width + u];
            }
        }
    }
    return out;
}

}  // namespace corvane::remote_support
