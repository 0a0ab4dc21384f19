#include "Corvane_Agent/jit_admin/TimerNotificationUtil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

#include "Corvane_Agent/jit_admin/RightBottomTimerNotification.h"
#include "tests/Corvane_Agent/jit_admin/JITWindowTestSupport.h"
#include "tests/support/RecordingLogWriter.h"

namespace corvane::jit {
namespace {

using namespace std::chrono_literals;
using ui::RecordedFloatingWindow;

constexpr const char* kMessage = "You are admin user now";
constexpr const char* kTitle = "Remaining Just-In-Time Admin Access duration";
constexpr const char* kIdentifier = "jit-J1-notification";

// Runs `call` in a block of the main loop, as the agent's callers do.
void onMain(std::function<void()> call) {
    DispatchQueue::main().async(std::move(call));
    corvane::testing::pumpMainUntilIdle();
}

class TimerNotificationTest : public ::testing::Test {
  protected:
    void show(TimerNotificationUtil& timer, double duration, std::function<void()> completion,
              const std::string& identifier = kIdentifier) {
        onMain([&] {
            timer.showTimerNotification(kMessage, kTitle, duration, identifier, completion);
        });
    }

    std::shared_ptr<RecordedFloatingWindow> lastWindow() const {
        return bed_.windows->windows().back();
    }
    std::string sessionTime() const { return lastWindow()->content()->sessionTime().text; }

    testing::WindowTestBed bed_;
    std::shared_ptr<corvane::testing::RecordingLogWriter> log_ =
        corvane::testing::RecordingLogWriter::install();
    int completions_ = 0;
    std::function<void()> countCompletion_ = [this] { ++completions_; };
};

TEST_F(TimerNotificationTest, CountsDownEachSecondThenClosesAndCompletesOnce) {
    TimerNotificationUtil timer(bed_.environment());
    bool closedBeforeCompletion = false;
    show(timer, 5, [&] {
        closedBeforeCompletion = !lastWindow()->isOpen();
        ++completions_;
    });
    EXPECT_TRUE(timer.isVisible());
    const auto window = lastWindow();
    EXPECT_EQ(window->kind(), ui::FloatingWindowKind::countdown);
    EXPECT_EQ(window->frame(), (ui::ScreenRect{1030, 695, 380, 150}));
    EXPECT_EQ(window->title(), kTitle);
    EXPECT_EQ(window->content()->message().text, kMessage);

    std::vector<std::string> shown{sessionTime()};
    for (int second = 1; second <= 5; ++second) {
        bed_.advance(1s);
        shown.push_back(sessionTime());
    }
    EXPECT_EQ(shown,
              (std::vector<std::string>{"Session Time: 00:00:05", "Session Time: 00:00:04",
                                        "Session Time: 00:00:03", "Session Time: 00:00:02",
                                        "Session Time: 00:00:01", "Session Time: 00:00:00"}));
    EXPECT_TRUE(window->isOpen());
    EXPECT_EQ(completions_, 0);

    bed_.advance(1s);
    EXPECT_FALSE(window->isOpen());
    EXPECT_TRUE(closedBeforeCompletion);
    EXPECT_EQ(completions_, 1);
    EXPECT_FALSE(timer.isVisible());
    EXPECT_EQ(timer.currentIdentifier(), kIdentifier);
    EXPECT_EQ(bed_.lines,
              (std::vector<std::string>{
                  std::string("[UI] Countdown window shown: ") + kTitle + ": " + kMessage,
                  std::string("[UI] Countdown window closed: ") + kTitle + ": " + kMessage}));

    bed_.advance(10s);
    EXPECT_EQ(completions_, 1);
    EXPECT_EQ(bed_.clock.pendingCount(), 0u) << "the timer stopped";
}

TEST_F(TimerNotificationTest, NothingLeftToCountFinishesAtTheNextTick) {
    struct Case {
        double duration;
        const char* shown;
        Clock::Duration completesAfter;
    };
    const Case cases[] = {
        {0, "Session Time: 00:00:00", 1s},
        {-3, "Session Time: 00:00:00", 1s},
        {std::numeric_limits<double>::quiet_NaN(), "Session Time: 00:00:00", 1s},
        {0.9, "Session Time: 00:00:00", 2s},
    };
    for (const auto& c : cases) {
        TimerNotificationUtil timer(bed_.environment());
        completions_ = 0;
        show(timer, c.duration, countCompletion_);
        EXPECT_EQ(sessionTime(), c.shown) << c.duration;
        bed_.advance(c.completesAfter - 1ms);
        EXPECT_EQ(completions_, 0) << c.duration;
        bed_.advance(1ms);
        EXPECT_EQ(completions_, 1) << c.duration;
        EXPECT_FALSE(lastWindow()->isOpen()) << c.duration;
    }
}

TEST(RightBottomTimerNotificationTest, FormatsHoursMinutesAndSeconds) {
    const std::pair<double, const char*> cases[] = {
        {3725, "01:02:05"},  {7200, "02:00:00"}, {360000, "100:00:00"},      {0.9, "00:00:00"},
        {59.99, "00:00:59"}, {-5, "00:00:00"},   {std::nan(""), "00:00:00"},
    };
    for (const auto& [seconds, text] : cases) {
        EXPECT_EQ(RightBottomTimerNotification::formatTime(seconds), text) << seconds;
    }
}

TEST_F(TimerNotificationTest, CancelClosesAtOnceWithoutCompletionAndASecondOnlyLogs) {
    TimerNotificationUtil timer(bed_.environment());
    show(timer, 5, countCompletion_);
    bed_.advance(2s);
    onMain([&] {
        timer.cancelAllNotifications();
        EXPECT_FALSE(lastWindow()->isOpen()) << "closed at once";
    });
    EXPECT_FALSE(timer.isVisible());
    EXPECT_EQ(timer.currentIdentifier(), std::nullopt);
    const auto entries = log_->entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].message, "Cancelling all active notifications");
    EXPECT_EQ(entries[1].message, "All notifications cancelled");
    EXPECT_EQ(entries[1].name, "cancelAllNotifications");
    EXPECT_EQ(entries[1].level, LogLevel::INFO);

    const double remaining = timer.timeRemaining();
    onMain([&] { timer.cancelAllNotifications(); });
    EXPECT_TRUE(log_->has(LogLevel::INFO, "No active notifications to cancel"));
    EXPECT_EQ(log_->entries().size(), 4u);
    EXPECT_EQ(timer.timeRemaining(), remaining);

    bed_.advance(30s);
    EXPECT_EQ(completions_, 0);
    EXPECT_EQ(timer.timeRemaining(), remaining) << "no tick after the cancel";
    EXPECT_EQ(bed_.windows->windows().size(), 1u);
}

TEST_F(TimerNotificationTest, CancelFromAWorkerRunsOnTheMainLoopInCallOrder) {
    TimerNotificationUtil timer(bed_.environment());
    show(timer, 5, countCompletion_);
    bed_.advance(1s);

    std::thread worker([&] { timer.cancelAllNotifications(); });
    worker.join();
    corvane::testing::pumpMainUntilIdle();
    EXPECT_FALSE(lastWindow()->isOpen());
    EXPECT_FALSE(timer.isVisible());
    bed_.advance(10s);
    EXPECT_EQ(timer.timeRemaining(), 4) << "no tick after the cancel";
    EXPECT_EQ(completions_, 0);

    // A cancel still waiting for the main loop does not cancel the countdown shown after it.
    show(timer, 5, countCompletion_, "jit-J2-notification");
    std::thread canceller([&] { timer.cancelAllNotifications(); });
    canceller.join();
    onMain([&] {
        timer.showTimerNotification(kMessage, kTitle, 3, "jit-J3-notification", countCompletion_);
    });
    EXPECT_TRUE(timer.isVisible());
    EXPECT_EQ(timer.currentIdentifier(), "jit-J3-notification");
    EXPECT_EQ(bed_.windows->openWindows().size(), 1u);
    bed_.advance(4s);
    EXPECT_EQ(completions_, 1);
}

TEST_F(TimerNotificationTest, ShowingAgainReplacesTheWindowAndDropsTheFirstCompletion) {
    TimerNotificationUtil timer(bed_.environment());
    int firstCompletions = 0;
    show(timer, 5, [&] { ++firstCompletions; });
    bed_.advance(2s);
    show(timer, 3, countCompletion_, "jit-J2-notification");
    EXPECT_EQ(bed_.windows->openWindows().size(), 1u);
    EXPECT_EQ(sessionTime(), "Session Time: 00:00:03");
    bed_.advance(4s);
    EXPECT_EQ(completions_, 1);
    bed_.advance(10s);
    EXPECT_EQ(firstCompletions, 0);
    EXPECT_TRUE(bed_.windows->openWindows().empty());
}

TEST_F(TimerNotificationTest, DestroyedControllerStopsItsTimerAndClosesItsWindow) {
    for (const bool fromWorker : {false, true}) {
        auto timer = std::make_unique<TimerNotificationUtil>(bed_.environment());
        show(*timer, 5, countCompletion_);
        bed_.advance(1s);
        if (fromWorker) {
            std::thread worker([&] { timer.reset(); });
            worker.join();
            corvane::testing::pumpMainUntilIdle();
        } else {
            onMain([&] { timer.reset(); });
        }
        EXPECT_FALSE(lastWindow()->isOpen()) << fromWorker;
        bed_.advance(10s);
        EXPECT_EQ(completions_, 0) << fromWorker;
        EXPECT_EQ(bed_.clock.pendingCount(), 0u) << fromWorker;
    }
}

TEST_F(TimerNotificationTest, WithoutAScreenTheWindowStaysAtTheOrigin) {
    testing::WindowTestBed noScreen(std::nullopt);
    TimerNotificationUtil timer(noScreen.environment());
    onMain([&] { timer.showTimerNotification(kMessage, kTitle, 1, kIdentifier, nullptr); });
    EXPECT_EQ(noScreen.windows->windows().back()->frame(), (ui::ScreenRect{0, 0, 380, 150}));
    noScreen.advance(2s);
    EXPECT_FALSE(timer.isVisible());
}

}  // namespace
}  // namespace corvane::jit
