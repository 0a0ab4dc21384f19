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

TEST(X11ScreenCaptureTest, WithoutADisplayNothingIsCaptured) {
    X11ScreenCapture capture("");
    BgraImage picture;
    EXPECT_FALSE(capture.captureMainScreen(picture).has_value());
    EXPECT_TRUE(capture.screens().empty());
}

}  // namespace
}  // namespace corvane::screen
