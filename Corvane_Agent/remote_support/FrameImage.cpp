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

void fillFilterTaps(int source, int target, int bits, FilterTaps& table) {
    const std::uint32_t one = 1u << bits;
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
void sumDown(const screen::BgrxView& picture, const FilterTaps& down, int row, int unitBits,
             std::uint16_t* sums) {
    const std::size_t values = static_cast<std::size_t>(picture.width) * 4;
    const std::size_t stride = picture.stride;
    const int taps = down.taps;
    const std::uint16_t* weights = down.weights.data() + static_cast<std::size_t>(row) * taps;
    const std::uint8_t* source =
        picture.pixels +
        static_cast<std::size_t>(down.first[static_cast<std::size_t>(row)]) * stride;
    std::uint16_t* out = sums;
    const auto tapWeight = [&](int tap) {
        return static_cast<std::uint16_t>(weights[tap] >> unitBits);
    };
    std::size_t value = 0;
    if (taps == 2) {
        // The steps' ratios: two rows each.
        const Lanes first = Lanes{} + tapWeight(0);
        const Lanes second = Lanes{} + tapWeight(1);
        const std::uint8_t* next = source + stride;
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
                    widenBytes(source + static_cast<std::size_t>(tap) * stride + value);
                sum = {sum.low + row.low * each, sum.high + row.high * each};
            }
            storeLanes(out + value, sum);
        }
    }
    for (; value < values; ++value) {
        std::uint16_t sum = 0;
        for (int tap = 0; tap < taps; ++tap) {
            sum = static_cast<std::uint16_t>(
                sum + source[static_cast<std::size_t>(tap) * stride + value] * tapWeight(tap));
        }
        out[value] = sum;
    }
}

// The across passes OR `opaque` into each pixel's fourth byte: 0 keeps the scaled alpha, 0xff
// makes the pixel opaque whatever the source's fourth bytes held.

// One target row across: each target pixel the weighted sum of `across.taps` pixels of `sums`.
// `Taps` fixes the tap count for the common tables (0: as the table says).
template <int Taps>
void sumAcross(const std::uint16_t* sums, const FilterTaps& across, std::uint8_t* target, int width,
               std::uint8_t opaque) {
    const int taps = Taps > 0 ? Taps : across.taps;
    constexpr int shift = kDownBits + kAcrossBits;
    constexpr std::uint32_t half = 1u << (shift - 1);
    // Plain pointers: the compiler cannot tell that the target bytes leave the tables alone.
    const std::uint16_t* const allWeights = across.weights.data();
    const int* const firsts = across.first.data();
    const std::uint16_t* const values = sums;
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
        target[column * 4 + 3] |= opaque;
    }
}

// The steps' two ratios repeat a few exact weights: every 4 source pixels give 3 target pixels
// (3/4 and 1/4, 1/2 and 1/2, 1/4 and 3/4), every 2 give 1 (1/2 and 1/2). Their sums fit 16-bit
// lanes in quarters (or halves) of a byte value, and vectors of eight lanes take them two pixels
// at a time. The results are those of the general passes, bit for bit.

// Across, 4 pixels of quarters to 3 of bytes.
void fourToThreeAcross(const std::uint16_t* sums, std::uint8_t* target, int width,
                       std::uint8_t opaque) {
    const Lanes threeThenTwo = {3, 3, 3, 3, 2, 2, 2, 2};
    const Lanes oneThenTwo = {1, 1, 1, 1, 2, 2, 2, 2};
    const Bytes fourthBytes = {0, 0, 0, opaque, 0, 0, 0, opaque};
    for (int group = 0; group < width / 3; ++group) {
        const Lanes ab = loadLanes(sums + static_cast<std::size_t>(group) * 16);
        const Lanes cd = loadLanes(sums + static_cast<std::size_t>(group) * 16 + 8);
        const Lanes bc = __builtin_shufflevector(ab, cd, 4, 5, 6, 7, 8, 9, 10, 11);
        const Lanes dd = __builtin_shufflevector(cd, cd, 4, 5, 6, 7, 4, 5, 6, 7);
        const Lanes firstTwo = ab * threeThenTwo + bc * oneThenTwo;
        const Lanes third = cd + dd * 3;
        const Bytes firstBytes = __builtin_convertvector((firstTwo + 8) >> 4, Bytes) | fourthBytes;
        const Bytes thirdBytes = __builtin_convertvector((third + 8) >> 4, Bytes) | fourthBytes;
        std::uint8_t* out = target + static_cast<std::size_t>(group) * 12;
        std::memcpy(out, &firstBytes, 8);
        std::memcpy(out + 8, &thirdBytes, 4);
    }
}

// Across, 2 pixels of halves to 1 of bytes, two target pixels at a time.
void twoToOneAcross(const std::uint16_t* sums, std::uint8_t* target, int width,
                    std::uint8_t opaque) {
    const Bytes fourthBytes = {0, 0, 0, opaque, 0, 0, 0, opaque};
    int pixel = 0;
    for (; pixel + 2 <= width; pixel += 2) {
        const Lanes ab = loadLanes(sums + static_cast<std::size_t>(pixel) * 8);
        const Lanes cd = loadLanes(sums + static_cast<std::size_t>(pixel) * 8 + 8);
        const Lanes firsts = __builtin_shufflevector(ab, cd, 0, 1, 2, 3, 8, 9, 10, 11);
        const Lanes seconds = __builtin_shufflevector(ab, cd, 4, 5, 6, 7, 12, 13, 14, 15);
        const Bytes bytes =
            __builtin_convertvector((firsts + seconds + 2) >> 2, Bytes) | fourthBytes;
        std::memcpy(target + static_cast<std::size_t>(pixel) * 4, &bytes, 8);
    }
    for (; pixel < width; ++pixel) {
        for (int channel = 0; channel < 4; ++channel) {
            const std::size_t at = static_cast<std::size_t>(pixel) * 8 + channel;
            target[pixel * 4 + channel] =
                static_cast<std::uint8_t>((sums[at] + sums[at + 4] + 2) >> 2);
        }
        target[pixel * 4 + 3] |= opaque;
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

void PictureScaler::prepare(int fromWidth, int fromHeight, int width, int height,
                            screen::BgraImage& scaled) {
    // Unprepared and empty until its memory is taken, so that a failure leaves nothing half made.
    fromWidth_ = fromHeight_ = 0;
    scaled.width = scaled.height = 0;
    if (width <= 0 || height <= 0 || fromWidth <= 0 || fromHeight <= 0) {
        scaled.pixels.clear();
        return;
    }
    fillFilterTaps(fromWidth, width, kAcrossBits, across_);
    fillFilterTaps(fromHeight, height, kDownBits, down_);
    scaled.pixels.resize(static_cast<std::size_t>(width) * height * 4);
    fromWidth_ = fromWidth;
    fromHeight_ = fromHeight;
    scaled.width = width;
    scaled.height = height;
}

screen::RowSpan PictureScaler::targetRows(screen::RowSpan rows) const {
    rows.first = std::max(rows.first, 0);
    rows.end = std::min(rows.end, fromHeight_);
    if (rows.empty()) {
        return {};
    }
    // A target row shows the source rows from its first tap on, and the first taps do not fall
    // from row to row: those that reach the changed rows are one band.
    const auto& firsts = down_.first;
    const auto from = std::lower_bound(firsts.begin(), firsts.end(), rows.first - down_.taps + 1);
    const auto to = std::lower_bound(from, firsts.end(), rows.end);
    return {static_cast<int>(from - firsts.begin()), static_cast<int>(to - firsts.begin())};
}

void PictureScaler::scaleTargetRows(const screen::BgrxView& picture, FourthByte fourth,
                                    screen::RowSpan targets, screen::BgraImage& scaled,
                                    std::uint16_t* sums) const noexcept {
    const int width = scaled.width;
    const int height = scaled.height;
    if (width == fromWidth_ && height == fromHeight_) {
        const int count = targets.end - targets.first;
        if (fourth == FourthByte::ignored) {
            screen::copyOpaqueRows(picture, targets.first, count, scaled, targets.first);
        } else {
            const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
            for (int row = targets.first; row < targets.end; ++row) {
                std::memcpy(scaled.pixels.data() + row * rowBytes,
                            picture.pixels + row * picture.stride, rowBytes);
            }
        }
        return;
    }
    const auto acrossRow = across_.taps == 1   ? sumAcross<1>
                           : across_.taps == 2 ? sumAcross<2>
                           : across_.taps == 3 ? sumAcross<3>
                                               : sumAcross<0>;
    const std::uint8_t opaque = fourth == FourthByte::ignored ? 0xff : 0;
    // The steps' ratios, in both directions.
    const bool fourToThree = fromWidth_ * 3 == width * 4 && fromHeight_ * 3 == height * 4;
    const bool twoToOne = fromWidth_ == width * 2 && fromHeight_ == height * 2;
    for (int row = targets.first; row < targets.end; ++row) {
        std::uint8_t* target = scaled.pixels.data() + static_cast<std::size_t>(row) * width * 4;
        if (fourToThree) {
            sumDown(picture, down_, row, kDownBits - 2, sums);
            fourToThreeAcross(sums, target, width, opaque);
        } else if (twoToOne) {
            sumDown(picture, down_, row, kDownBits - 1, sums);
            twoToOneAcross(sums, target, width, opaque);
        } else {
            sumDown(picture, down_, row, 0, sums);
            acrossRow(sums, across_, target, width, opaque);
        }
    }
}

void PictureScaler::scaleRows(const screen::BgrxView& picture, FourthByte fourth,
                              screen::RowSpan rows, screen::BgraImage& scaled) {
    sums_.resize(workingValues());
    scaleTargetRows(picture, fourth, targetRows(rows), scaled, sums_.data());
}

namespace {

// Rows a thread scales at a time: as many as the encoder reads at a time.
constexpr int kChunkRows = 16;

}  // namespace

SharedScaling::SharedScaling(const PictureScaler& scaler, const screen::BgrxView& picture,
                             FourthByte fourth, screen::RowSpan rows, screen::BgraImage& scaled)
    : scaler_(scaler),
      picture_(picture),
      fourth_(fourth),
      scaled_(scaled),
      targets_(scaler.targetRows(rows)),
      chunks_(targets_.empty() ? 0 : (targets_.end - targets_.first + kChunkRows - 1) / kChunkRows),
      done_(std::make_unique<std::atomic<bool>[]>(static_cast<std::size_t>(chunks_))),
      helperSums_(scaler.workingValues()),
      readerSums_(scaler.workingValues()) {}

void SharedScaling::scaleChunk(int chunk, std::uint16_t* sums) noexcept {
    const int first = targets_.first + chunk * kChunkRows;
    scaler_.scaleTargetRows(picture_, fourth_, {first, std::min(first + kChunkRows, targets_.end)},
                            scaled_, sums);
    done_[static_cast<std::size_t>(chunk)].store(true, std::memory_order_release);
    done_[static_cast<std::size_t>(chunk)].notify_one();
}

void SharedScaling::help() noexcept {
    for (int chunk = nextChunk_.fetch_add(1, std::memory_order_relaxed); chunk < chunks_;
         chunk = nextChunk_.fetch_add(1, std::memory_order_relaxed)) {
        scaleChunk(chunk, helperSums_.data());
    }
}

void SharedScaling::await(int end) noexcept {
    for (; doneBefore_ < chunks_ && targets_.first + doneBefore_ * kChunkRows < end;
         ++doneBefore_) {
        auto& done = done_[static_cast<std::size_t>(doneBefore_)];
        while (!done.load(std::memory_order_acquire)) {
            // Chunks are taken in order: this one is the worker's, or the next to take.
            const int chunk = nextChunk_.fetch_add(1, std::memory_order_relaxed);
            if (chunk < chunks_) {
                scaleChunk(chunk, readerSums_.data());
            } else {
                done.wait(false, std::memory_order_acquire);
            }
        }
    }
}

namespace {

screen::BgrxView viewOf(const screen::BgraImage& image) {
    return {image.pixels.data(), image.width, image.height,
            static_cast<std::size_t>(image.width) * 4};
}

}  // namespace

void scaleImage(const screen::BgraImage& image, int width, int height, screen::BgraImage& scaled) {
    PictureScaler scaler;
    scaler.prepare(image.width, image.height, width, height, scaled);
    scaler.scaleRows(viewOf(image), FourthByte::alpha, {0, image.height}, scaled);
}

void rescaleRows(const screen::BgraImage& image, screen::RowSpan rows, screen::BgraImage& scaled) {
    if (rows.empty() || scaled.width <= 0 || scaled.height <= 0) {
        return;
    }
    PictureScaler scaler;
    scaler.prepare(image.width, image.height, scaled.width, scaled.height, scaled);
    scaler.scaleRows(viewOf(image), FourthByte::alpha, rows, scaled);
}

bool turnsNothing(const screen::BgraImage& picture, int width, int height, int rotation) {
    return rotation != 90 && rotation != 180 && rotation != 270 && picture.width == width &&
           picture.height == height;
}

const screen::BgraImage& turnFrame(const screen::BgraImage& picture, int width, int height,
                                   int rotation, screen::BgraImage& turned) {
    if (width <= 0 || height <= 0) {
        turned = {};
        return turned;
    }
    if (turnsNothing(picture, width, height, rotation)) {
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
