#include "platform/screen/X11ScreenModes.h"

#include <gtest/gtest.h>

// After gtest, whose names Xlib's macros would otherwise replace.
#include <X11/Xlib.h>

#include <algorithm>
#include <memory>

#include "tests/support/DummyXorg.h"

namespace corvane::screen {
namespace {

// The root window's size as a new client sees it.
ScreenMode rootSizeOf(const std::string& displayName) {
    Display* display = XOpenDisplay(displayName.c_str());
    if (display == nullptr) {
        return {};
    }
    const ScreenMode size{DisplayWidth(display, DefaultScreen(display)),
                          DisplayHeight(display, DefaultScreen(display))};
    XCloseDisplay(display);
    return size;
}

TEST(X11ScreenModes, SwitchesTheOutputAndResizesTheRootBothWays) {
    const testing::DummyXorg server;
    ASSERT_FALSE(server.name().empty()) << "Xorg with the dummy driver did not start";
    X11ScreenModes modes(server.name());
    const ScreenMode full{1920, 1080};
    const ScreenMode lowered{1280, 800};
    EXPECT_EQ(modes.current(), full);
    const auto offered = modes.offered();
    EXPECT_NE(std::find(offered.begin(), offered.end(), lowered), offered.end());
    EXPECT_EQ(std::count(offered.begin(), offered.end(), full), 1) << "each size once";

    ASSERT_TRUE(modes.switchTo(lowered));
    EXPECT_EQ(modes.current(), lowered);
    EXPECT_EQ(rootSizeOf(server.name()), lowered);

    ASSERT_TRUE(modes.switchTo(full));
    EXPECT_EQ(modes.current(), full);
    EXPECT_EQ(rootSizeOf(server.name()), full);
}

TEST(X11ScreenModes, ASizeNotOfferedOrNoDisplayChangesNothing) {
    const testing::DummyXorg server;
    ASSERT_FALSE(server.name().empty()) << "Xorg with the dummy driver did not start";
    X11ScreenModes modes(server.name());
    EXPECT_FALSE(modes.switchTo({1234, 567}));
    EXPECT_EQ(modes.current(), (ScreenMode{1920, 1080}));

    X11ScreenModes nowhere("");
    EXPECT_EQ(nowhere.current(), std::nullopt);
    EXPECT_TRUE(nowhere.offered().empty());
    EXPECT_FALSE(nowhere.switchTo({1280, 800}));
}

}  // namespace
}  // namespace corvane::screen
