#include "Corvane_Agent/remote_support/FrameImage.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace corvane::remote_support {

namespace {

// The scale is an area filter in two passes with integer weights that add up to one exactly, so
// that a flat colour stays flat. Down the columns first, in 1/256: 8-bit values times those
// weights stay within 16 bits, which lets the pass run on wide 16-bit lanes and keeps the column
// sums exact (8 bits of fraction). Across the rows second, in 1/16384: the 16-bit sums times
// those weights stay within 32 bits.
constexpr int kDownBits = 8;
constexpr int kAcrossBits = 14;

// For each target pixel, the first source pixel it covers and `taps` weights, in 1/2^bits; the
// source pixels run from `first` to `first + taps - 1`, all within the source.
struct FilterTaps {
    int taps = 0;
    std::vector<int> first;
    std::vector<std::uint16_t> weights;
};

// The part of the source, in source pixels, that target pixel `index` shows.
struct SourceWindow {
    double start = 0;
    double end = 0;
};

SourceWindow windowOf(int index, int source, int target) {
    if (source >= target) {
        // From index × source / target to the next one: exact where that is a whole pixel, so that
        // no rounding adds a tap of weight 0.
        return {static_cast<double>(std::int64_t{index} * source) / target,
                static_cast<double>(std::int64_t{index + 1} * source) / target};
    }
    // Enlarging: a pixel-wide window around the target pixel's centre.
    const double centre = (index + 0.5) * source / target;
    return {std::max(0.0, centre - 0.5), std::min(static_cast<double>(source), centre + 0.5)};
}

FilterTaps filterTaps(int source, int target, int bits) {
    const std::uint32_t one = 1u << bits;
    FilterTaps table;
    // As many taps as the widest window touches pixels: 2 for the steps' 3/4 and 1/2.
    table.taps = 1;
    for (int index = 0; index < target; ++index) {
        const auto [start, end] = windowOf(index, source, target);
        table.taps = std::max(table.taps, static_cast<int>(std::ceil(end) - std::floor(start)));
    }
    table.taps = std::min(table.taps, source);
    table.first.resize(static_cast<std::size_t>(target));
    table.weights.assign(static_cast<std::size_t>(target) * table.taps, 0);
    std::vector<double> covers(static_cast<std::size_t>(table.taps));
    for (int index = 0; index < target; ++index) {
        const auto [start, end] = windowOf(index, source, target);
        // The window starts early enough that all taps lie within the source.
        const int first =
            std::min(source - table.taps, std::max(0, static_cast<int>(std::floor(start))));
        table.first[static_cast<std::size_t>(index)] = first;
        double total = 0;
        for (int tap = 0; tap < table.taps; ++tap) {
            const double pixel = first + tap;
            covers[static_cast<std::size_t>(tap)] =
                std::max(0.0, std::min(end, pixel + 1.0) - std::max(start, pixel));
            total += covers[static_cast<std::size_t>(tap)];
        }
        std::uint16_t* weights =
            table.weights.data() + static_cast<std::size_t>(index) * table.taps;
        std::uint32_t given = 0;
        int largest = 0;
        for (int tap = 0; tap < table.taps; ++tap) {
            const double share =
                total > 0 ? covers[static_cast<std::size_t>(tap)] / total : (tap == 0 ? 1.0 : 0.0);
            weights[tap] = static_cast<std::uint16_t>(std::lround(share * one));
            given += weights[tap];
            largest = weights[tap] > weights[largest] ? tap : largest;
        }
        // Rounding leftovers go to the largest weight, so that the weights add up to one.
        weights[largest] = static_cast<std::uint16_t>(weights[largest] + one - given);
    }
    return table;
}

// Eight 16-bit lanes, and sixteen bytes to widen into two of them: written out as vectors because
// GCC leaves plain loops over mixed byte and 16-bit arrays scalar at -O2.
using Lanes = std::uint16_t __attribute__((vector_size(16)));
using Bytes = std::uint8_t __attribute__((vector_size(8)));
using WideBytes = std::uint8_t __attribute__((vector_size(16)));

Lanes loadLanes(const std::uint16_t* from) {
    Lanes lanes;
    std::memcpy(&lanes, from, sizeof lanes);
    return lanes;
}

struct LanePair {
    Lanes low;
    Lanes high;
};

LanePair widenBytes(const std::uint8_t* from) {
    WideBytes bytes;
    std::memcpy(&bytes, from, sizeof bytes);
    const WideBytes zero{};
    // Each byte next to a zero byte is that byte as a little-endian 16-bit lane.
    static_assert(std::endian::native == std::endian::little);
    return {std::bit_cast<Lanes>(__builtin_shufflevector(bytes, zero, 0, 16, 1, 17, 2, 18, 3, 19, 4,
                                                         20, 5, 21, 6, 22, 7, 23)),
            std::bit_cast<Lanes>(__builtin_shufflevector(bytes, zero, 8, 24, 9, 25, 10, 26, 11, 27,
                                                         12, 28, 13, 29, 14, 30, 15, 31))};
}

void storeLanes(std::uint16_t* to, const LanePair& lanes) {
    std::memcpy(to, &lanes.low, sizeof lanes.low);
    std::memcpy(to + 8, &lanes.high, sizeof lanes.high);
}

// One target row's column sums: `taps` source rows from `first` weighted down into `sums` (one
// 16-bit value per source byte, 8 bits of fraction less `unitBits`: weights that are all multiples
// of 2^unitBits are taken in those units). Sixteen values at a time through every tap, the last
// few one by one; both wrap in 16 bits alike, so they give the same bits.
void sumDown(const screen::BgraImage& image, const FilterTaps& down, int row, int unitBits,
             std::vector<std::uint16_t>& sums) {
    const std::size_t values = sums.size();
    const int taps = down.taps;
    const std::uint16_t* weights = down.weights.data() + static_cast<std::size_t>(row) * taps;
    const std::uint8_t* source =
        image.pixels.data() +
        static_cast<std::size_t>(down.first[static_cast<std::size_t>(row)]) * values;
    std::uint16_t* out = sums.data();
    const auto tapWeight = [&](int tap) {
        return static_cast<std::uint16_t>(weights[tap] >> unitBits);
    };
    std::size_t value = 0;
    if (taps == 2) {
        // The steps' ratios: two rows each.
        const Lanes first = Lanes{} + tapWeight(0);
        const Lanes second = Lanes{} + tapWeight(1);
        const std::uint8_t* next = source + values;
        for (; value + 16 <= values; value += 16) {
            const LanePair above = widenBytes(source + value);
            const LanePair below = widenBytes(next + value);
            storeLanes(out + value, {above.low * first + below.low * second,
                                     above.high * first + below.high * second});
        }
    } else {
        for (; value + 16 <= values; value += 16) {
            const Lanes weight = Lanes{} + tapWeight(0);
            LanePair sum = widenBytes(source + value);
            sum = {sum.low * weight, sum.high * weight};
            for (int tap = 1; tap < taps; ++tap) {
                const Lanes each = Lanes{} + tapWeight(tap);
                const LanePair row =
                    widenBytes(source + static_cast<std::size_t>(tap) * values + value);
                sum = {sum.low + row.low * each, sum.high + row.high * each};
            }
            storeLanes(out + value, sum);
        }
    }
    for (; value < values; ++value) {
        std::uint16_t sum = 0;
        for (int tap = 0; tap < taps; ++tap) {
            sum = static_cast<std::uint16_t>(
                sum + source[static_cast<std::size_t>(tap) * values + value] * tapWeight(tap));
        }
        out[value] = sum;
    }
}

// One target row across: each target pixel the weighted sum of `across.taps` pixels of `sums`.
// `Taps` fixes the tap count for the common tables (0: as the table says).
template <int Taps>
void sumAcross(const std::vector<std::uint16_t>& sums, const FilterTaps& across,
               std::uint8_t* target, int width) {
    const int taps = Taps > 0 ? Taps : across.taps;
    constexpr int shift = kDownBits + kAcrossBits;
    constexpr std::uint32_t half = 1u << (shift - 1);
    // Plain pointers: the compiler cannot tell that the target bytes leave the tables alone.
    const std::uint16_t* const allWeights = across.weights.data();
    const int* const firsts = across.first.data();
    const std::uint16_t* const values = sums.data();
    for (int column = 0; column < width; ++column) {
        const std::uint16_t* weights = allWeights + static_cast<std::size_t>(column) * taps;
        const std::uint16_t* pixel = values + static_cast<std::size_t>(firsts[column]) * 4;
        std::uint32_t channels[4] = {half, half, half, half};
        for (int tap = 0; tap < taps; ++tap) {
            for (int channel = 0; channel < 4; ++channel) {
                channels[channel] += std::uint32_t{pixel[tap * 4 + channel]} * weights[tap];
            }
        }
        for (int channel = 0; channel < 4; ++channel) {
            target[column * 4 + channel] = static_cast<std::uint8_t>(channels[channel] >> shift);
        }
    }
}

// The steps' two ratios repeat a few exact weights: every 4 source pixels give 3 target pixels
// (3/4 and 1/4, 1/2 and 1/2, 1/4 and 3/4), every 2 give 1 (1/2 and 1/2). Their sums fit 16-bit
// lanes in quarters (or halves) of a byte value, and vectors of eight lanes take them two pixels
// at a time. The results are those of the general passes, bit for bit.

// Across, 4 pixels of quarters to 3 of bytes.
void fourToThreeAcross(const std::vector<std::uint16_t>& sums, std::uint8_t* target, int width) {
    const Lanes threeThenTwo = {3, 3, 3, 3, 2, 2, 2, 2};
    const Lanes oneThenTwo = {1, 1, 1, 1, 2, 2, 2, 2};
    for (int group = 0; group < width / 3; ++group) {
        const Lanes ab = loadLanes(sums.data() + static_cast<std::size_t>(group) * 16);
        const Lanes cd = loadLanes(sums.data() + static_cast<std::size_t>(group) * 16 + 8);
        const Lanes bc = __builtin_shufflevector(ab, cd, 4, 5, 6, 7, 8, 9, 10, 11);
        const Lanes dd = __builtin_shufflevector(cd, cd, 4, 5, 6, 7, 4, 5, 6, 7);
        const Lanes firstTwo = ab * threeThenTwo + bc * oneThenTwo;
        const Lanes third = cd + dd * 3;
        const Bytes firstBytes = __builtin_convertvector((firstTwo + 8) >> 4, Bytes);
        const Bytes thirdBytes = __builtin_convertvector((third + 8) >> 4, Bytes);
        std::uint8_t* out = target + static_cast<std::size_t>(group) * 12;
        std::memcpy(out, &firstBytes, 8);
        std::memcpy(out + 8, &thirdBytes, 4);
    }
}

// Across, 2 pixels of halves to 1 of bytes, two target pixels at a time.
void twoToOneAcross(const std::vector<std::uint16_t>& sums, std::uint8_t* target, int width) {
    int pixel = 0;
    for (; pixel + 2 <= width; pixel += 2) {
        const Lanes ab = loadLanes(sums.data() + static_cast<std::size_t>(pixel) * 8);
        const Lanes cd = loadLanes(sums.data() + static_cast<std::size_t>(pixel) * 8 + 8);
        const Lanes firsts = __builtin_shufflevector(ab, cd, 0, 1, 2, 3, 8, 9, 10, 11);
        const Lanes seconds = __builtin_shufflevector(ab, cd, 4, 5, 6, 7, 12, 13, 14, 15);
        const Bytes bytes = __builtin_convertvector((firsts + seconds + 2) >> 2, Bytes);
        std::memcpy(target + static_cast<std::size_t>(pixel) * 4, &bytes, 8);
    }
    for (; pixel < width; ++pixel) {
        for (int channel = 0; channel < 4; ++channel) {
            const std::size_t at = static_cast<std::size_t>(pixel) * 8 + channel;
            target[pixel * 4 + channel] =
                static_cast<std::uint8_t>((sums[at] + sums[at + 4] + 2) >> 2);
        }
    }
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

namespace {

// Writes the rows of `scaled` (sized already) that show source rows `rows` of `image`.
void scaleRows(const screen::BgraImage& image, screen::RowSpan rows, screen::BgraImage& scaled) {
    const int width = scaled.width;
    const int height = scaled.height;
    if (width == image.width && height == image.height) {
        const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
        std::copy(image.pixels.begin() + static_cast<std::ptrdiff_t>(rows.first * rowBytes),
                  image.pixels.begin() + static_cast<std::ptrdiff_t>(rows.end * rowBytes),
                  scaled.pixels.begin() + static_cast<std::ptrdiff_t>(rows.first * rowBytes));
        return;
    }
    const auto across = filterTaps(image.width, width, kAcrossBits);
    const auto down = filterTaps(image.height, height, kDownBits);
    const auto acrossRow = across.taps == 1   ? sumAcross<1>
                           : across.taps == 2 ? sumAcross<2>
                           : across.taps == 3 ? sumAcross<3>
                                              : sumAcross<0>;
    // The steps' ratios, in both directions.
    const bool fourToThree = image.width * 3 == width * 4 && image.height * 3 == height * 4;
    const bool twoToOne = image.width == width * 2 && image.height == height * 2;
    std::vector<std::uint16_t> sums(static_cast<std::size_t>(image.width) * 4);
    for (int row = 0; row < height; ++row) {
        // Only the target rows whose taps reach a changed source row.
        const int first = down.first[static_cast<std::size_t>(row)];
        if (first >= rows.end || first + down.taps <= rows.first) {
            continue;
        }
        std::uint8_t* target = scaled.pixels.data() + static_cast<std::size_t>(row) * width * 4;
        if (fourToThree) {
            sumDown(image, down, row, kDownBits - 2, sums);
            fourToThreeAcross(sums, target, width);
        } else if (twoToOne) {
            sumDown(image, down, row, kDownBits - 1, sums);
            twoToOneAcross(sums, target, width);
        } else {
            sumDown(image, down, row, 0, sums);
            acrossRow(sums, across, target, width);
        }
    }
}

}  // namespace

void scaleImage(const screen::BgraImage& image, int width, int height, screen::BgraImage& scaled) {
    if (width <= 0 || height <= 0 || image.width <= 0 || image.height <= 0) {
        scaled = {};
        return;
    }
    scaled.width = width;
    scaled.height = height;
    scaled.pixels.resize(static_cast<std::size_t>(width) * height * 4);
    scaleRows(image, {0, image.height}, scaled);
}

void rescaleRows(const screen::BgraImage& image, screen::RowSpan rows, screen::BgraImage& scaled) {
    rows.first = std::max(rows.first, 0);
    rows.end = std::min(rows.end, image.height);
    if (!rows.empty() && scaled.width > 0 && scaled.height > 0) {
        scaleRows(image, rows, scaled);
    }
}

const screen::BgraImage& turnFrame(const screen::BgraImage& picture, int width, int height,
                                   int rotation, screen::BgraImage& turned) {
    if (width <= 0 || height <= 0) {
        turned = {};
        return turned;
    }
    if (rotation != 90 && rotation != 180 && rotation != 270 && picture.width == width &&
        picture.height == height) {
        return picture;
    }
    const int pictureHeight = std::min(width, height);
    turned.width = width;
    turned.height = height;
    turned.pixels.assign(static_cast<std::size_t>(width) * height * 4, 0);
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
    auto* target = reinterpret_cast<std::uint32_t*>(turned.pixels.data());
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
    return turned;
}

}  // namespace corvane::remote_support
