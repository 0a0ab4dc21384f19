#include "Corvane_Agent/jit_admin/NSAlertUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>

#include "tests/Corvane_Agent/jit_admin/JITWindowTestSupport.h"

namespace corvane::jit {
namespace {

using namespace std::chrono_literals;
using ui::RecordedFloatingWindow;

class NSAlertUtilTest : public ::testing::Test {
  protected:
    NSAlertUtilTest() { installWindowEnvironment(bed_.environment()); }
    // Every alert of the test closes, so that the registries start empty in the next one: the
    // pending dismissals, then the fades they start.
    ~NSAlertUtilTest() override {
        bed_.advance(24h);
        bed_.advance(1s);
    }

    std::shared_ptr<RecordedFloatingWindow> show(const std::string& title,
                                                 const std::string& message, double duration) {
        NSAlertUtil::showAlert(title, message, duration);
        corvane::testing::pumpMainUntilIdle();
        return bed_.windows->windows().back();
    }

    static bool registered(const std::shared_ptr<RecordedFloatingWindow>& window) {
        const auto& windows = NSAlertUtil::alertWindows();
        return std::find(windows.begin(), windows.end(), window) != windows.end();
    }
    static bool dismissalPending(const std::shared_ptr<RecordedFloatingWindow>& window) {
        return NSAlertUtil::pendingDismissals().count(window) == 1;
    }

    testing::WindowTestBed bed_;
};

TEST_F(NSAlertUtilTest, ShownFromAWorkerOnTheMainLoopCentredInTheVisibleArea) {
    std::thread worker([] { NSAlertUtil::showAlert("T", "M", 10); });
    worker.join();
    EXPECT_TRUE(bed_.windows->windows().empty()) << "nothing before the main loop runs";

    corvane::testing::pumpMainUntilIdle();
    ASSERT_EQ(bed_.windows->windows().size(), 1u);
    const auto window = bed_.windows->windows().front();
    EXPECT_EQ(window->kind(), ui::FloatingWindowKind::alert);
    EXPECT_EQ(window->frame(), (ui::ScreenRect{520, 350, 400, 200}));
    EXPECT_EQ(window->timesOrderedFront(), 1);
    EXPECT_EQ(NSAlertUtil::alertWindows(), std::vector<NSAlertUtil::Window>{window});
    EXPECT_TRUE(dismissalPending(window));
    EXPECT_EQ(bed_.lines, std::vector<std::string>{"[UI] Floating alert shown: T: M"});

    testing::WindowTestBed noScreen(std::nullopt);
    installWindowEnvironment(noScreen.environment());
    NSAlertUtil::showAlert("T", "", 0);
    corvane::testing::pumpMainUntilIdle();
    EXPECT_EQ(noScreen.windows->windows().front()->frame(), (ui::ScreenRect{0, 0, 400, 200}));
    noScreen.advance(1s);
    installWindowEnvironment(bed_.environment());
}

TEST_F(NSAlertUtilTest, CardShowsTitleMessageAndOkAndComesUpWhenItHasAppeared) {
    const auto card = show("JIT Access Approved", "Granted until 17:00", 10)->card();
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->title().text, "JIT Access Approved");
    EXPECT_EQ(card->message().text, "Granted until 17:00");
    EXPECT_FALSE(card->message().hidden);
    EXPECT_EQ(card->okButton().text, "OK");

    std::vector<std::string> changes;
    card->setChangeObserver([&](const std::string& name) { changes.push_back(name); });
    EXPECT_FALSE(card->isVisible());
    card->cardDidAppear();
    EXPECT_TRUE(card->isVisible());
    EXPECT_EQ(changes, std::vector<std::string>{ui::AlertCardModel::kIsVisible});

    EXPECT_TRUE(show("JIT Access Revoked", "", 10)->card()->message().hidden) << "no message line";
}

TEST_F(NSAlertUtilTest, FadesTenSecondsAfterCreationAndClosesWhenTheFadeEnds) {
    const Clock::TimePoint created = bed_.clock.now();
    const auto window = show("T", "M", 10);
    bed_.advance(10s - 1ms);
    EXPECT_TRUE(window->alphaAnimations().empty());

    bed_.advance(1ms);
    ASSERT_EQ(window->alphaAnimations().size(), 1u);
    EXPECT_EQ(window->alphaAnimations()[0].alpha, 0);
    EXPECT_EQ(window->alphaAnimations()[0].duration, 300ms);
    EXPECT_EQ(window->alphaAnimations()[0].at, created + 10s);
    EXPECT_FALSE(dismissalPending(window));
    EXPECT_TRUE(registered(window)) << "still fading";

    bed_.advance(300ms - 1ms);
    EXPECT_TRUE(window->isOpen());
    bed_.advance(1ms);
    EXPECT_EQ(window->closedAt(), created + 10s + 300ms);
    EXPECT_FALSE(registered(window));
    EXPECT_EQ(bed_.lines.back(), "[UI] Floating alert closed: T: M");
}

TEST_F(NSAlertUtilTest, OkCancelsThePendingDismissalAndFadesAtOnce) {
    const Clock::TimePoint created = bed_.clock.now();
    const auto window = show("T", "M", 10);
    bed_.advance(3s);
    window->card()->okPressed();
    window->card()->okPressed();
    corvane::testing::pumpMainUntilIdle();
    EXPECT_FALSE(dismissalPending(window));
    ASSERT_EQ(window->alphaAnimations().size(), 1u);
    EXPECT_EQ(window->alphaAnimations()[0].at, created + 3s);

    bed_.advance(300ms);
    EXPECT_EQ(window->closedAt(), created + 3s + 300ms);
    bed_.advance(60s);
    EXPECT_EQ(window->alphaAnimations().size(), 1u) << "the scheduled dismissal never ran";
    EXPECT_EQ(bed_.clock.pendingCount(), 0u);
    EXPECT_TRUE(NSAlertUtil::alertWindows().empty());
}

TEST_F(NSAlertUtilTest, DurationOfNoTimeFadesRightAfterTheAlertIsShown) {
    for (const double duration : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN()}) {
        const Clock::TimePoint shown = bed_.clock.now();
        const auto window = show("T", "M", duration);
        EXPECT_EQ(window->timesOrderedFront(), 1) << duration;
        ASSERT_EQ(window->alphaAnimations().size(), 1u) << duration;
        EXPECT_EQ(window->alphaAnimations()[0].at, shown) << duration;
        bed_.advance(300ms);
        EXPECT_EQ(window->closedAt(), shown + 300ms) << duration;
    }
}

TEST_F(NSAlertUtilTest, StackedAlertsStandOneBelowTheOtherAndCloseEachOnItsOwn) {
    const auto lower = show("First", "M", 10);
    bed_.advance(2s);
    const auto upper = show("Second", "M", 10);
    EXPECT_EQ(lower->frame(), (ui::ScreenRect{520, 350, 400, 200}));
    EXPECT_EQ(upper->frame(), (ui::ScreenRect{520, 570, 400, 200})) << "below, 20 points apart";
    EXPECT_EQ(NSAlertUtil::alertWindows(), (std::vector<NSAlertUtil::Window>{lower, upper}));

    upper->card()->okPressed();
    corvane::testing::pumpMainUntilIdle();
    bed_.advance(300ms);
    EXPECT_FALSE(upper->isOpen());
    EXPECT_TRUE(lower->isOpen());
    EXPECT_EQ(NSAlertUtil::alertWindows(), std::vector<NSAlertUtil::Window>{lower});

    bed_.advance(8s - 300ms - 1ms);
    EXPECT_TRUE(lower->isOpen()) << "until its own dismissal";
    bed_.advance(1ms);
    bed_.advance(300ms);
    EXPECT_FALSE(lower->isOpen());
    EXPECT_TRUE(NSAlertUtil::alertWindows().empty());
}

}  // namespace
}  // namespace corvane::jit
