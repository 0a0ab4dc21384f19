#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Corvane_Agent/jit_admin/JITWindowEnvironment.h"
#include "platform/dispatch/Clock.h"
#include "platform/ui/FloatingWindows.h"
#include "tests/support/MainLoop.h"

namespace corvane::jit::testing {

// The screen of the tests: 1440 points wide, a menu bar of 25 above and a dock of 25 below.
inline constexpr ui::ScreenRect kVisibleFrame{0, 25, 1440, 850};

// A manual clock, recording windows whose "[UI] " lines are kept, and the main queue driven by
// the test's thread.
struct WindowTestBed {
    explicit WindowTestBed(std::optional<ui::ScreenRect> visibleFrame = kVisibleFrame)
        : screen(std::make_shared<ui::FixedMainScreen>(visibleFrame)) {}

    WindowEnvironment environment() {
        return WindowEnvironment{&clock, &DispatchQueue::main(), windows, screen};
    }

    void advance(Clock::Duration by) {
        clock.advance(by);
        corvane::testing::pumpMainUntilIdle();
    }

    ManualClock clock;
    std::vector<std::string> lines;
    std::shared_ptr<ui::RecordingFloatingWindowLayer> windows =
        std::make_shared<ui::RecordingFloatingWindowLayer>(
            clock, [this](const std::string& line) { lines.push_back(line); });
    std::shared_ptr<ui::FixedMainScreen> screen;
};

}  // namespace corvane::jit::testing
