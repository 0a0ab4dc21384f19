#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/screen/ScreenCapture.h"

// The picture work of a screen frame: its size by scale step and rotation, a high-quality scale
// and the turn. The functions are pure, for any thread; a PictureScaler serves one thread at a
// time, but for the rows that threads sharing a scaling write at once.
namespace corvane::remote_support {

// A frame's size and JPEG factor for a picture of `width` × `height` at `step` and `rotation`:
// steps 30, 20 and 10 scale by 1, 0.75 and 0.5 and swap width and height when the rotation is
// neither 0 nor 180; any other step keeps the size and the factor (none).
struct FrameGeometry {
    int width = 0;
    int height = 0;
    std::optional<float> jpegFactor;
};
FrameGeometry frameGeometry(double width, double height, int step, int rotation);

// What the fourth byte of a picture's pixels is: alpha, scaled like the colours, or nothing, and
// the scaled pixels are opaque.
enum class FourthByte { alpha, ignored };

// One direction of the scaling filter: for each target pixel, the first source pixel it covers and
// `taps` weights, in 1/2^bits; the source pixels run from `first` to `first + taps - 1`, all within
// the source.
struct FilterTaps {
    int taps = 0;
    std::vector<int> first;
    std::vector<std::uint16_t> weights;
};

// Scales pictures of one size to another with an area filter (each target pixel the weighted mean
// of the source pixels it covers), keeping its filter tables and working row from frame to frame.
class PictureScaler {
  public:
    // Ready to scale pictures of `fromWidth` × `fromHeight` to `width` × `height`, and `scaled`
    // that size (empty for a size of 0).
    void prepare(int fromWidth, int fromHeight, int width, int height, screen::BgraImage& scaled);
    // Writes the rows of `scaled` that show source rows `rows` of `picture`, both of the prepared
    // sizes.
    void scaleRows(const screen::BgrxView& picture, FourthByte fourth, screen::RowSpan rows,
                   screen::BgraImage& scaled);

    // The same in parts, for threads that share the work: the rows of the scaled picture that show
    // source rows `rows`, and the writing of some of them (`targets`), with `sums` (of
    // workingValues()) as the caller's working memory. Threads may write different rows at once.
    screen::RowSpan targetRows(screen::RowSpan rows) const;
    void scaleTargetRows(const screen::BgrxView& picture, FourthByte fourth,
                         screen::RowSpan targets, screen::BgraImage& scaled,
                         std::uint16_t* sums) const noexcept;
    std::size_t workingValues() const { return static_cast<std::size_t>(fromWidth_) * 4; }

  private:
    int fromWidth_ = 0;
    int fromHeight_ = 0;
    FilterTaps across_;
    FilterTaps down_;
    // scaleRows's working row: one target row's column sums.
    std::vector<std::uint16_t> sums_;
};

// One scaling shared by two threads in chunks of rows taken from the top: a worker that helps,
// and the thread that reads the rows, which scales what is left itself rather than wait for a
// worker that may not have started (on a busy machine it can start late, or only once the reader
// has done everything).
class SharedScaling {
  public:
    // For the rows of `scaled` that show source rows `rows` of `picture`, with `scaler` prepared
    // for their sizes. Takes its memory here.
    SharedScaling(const PictureScaler& scaler, const screen::BgrxView& picture, FourthByte fourth,
                  screen::RowSpan rows, screen::BgraImage& scaled);
    // From the worker: scales chunks until none is left to take. Once the reader has awaited every
    // row, it touches nothing but this object.
    void help() noexcept;
    // From the reader: returns once the rows of `scaled` up to `end` are written, scaling chunks
    // meanwhile.
    void await(int end) noexcept;

  private:
    void scaleChunk(int chunk, std::uint16_t* sums) noexcept;

    const PictureScaler& scaler_;
    const screen::BgrxView picture_;
    const FourthByte fourth_;
    screen::BgraImage& scaled_;
    const screen::RowSpan targets_;
    const int chunks_;
    std::atomic<int> nextChunk_{0};
    std::unique_ptr<std::atomic<bool>[]> done_;
    // The reader's: the chunks before this one are done.
    int doneBefore_ = 0;
    std::vector<std::uint16_t> helperSums_;
    std::vector<std::uint16_t> readerSums_;
};

// `image` scaled to `width` × `height` with an area filter (each target pixel the weighted mean of
// the source pixels it covers), into `scaled`, whose memory is reused. Empty for a size of 0.
void scaleImage(const screen::BgraImage& image, int width, int height, screen::BgraImage& scaled);

// After source rows `rows` of `image` changed: rewrites the rows of `scaled`, which scaleImage
// made of `image` at its size before, that show them. The result is what scaleImage gives.
void rescaleRows(const screen::BgraImage& image, screen::RowSpan rows, screen::BgraImage& scaled);

// The frame of `width` × `height` that shows `picture` (already scaled to the larger × the smaller
// of `width` and `height`) turned by `rotation`: 90 clockwise, 270 counter-clockwise, 180 upside
// down; any other value turns nothing and shows the picture from the frame's lower left corner.
// Pixels the picture does not cover are transparent black. That is `picture` itself where nothing
// turns and the sizes agree (turnsNothing); else `turned`, drawn anew in its own memory.
const screen::BgraImage& turnFrame(const screen::BgraImage& picture, int width, int height,
                                   int rotation, screen::BgraImage& turned);
bool turnsNothing(const screen::BgraImage& picture, int width, int height, int rotation);

}  // namespace corvane::remote_support
