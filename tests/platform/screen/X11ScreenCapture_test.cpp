#include "platform/screen/X11ScreenCapture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/PrivateDisplay.h"
#include "tests/support/x11/InputProbe.h"

namespace corvane::screen {
namespace {

using corvane::testing::InputProbe;
using corvane::testing::PrivateDisplay;

constexpr std::uint32_t kRed = 0xff0000, kGreen = 0x00ff00, kBlue = 0x0000ff, kWhite = 0xffffff,
                        kYellow = 0xffff00;

// The pixel at (x, y) as 0xRRGGBB, after checking that it is opaque.
std::uint32_t rgbAt(const BgraImage& picture, int x, int y) {
    const std::uint8_t* pixel =
        picture.pixels.data() + (static_cast<std::size_t>(y) * picture.width + x) * 4;
    EXPECT_EQ(pixel[3], 0xff) << "at " << x << "," << y;
    return std::uint32_t{pixel[2]} << 16 | std::uint32_t{pixel[1]} << 8 | pixel[0];
}

TEST(X11ScreenCaptureTest, APictureKeptFromTheLastCaptureGetsOnlyTheRowsDrawnOnSince) {
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        bool damageTracked;
    } servers[] = {
        {"with XDamage", {"-screen", "0", "640x480x24"}, true},
        // Without the extension every capture reads every row.
        {"without XDamage", {"-screen", "0", "640x480x24", "-extension", "DAMAGE"}, false},
    };
    for (const auto& server : servers) {
        SCOPED_TRACE(server.name);
        PrivateDisplay display(server.arguments);
        ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
        InputProbe painter(display.name());
        ASSERT_TRUE(painter.connected());
        painter.paintRoot(kRed, kGreen, kBlue, kWhite);
        X11ScreenCapture capture(display.name());

        BgraImage picture;
        auto rows = capture.captureMainScreen(picture);
        ASSERT_TRUE(rows.has_value());
        EXPECT_EQ(rows->first, 0);
        EXPECT_EQ(rows->end, 480);
        ASSERT_EQ(picture.width, 640);
        ASSERT_EQ(picture.height, 480);
        EXPECT_EQ(rgbAt(picture, 10, 10), kRed);
        EXPECT_EQ(rgbAt(picture, 630, 470), kWhite);

        rows = capture.captureMainScreen(picture);
        ASSERT_TRUE(rows.has_value());
        EXPECT_EQ(rows->empty(), server.damageTracked) << rows->first << "-" << rows->end;

        // A band across the left half: only its rows are read again, in full width.
        painter.fillRoot(kYellow, 20, 100, 200, 30);
        rows = capture.captureMainScreen(picture);
        ASSERT_TRUE(rows.has_value());
        if (server.damageTracked) {
            EXPECT_EQ(rows->first, 100);
            EXPECT_EQ(rows->end, 130);
        } else {
            EXPECT_EQ(rows->first, 0);
            EXPECT_EQ(rows->end, 480);
        }
        EXPECT_EQ(rgbAt(picture, 20, 100), kYellow);
        EXPECT_EQ(rgbAt(picture, 219, 129), kYellow);
        EXPECT_EQ(rgbAt(picture, 19, 100), kRed);
        EXPECT_EQ(rgbAt(picture, 20, 130), kRed);
        EXPECT_EQ(rgbAt(picture, 630, 110), kGreen);

        // Another picture is filled whole.
        BgraImage other;
        rows = capture.captureMainScreen(other);
        ASSERT_TRUE(rows.has_value());
        EXPECT_EQ(rows->first, 0);
        EXPECT_EQ(rows->end, 480);
        EXPECT_EQ(other.pixels, picture.pixels);
    }
}

// The pixel at (x, y) of a picture read in place as 0xRRGGBB.
std::uint32_t rgbAt(const BgrxView& picture, int x, int y) {
    const std::uint8_t* pixel =
        picture.pixels + static_cast<std::size_t>(y) * picture.stride + x * 4;
    return std::uint32_t{pixel[2]} << 16 | std::uint32_t{pixel[1]} << 8 | pixel[0];
}

TEST(X11ScreenCaptureTest, PicturesReadInPlaceCountTheCapturesAndShowTheScreen) {
    const struct {
        const char* name;
        std::vector<std::string> arguments;
    } servers[] = {
        // Read in the shared memory itself, and, without it, converted into the agent's memory.
        {"with XShm", {"-screen", "0", "640x480x24"}},
        {"without XShm", {"-screen", "0", "640x480x24", "-extension", "MIT-SHM"}},
    };
    for (const auto& server : servers) {
        SCOPED_TRACE(server.name);
        PrivateDisplay display(server.arguments);
        ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
        InputProbe painter(display.name());
        ASSERT_TRUE(painter.connected());
        painter.paintRoot(kRed, kGreen, kBlue, kWhite);
        X11ScreenCapture capture(display.name());

        // A picture filled by the other kind of capture, which the captures in place then pass by.
        BgraImage filled;
        ASSERT_TRUE(capture.captureMainScreen(filled).has_value());

        auto taken = capture.captureMainScreenInPlace();
        ASSERT_TRUE(taken.has_value());
        EXPECT_EQ(taken->number, 2u);
        EXPECT_TRUE(taken->changed.empty());
        ASSERT_EQ(taken->picture.width, 640);
        ASSERT_EQ(taken->picture.height, 480);
        EXPECT_GE(taken->picture.stride, 640u * 4);
        EXPECT_EQ(taken->screen.width, 640);
        EXPECT_EQ(taken->screen.height, 480);
        EXPECT_EQ(rgbAt(taken->picture, 10, 10), kRed);
        EXPECT_EQ(rgbAt(taken->picture, 630, 10), kGreen);
        EXPECT_EQ(rgbAt(taken->picture, 10, 470), kBlue);
        EXPECT_EQ(rgbAt(taken->picture, 630, 470), kWhite);

        painter.fillRoot(kYellow, 20, 100, 200, 30);
        taken = capture.captureMainScreenInPlace();
        ASSERT_TRUE(taken.has_value());
        EXPECT_EQ(taken->number, 3u);
        EXPECT_EQ(taken->changed.first, 100);
        EXPECT_EQ(taken->changed.end, 130);
        EXPECT_EQ(rgbAt(taken->picture, 20, 100), kYellow);
        EXPECT_EQ(rgbAt(taken->picture, 19, 100), kRed);

        // The band was drawn after the picture was filled: it is filled whole again, not only with
        // the rows that changed since the capture in place.
        const auto rows = capture.captureMainScreen(filled);
        ASSERT_TRUE(rows.has_value());
        EXPECT_EQ(rows->first, 0);
        EXPECT_EQ(rows->end, 480);
        EXPECT_EQ(rgbAt(filled, 20, 100), kYellow);
        EXPECT_EQ(rgbAt(filled, 630, 470), kWhite);
    }
}

TEST(X11ScreenCaptureTest, WithoutADisplayNothingIsCaptured) {
    X11ScreenCapture capture("");
    BgraImage picture;
    EXPECT_FALSE(capture.captureMainScreen(picture).has_value());
    EXPECT_FALSE(capture.captureMainScreenInPlace().has_value());
    EXPECT_TRUE(capture.screens().empty());
}

}  // namespace
}  // namespace corvane::screen
