#include "platform/screen/X11ScreenModes.h"

#include <gtest/gtest.h>
#include <signal.h>

// After gtest, whose names Xlib's macros would otherwise replace.
#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

#include "tests/support/DummyXorg.h"
#include "tests/support/PrivateDisplay.h"

namespace corvane::screen {
namespace {

using namespace std::chrono_literals;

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

TEST(X11ScreenModes, AServerThatDoesNotAnswerIsReadAsNoDisplay) {
    testing::PrivateDisplay server;
    ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
    // Long enough for any loaded machine: an answering server ends the wait at once.
    X11ScreenModes answering(server.name(), 30s);
    const auto mode = answering.current();
    ASSERT_TRUE(mode.has_value());

    ASSERT_EQ(::kill(server.pid(), SIGSTOP), 0);
    X11ScreenModes held(server.name(), 200ms);
    EXPECT_EQ(held.current(), std::nullopt);
    EXPECT_TRUE(held.offered().empty());
    ASSERT_EQ(::kill(server.pid(), SIGCONT), 0);

    // The read left waiting ends once the server serves again; then reads answer again.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (answering.current() != mode && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(answering.current(), mode);
    EXPECT_FALSE(answering.offered().empty());
}

}  // namespace
}  // namespace corvane::screen
