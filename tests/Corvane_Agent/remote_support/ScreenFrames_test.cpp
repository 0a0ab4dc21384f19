#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Corvane_Agent/remote_support/FrameImage.h"
#include "Corvane_Agent/remote_support/JpegEncoder.h"
#include "Corvane_Agent/remote_support/ScreenStreaming.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/screen/X11ScreenCapture.h"
#include "tests/Corvane_Agent/remote_support/FrameTestSupport.h"
#include "tests/support/PrivateDisplay.h"
#include "tests/support/RecordingLogWriter.h"
#include "tests/support/TempRoot.h"
#include "tests/support/x11/InputProbe.h"

namespace corvane::remote_support {
namespace screen_frames_test {

using frame_testing::coloursAlike;
using frame_testing::DecodedFrame;
using frame_testing::decodeJpeg;
using frame_testing::FrameReplies;

constexpr std::uint32_t kRed = 0xff0000, kGreen = 0x00ff00, kBlue = 0x0000ff, kWhite = 0xffffff,
                        kBlack = 0x000000;

std::string textOf(const std::vector<std::uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

RemoteCommand screenCommand(const std::string& text) {
    RemoteCommand command;
    command.code = text.substr(0, 5);
    command.text = text;
    return command;
}

// The JPEG of a "RS:JG" frame, after checking its header's length.
DecodedFrame frameOf(const std::vector<std::uint8_t>& bytes) {
    const std::string text = textOf(bytes);
    EXPECT_EQ(text.substr(0, 5), "RS:JG");
    EXPECT_EQ(text.find_first_not_of("0123456789", 5), 12u) << "seven digits of length";
    EXPECT_EQ(std::stoul(text.substr(5, 7)), bytes.size() - 12);
    return decodeJpeg(bytes.data() + 12, bytes.size() - 12);
}

// The four corner colours, sampled a little inside: upper left, upper right, lower left, lower
// right.
std::vector<std::uint32_t> cornersOf(const DecodedFrame& frame) {
    const int dx = frame.width / 20, dy = frame.height / 20;
    return {frame.rgbAt(dx, dy), frame.rgbAt(frame.width - 1 - dx, dy),
            frame.rgbAt(dx, frame.height - 1 - dy),
            frame.rgbAt(frame.width - 1 - dx, frame.height - 1 - dy)};
}

void expectCorners(const DecodedFrame& frame, const std::vector<std::uint32_t>& expected) {
    const auto corners = cornersOf(frame);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_TRUE(coloursAlike(corners[i], expected[i]))
            << "corner " << i << ": " << std::hex << corners[i] << " not " << expected[i];
    }
}

// Bytes of noise, the same for the same seed, which moves on.
std::uint8_t noiseByte(std::uint32_t& seed) {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<std::uint8_t>(seed >> 24);
}

screen::BgraImage noiseImage(int width, int height, std::uint32_t& seed) {
    screen::BgraImage image{width, height, {}};
    image.pixels.resize(static_cast<std::size_t>(width) * height * 4);
    for (auto& value : image.pixels) {
        value = noiseByte(seed);
    }
    return image;
}

TEST(ScreenFrameParts, FrameHeaderHasAtLeastSevenDigits) {
    const struct {
        std::size_t length;
        std::string header;
    } cases[] = {{0, "RS:JG0000000"},
                 {4321, "RS:JG0004321"},
                 {9999999, "RS:JG9999999"},
                 {10000000, "RS:JG10000000"},
                 {123456789, "RS:JG123456789"}};
    for (const auto& c : cases) {
        EXPECT_EQ(frameHeader(c.length), c.header);
    }
}

TEST(ScreenFrameParts, GeometryFollowsStepAndRotation) {
    const struct {
        int step, rotation, width, height;
        std::optional<float> factor;
    } cases[] = {
        {20, 0, 1080, 675, 0.9f},   {10, 0, 720, 450, 0.8f},   {30, 0, 1440, 900, 1.0f},
        {25, 0, 1440, 900, {}},     {20, 90, 675, 1080, 0.9f}, {20, 180, 1080, 675, 0.9f},
        {20, 270, 675, 1080, 0.9f}, {20, 45, 675, 1080, 0.9f}, {25, 90, 1440, 900, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.step) + "/" + std::to_string(c.rotation));
        const auto geometry = frameGeometry(1440, 900, c.step, c.rotation);
        EXPECT_EQ(geometry.width, c.width);
        EXPECT_EQ(geometry.height, c.height);
        EXPECT_EQ(geometry.jpegFactor, c.factor);
    }
    EXPECT_EQ(jpegQuality(0.9f), 90);
    EXPECT_EQ(jpegQuality(0.8f), 80);
}

TEST(ScreenFrameParts, ScalingKeepsFlatColoursAndAveragesBlocks) {
    screen::BgraImage image{4, 2, {}};
    // Two columns of white then two of black, on both rows.
    for (int row = 0; row < 2; ++row) {
        for (int column = 0; column < 4; ++column) {
            const std::uint8_t value = column < 2 ? 255 : 0;
            image.pixels.insert(image.pixels.end(), {value, value, value, 255});
        }
    }
    // One target image for all, as a stream of frames reuses it.
    screen::BgraImage scaled;
    scaleImage(image, 2, 1, scaled);
    EXPECT_EQ(scaled.pixels, (std::vector<std::uint8_t>{255, 255, 255, 255, 0, 0, 0, 255}));
    scaleImage(image, 1, 1, scaled);
    ASSERT_EQ(scaled.pixels.size(), 4u);
    EXPECT_NEAR(scaled.pixels[0], 128, 1);
    EXPECT_EQ(scaled.pixels[3], 255);
    scaleImage(image, 0, 5, scaled);
    EXPECT_TRUE(scaled.pixels.empty());

    // A flat colour stays flat at every ratio, to the last row and column: the steps' sizes,
    // a shrink far beyond them and an enlargement.
    const struct {
        int width, height, toWidth, toHeight;
    } sizes[] = {{1440, 900, 1080, 675}, {1440, 900, 720, 450}, {1440, 900, 7, 3}, {3, 2, 7, 5}};
    for (const auto& size : sizes) {
        // Pixels of one colour, as many as a picture of `width` × `height` has.
        const auto flatPixels = [](int width, int height) {
            std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
            for (std::size_t at = 0; at < pixels.size(); at += 4) {
                pixels[at] = 30, pixels[at + 1] = 140, pixels[at + 2] = 250, pixels[at + 3] = 255;
            }
            return pixels;
        };
        const screen::BgraImage flat{size.width, size.height, flatPixels(size.width, size.height)};
        scaleImage(flat, size.toWidth, size.toHeight, scaled);
        const auto expected = flatPixels(size.toWidth, size.toHeight);
        ASSERT_EQ(scaled.pixels.size(), expected.size());
        const auto differs = std::mismatch(expected.begin(), expected.end(), scaled.pixels.begin());
        EXPECT_EQ(differs.first, expected.end()) << size.toWidth << "x" << size.toHeight << " at "
                                                 << (differs.first - expected.begin()) / 4;
    }
}

TEST(ScreenFrameParts, TheStepsRatiosGiveTheExactAreaMeansRounded) {
    // Each target pixel of 3/4 covers source pixels with weights of quarters in each direction;
    // of 1/2, halves. Its value is the weighted mean, rounded half up.
    const struct {
        int toWidth, toHeight, unit;
        std::vector<std::vector<int>> weights;  // per target pixel in a repeating group
    } ratios[] = {{12, 9, 4, {{3, 1}, {2, 2}, {1, 3}}}, {8, 6, 2, {{1, 1}}}};
    std::uint32_t seed = 777;
    const screen::BgraImage image = noiseImage(16, 12, seed);
    for (const auto& ratio : ratios) {
        SCOPED_TRACE(ratio.toWidth);
        screen::BgraImage scaled;
        scaleImage(image, ratio.toWidth, ratio.toHeight, scaled);
        const int group = static_cast<int>(ratio.weights.size());
        const int step = 16 * group / ratio.toWidth;  // source pixels per group
        // Where target pixel `index` starts in the source, and its two weights.
        const auto taps = [&](int index) {
            return std::pair(index / group * step + index % group,
                             ratio.weights[static_cast<std::size_t>(index % group)]);
        };
        for (int y = 0; y < ratio.toHeight; ++y) {
            for (int x = 0; x < ratio.toWidth; ++x) {
                const auto [row, down] = taps(y);
                const auto [column, across] = taps(x);
                for (int channel = 0; channel < 4; ++channel) {
                    int sum = 0;
                    for (int i = 0; i < 2; ++i) {
                        for (int j = 0; j < 2; ++j) {
                            sum += down[i] * across[j] *
                                   image.pixels[((row + i) * 16 + column + j) * 4 + channel];
                        }
                    }
                    const int whole = ratio.unit * ratio.unit;
                    ASSERT_EQ(scaled.pixels[(y * ratio.toWidth + x) * 4 + channel],
                              (sum + whole / 2) / whole)
                        << x << "," << y << " channel " << channel;
                }
            }
        }
    }
}

TEST(ScreenFrameParts, RescalingTheChangedRowsGivesTheWholeScale) {
    // Shrinking by the steps' ratios and by an uneven one, and enlarging; bands at the top, in the
    // middle, at the bottom and of one row.
    const struct {
        int width, height, toWidth, toHeight;
    } sizes[] = {{96, 60, 72, 45}, {96, 60, 48, 30}, {97, 61, 33, 17}, {5, 4, 12, 9}};
    std::uint32_t seed = 12345;
    for (const auto& size : sizes) {
        const screen::RowSpan bands[] = {
            {0, 3}, {size.height / 3, size.height / 2}, {size.height - 1, size.height}, {2, 3}};
        for (const auto& band : bands) {
            SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height) + " rows " +
                         std::to_string(band.first) + "-" + std::to_string(band.end));
            screen::BgraImage image = noiseImage(size.width, size.height, seed);
            screen::BgraImage kept;
            scaleImage(image, size.toWidth, size.toHeight, kept);
            for (std::size_t at = static_cast<std::size_t>(band.first) * size.width * 4;
                 at < static_cast<std::size_t>(band.end) * size.width * 4; ++at) {
                image.pixels[at] = noiseByte(seed);
            }
            rescaleRows(image, band, kept);
            screen::BgraImage whole;
            scaleImage(image, size.toWidth, size.toHeight, whole);
            EXPECT_EQ(kept.pixels, whole.pixels);
        }
    }
}

TEST(ScreenFrameParts, AScalingSharedByTwoThreadsGivesTheScaleOfOne) {
    // The steps' ratios, an uneven one, an enlargement and the same size; the whole picture and
    // bands at the top, in the middle and at the bottom.
    const struct {
        int width, height, toWidth, toHeight;
    } sizes[] = {{96, 120, 72, 90},
                 {96, 120, 48, 60},
                 {97, 121, 33, 57},
                 {25, 20, 60, 45},
                 {40, 50, 40, 50}};
    std::uint32_t seed = 4242;
    for (const auto& size : sizes) {
        const screen::RowSpan bands[] = {{0, size.height},
                                         {0, 5},
                                         {size.height / 3, size.height / 2},
                                         {size.height - 2, size.height}};
        for (const auto& band : bands) {
            // The worker starts before the reader, alongside it, or only once the reader is done.
            enum class Start { before, alongside, after };
            const std::pair<Start, const char*> starts[] = {{Start::before, "before"},
                                                            {Start::alongside, "alongside"},
                                                            {Start::after, "after"}};
            for (const auto& [start, startName] : starts) {
                SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height) +
                             " rows " + std::to_string(band.first) + "-" +
                             std::to_string(band.end) + ", worker " + startName);
                screen::BgraImage image = noiseImage(size.width, size.height, seed);
                screen::BgraImage expected;
                scaleImage(image, size.toWidth, size.toHeight, expected);
                // The rows outside the band are the last frame's already.
                screen::BgraImage scaled = expected;
                screen::BgraImage noise = noiseImage(size.width, size.height, seed);
                const std::size_t rowBytes = static_cast<std::size_t>(size.width) * 4;
                std::copy(noise.pixels.begin() + band.first * rowBytes,
                          noise.pixels.begin() + band.end * rowBytes,
                          image.pixels.begin() + band.first * rowBytes);
                rescaleRows(image, band, expected);

                PictureScaler scaler;
                scaler.prepare(size.width, size.height, size.toWidth, size.toHeight, scaled);
                const screen::BgrxView view{image.pixels.data(), size.width, size.height, rowBytes};
                SharedScaling sharing(scaler, view, FourthByte::alpha, band, scaled);
                if (start == Start::before) {
                    sharing.help();
                }
                std::jthread worker;
                if (start == Start::alongside) {
                    worker = std::jthread([&sharing] { sharing.help(); });
                }
                // Each band of rows awaited is whole when the wait ends, whatever the worker does
                // meanwhile with the rows below.
                const std::size_t toRowBytes = static_cast<std::size_t>(size.toWidth) * 4;
                for (int end = 7; end < size.toHeight + 7; end += 7) {
                    const int rows = std::min(end, size.toHeight);
                    sharing.await(rows);
                    ASSERT_TRUE(std::equal(expected.pixels.begin(),
                                           expected.pixels.begin() + rows * toRowBytes,
                                           scaled.pixels.begin()))
                        << "rows up to " << rows;
                }
                if (start == Start::after) {
                    sharing.help();
                }
                EXPECT_EQ(scaled.pixels, expected.pixels);
            }
        }
    }

    // A fourth byte that means nothing leaves the colours as they were and makes every pixel
    // opaque.
    screen::BgraImage image = noiseImage(96, 120, seed);
    screen::BgraImage withAlpha;
    scaleImage(image, 72, 90, withAlpha);
    screen::BgraImage opaque;
    PictureScaler scaler;
    scaler.prepare(96, 120, 72, 90, opaque);
    scaler.scaleRows({image.pixels.data(), 96, 120, 96 * 4}, FourthByte::ignored, {0, 120}, opaque);
    ASSERT_EQ(opaque.pixels.size(), withAlpha.pixels.size());
    for (std::size_t at = 0; at < opaque.pixels.size(); ++at) {
        ASSERT_EQ(opaque.pixels[at], at % 4 == 3 ? 0xff : withAlpha.pixels[at]) << "byte " << at;
    }
}

TEST(ScreenFrameParts, AppendedJpegFollowsWhatTheBufferHeldAndMatchesTheEncoding) {
    // Noise at quality 100 gives far more than the first room of the buffer, so it grows.
    std::uint32_t seed = 99;
    const screen::BgraImage noise = noiseImage(300, 200, seed);
    const auto encoded = encodeJpeg(noise, 100);
    ASSERT_TRUE(encoded.has_value());
    ASSERT_GT(encoded->size(), 64u * 1024);
    std::vector<std::uint8_t> buffer = {'R', 'S'};
    ASSERT_TRUE(appendJpeg(noise, 100, buffer));
    EXPECT_EQ(std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + 2),
              (std::vector<std::uint8_t>{'R', 'S'}));
    EXPECT_EQ(std::vector<std::uint8_t>(buffer.begin() + 2, buffer.end()), *encoded);
    // Reused: the same bytes again after a reset to the prefix.
    buffer.resize(2);
    ASSERT_TRUE(appendJpeg(noise, 100, buffer));
    EXPECT_EQ(buffer.size(), encoded->size() + 2);
    // Nothing to encode leaves the buffer as it was.
    EXPECT_FALSE(appendJpeg(screen::BgraImage{2, 2, {1, 2, 3}}, 90, buffer));
    EXPECT_FALSE(appendJpeg(screen::BgraImage{}, 90, buffer));
    EXPECT_EQ(buffer.size(), encoded->size() + 2);

    // A picture drawn while it is encoded, each row only once the encoder has awaited it: an
    // encoder that read a row earlier would see black there.
    screen::BgraImage drawn{noise.width, noise.height, {}};
    drawn.pixels.assign(noise.pixels.size(), 0);
    int awaited = 0;
    std::vector<std::uint8_t> drawnBytes;
    ASSERT_TRUE(appendJpeg(drawn, 100, drawnBytes, [&](int end) {
        EXPECT_GT(end, awaited);
        const std::size_t rowBytes = static_cast<std::size_t>(noise.width) * 4;
        std::copy(noise.pixels.begin() + awaited * rowBytes, noise.pixels.begin() + end * rowBytes,
                  drawn.pixels.begin() + awaited * rowBytes);
        awaited = end;
    }));
    EXPECT_EQ(awaited, noise.height);
    EXPECT_EQ(drawnBytes, *encoded);
}

class ScreenFrames : public ::testing::Test {
  protected:
    ScreenFrames() { previousDefaults_ = UserDefaults::setStandard(nullptr); }
    ~ScreenFrames() override { UserDefaults::setStandard(previousDefaults_); }

    // An Xvfb of 1440×900 whose root window shows red, green, blue and white quadrants.
    void startDisplay() {
        display_ = std::make_unique<corvane::testing::PrivateDisplay>(
            std::vector<std::string>{"-screen", "0", "1440x900x24"});
        ASSERT_FALSE(display_->name().empty()) << "Xvfb did not start";
        corvane::testing::InputProbe probe(display_->name());
        ASSERT_TRUE(probe.connected());
        probe.paintRoot(kRed, kGreen, kBlue, kWhite);
        service_ = std::make_unique<ScreenService>(ScreenServiceEnvironment{
            std::make_shared<screen::X11ScreenCapture>(display_->name()), nullptr});
    }

    corvane::testing::TempRoot root_;
    std::shared_ptr<corvane::testing::RecordingLogWriter> log_ =
        corvane::testing::RecordingLogWriter::install();
    std::shared_ptr<UserDefaults> previousDefaults_;
    std::unique_ptr<corvane::testing::PrivateDisplay> display_;
    std::unique_ptr<ScreenService> service_;
};

TEST_F(ScreenFrames, ParametersThenAFrameOfThreeQuartersAtQuality90) {
    startDisplay();
    FrameReplies replies;
    service_->handleScreenCommand(screenCommand("RS:SU"), replies);
    ASSERT_EQ(replies.binaries.size(), 2u);
    EXPECT_EQ(textOf(replies.binaries[0]), "RS:SI0520000");
    const auto frame = frameOf(replies.binaries[1]);
    ASSERT_TRUE(frame.valid);
    EXPECT_EQ(frame.width, 1080);
    EXPECT_EQ(frame.height, 675);
    EXPECT_EQ(frame.firstQuantizer, 3) << "quality 90";
    expectCorners(frame, {kRed, kGreen, kBlue, kWhite});
    frame_testing::saveFramePng(frame, "ScreenFrames_step20_rotation0");
    log_->uninstall();
}

TEST_F(ScreenFrames, StepsAndRotationsShapeTheFrame) {
    startDisplay();
    FrameReplies replies;
    const struct {
        const char* setting;
        int width, height, quantizer;
        std::vector<std::uint32_t> corners;
        const char* name;
    } cases[] = {
        {"RS:CR10", 720, 450, 6, {kRed, kGreen, kBlue, kWhite}, "step10"},
        {"RS:CR30", 1440, 900, 1, {kRed, kGreen, kBlue, kWhite}, "step30"},
        // An unknown step keeps the size and the previous quality.
        {"RS:CR25", 1440, 900, 1, {kRed, kGreen, kBlue, kWhite}, "step25"},
        {"RS:CR20", 1080, 675, 3, {kRed, kGreen, kBlue, kWhite}, "step20"},
        // Clockwise, upside down, counter-clockwise.
        {"RS:RT90", 675, 1080, 3, {kBlue, kRed, kWhite, kGreen}, "rotation90"},
        {"RS:RT180", 1080, 675, 3, {kWhite, kBlue, kGreen, kRed}, "rotation180"},
        {"RS:RT270", 675, 1080, 3, {kGreen, kWhite, kRed, kBlue}, "rotation270"},
        // Width and height swap but nothing turns: the picture sits at the lower left, cut off.
        {"RS:RT45", 675, 1080, 3, {kBlack, kBlack, kBlue, kWhite}, "rotation45"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        service_->handleScreenCommand(screenCommand(c.setting), replies);
        replies.binaries.clear();
        service_->handleScreenCommand(screenCommand("RS:SA"), replies);
        ASSERT_EQ(replies.binaries.size(), 1u);
        const auto frame = frameOf(replies.binaries[0]);
        ASSERT_TRUE(frame.valid);
        EXPECT_EQ(frame.width, c.width);
        EXPECT_EQ(frame.height, c.height);
        EXPECT_EQ(frame.firstQuantizer, c.quantizer);
        expectCorners(frame, c.corners);
        frame_testing::saveFramePng(frame, std::string("ScreenFrames_") + c.name);
    }
    EXPECT_EQ(UserDefaults::standard().integer("screenCompression"), 20);
    EXPECT_EQ(UserDefaults::standard().integer("screenRotation"), 45);
    log_->uninstall();
}

TEST_F(ScreenFrames, EachFrameShowsWhatChangedOnScreenSinceTheLast) {
    startDisplay();
    corvane::testing::InputProbe painter(display_->name());
    FrameReplies replies;
    const struct {
        const char* command;
        std::vector<std::uint32_t> corners;
    } frames[] = {
        {"RS:SA", {kRed, kGreen, kBlue, kWhite}},
        // The upper left quadrant turns black below; then the frame turns and turns back.
        {"RS:SA", {kBlack, kGreen, kBlue, kWhite}},
        {"RS:RT180", {}},
        {"RS:SA", {kWhite, kBlue, kGreen, kBlack}},
        {"RS:RT0", {}},
        {"RS:SA", {kBlack, kGreen, kBlue, kWhite}},
    };
    for (std::size_t index = 0; index < std::size(frames); ++index) {
        SCOPED_TRACE(index);
        if (index == 1) {
            painter.fillRoot(kBlack, 0, 0, 720, 450);
        }
        replies.binaries.clear();
        service_->handleScreenCommand(screenCommand(frames[index].command), replies);
        if (frames[index].corners.empty()) {
            continue;
        }
        ASSERT_EQ(replies.binaries.size(), 1u);
        const auto frame = frameOf(replies.binaries[0]);
        ASSERT_TRUE(frame.valid);
        expectCorners(frame, frames[index].corners);
    }
    log_->uninstall();
}

TEST_F(ScreenFrames, EachFrameIsTheJpegOfTheScaledScreenByteForByte) {
    startDisplay();
    // A busy screen, so that any row scaled wrong or read too early shows in the bytes.
    corvane::testing::InputProbe painter(display_->name());
    std::vector<corvane::testing::InputProbe::Fill> tiles;
    std::uint32_t seed = 31;
    for (int y = 0; y < 900; y += 9) {
        for (int x = 0; x < 1440; x += 16) {
            const std::uint32_t red = noiseByte(seed), green = noiseByte(seed),
                                blue = noiseByte(seed);
            tiles.push_back({red << 16 | green << 8 | blue, x, y, 16, 9});
        }
    }
    painter.fillRoot(tiles);
    // What the frame must be: the screen captured apart, scaled and encoded in one thread.
    screen::X11ScreenCapture reference(display_->name());
    const auto expectedFrame = [&](int width, int height, int quality) {
        screen::BgraImage picture;
        EXPECT_TRUE(reference.captureMainScreen(picture).has_value());
        screen::BgraImage scaled;
        scaleImage(picture, width, height, scaled);
        return encodeJpeg(scaled, quality).value_or(std::vector<std::uint8_t>{});
    };
    FrameReplies replies;
    // The steps' scales and the same size, each from a whole screen and then after a band of it
    // was drawn on again.
    const struct {
        const char* setting;
        int width, height, quality;
    } steps[] = {
        {"RS:CR20", 1080, 675, 90}, {"RS:CR10", 720, 450, 80}, {"RS:CR30", 1440, 900, 100}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.setting);
        service_->handleScreenCommand(screenCommand(step.setting), replies);
        for (const bool drawnAgain : {false, true}) {
            if (drawnAgain) {
                painter.fillRoot(noiseByte(seed) * 0x10101u, 100, 333, 900, 77);
            }
            replies.binaries.clear();
            service_->handleScreenCommand(screenCommand("RS:SA"), replies);
            ASSERT_EQ(replies.binaries.size(), 1u);
            const auto& sent = replies.binaries[0];
            ASSERT_GT(sent.size(), 12u);
            EXPECT_TRUE(std::vector<std::uint8_t>(sent.begin() + 12, sent.end()) ==
                        expectedFrame(step.width, step.height, step.quality))
                << (drawnAgain ? "after a band was drawn" : "whole");
        }
    }
    log_->uninstall();
}

TEST_F(ScreenFrames, NextGenParametersReportTheStoredValuesAndSettingsAreStored) {
    FrameReplies replies(true);
    ScreenService service(ScreenServiceEnvironment{nullptr, nullptr});
    UserDefaults::standard().set("screenRotation", std::int64_t{90});
    service.handleScreenCommand(screenCommand("RS:SU"), replies);
    ASSERT_EQ(replies.binaries.size(), 1u) << "no display, no frame";
    EXPECT_EQ(textOf(replies.binaries[0]), "RS:SI0520090");
    EXPECT_EQ(replies.state.screenCompression, 10);

    service.handleScreenCommand(screenCommand("RS:CR10"), replies);
    service.handleScreenCommand(screenCommand("RS:RT90"), replies);
    service.handleScreenCommand(screenCommand("RS:CRx"), replies);
    service.handleScreenCommand(screenCommand("RS:RT"), replies);
    EXPECT_EQ(UserDefaults::standard().integer("screenCompression"), 10);
    EXPECT_EQ(UserDefaults::standard().integer("screenRotation"), 90);
    EXPECT_EQ(replies.state.screenCompression, 10);
    EXPECT_EQ(replies.state.screenRotation, 90);
    replies.binaries.clear();
    service.handleScreenCommand(screenCommand("RS:SU"), replies);
    EXPECT_EQ(textOf(replies.binaries.at(0)), "RS:SI0510090");
    log_->uninstall();
}

TEST_F(ScreenFrames, WithoutADisplayNoFrameIsSent) {
    FrameReplies replies;
    ScreenService service(
        ScreenServiceEnvironment{std::make_shared<screen::X11ScreenCapture>(""), nullptr});
    service.handleScreenCommand(screenCommand("RS:SA"), replies);
    EXPECT_TRUE(replies.binaries.empty());
    EXPECT_EQ(replies.state.screenCompression, 20) << "a relay session starts at 20";
    log_->uninstall();
}

TEST_F(ScreenFrames, AFailedEncodingSendsNothing) {
    startDisplay();
    ScreenService service(ScreenServiceEnvironment{
        std::make_shared<screen::X11ScreenCapture>(display_->name()),
        [](const screen::BgraImage&, int, std::vector<std::uint8_t>&) { return false; }});
    FrameReplies replies;
    service.handleScreenCommand(screenCommand("RS:SA"), replies);
    EXPECT_TRUE(replies.binaries.empty());
    EXPECT_TRUE(log_->has(LogLevel::INFO, "Screen frame not sent: the JPEG encoding failed"));
    log_->uninstall();
}

TEST_F(ScreenFrames, ScreenChoiceStoresOnlyAnIntegerIndexOfValidJson) {
    RemoteCommand info;
    info.subType = FlutterSubMsgType::RemoteSupportScreenInfo;
    FrameReplies replies(true);
    ScreenService service(ScreenServiceEnvironment{nullptr, nullptr});
    std::string deepObject;
    for (int level = 0; level < 100000; ++level) {
        deepObject += "{\"a\":";
    }
    deepObject += "1" + std::string(100000, '}');
    const std::string tooDeep = "the JSON nests deeper than 64 levels";
    const struct {
        std::string message;
        std::optional<std::int64_t> stored;
        bool errorLine;
        // What the error line must say, when it must say something in particular.
        std::string reason;
    } cases[] = {
        {R"(xyFR:SI{"totalScreenDimension":"2","currentScreenDimension":"1"})", 1, false, ""},
        {R"(FR:SI{"totalScreenDimension":"2","currentScreenDimension":)", 1, true, ""},
        {R"(FR:SI{"totalScreenDimension":"2","currentScreenDimension":"one"})", 1, false, ""},
        {R"(FR:SI{"totalScreenDimension":"2"})", 1, true, ""},
        {R"({"totalScreenDimension":"2","currentScreenDimension":"0"})", 1, false, ""},
        {R"(FR:SI{"totalScreenDimension":"3","currentScreenDimension":"-2"})", -2, false, ""},
        // Nesting just past the limit, and far past it, is refused for its depth before it is
        // parsed; a reader without the bound would fail later, for the missing keys.
        {"FR:SI{\"a\":" + std::string(64, '[') + std::string(64, ']') + "}", -2, true, tooDeep},
        {"FR:SI" + deepObject, -2, true, tooDeep},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        info.text = c.message;
        const auto before = log_->entries().size();
        service.handleScreenCommand(info, replies);
        EXPECT_EQ(UserDefaults::standard().integer("SelectedScreenForNextGen"), c.stored);
        bool errorLine = false;
        const auto entries = log_->entries();
        for (auto i = before; i < entries.size(); ++i) {
            const std::string& message = entries[i].message;
            if (message.rfind("[V2 REMOTE] Error decoding JSON: ", 0) == 0) {
                errorLine = true;
                EXPECT_NE(message.find(c.reason), std::string::npos) << message;
            }
        }
        EXPECT_EQ(errorLine, c.errorLine);
    }
    log_->uninstall();
}

}  // namespace screen_frames_test
}  // namespace corvane::remote_support
