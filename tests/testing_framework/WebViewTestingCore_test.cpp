#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/notify/NotificationCenter.h"
#include "testing_framework/WebViewTestingCore.h"
#include "tests/support/MainLoop.h"
#include "tests/support/TempRoot.h"
#include "tests/testing_framework/RecordingTestCoreWebView.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;
using testing::RecordingTestCoreWebView;

constexpr const char* kStore = "http://127.0.0.1:8443/store";
constexpr const char* kNoWebView = "BG2DO: ERROR: No WebView available for reloading";

class WebViewTestingCoreTest : public ::testing::Test {
  protected:
    WebViewTestingCoreTest() {
        center_.addObserver(auto_reload::kStateChanged, nullptr, [this](const Notification&) {
            activeAtEachPost.push_back(defaults_.boolean(auto_reload::kActiveKey).value_or(false));
        });
    }
    // Delayed stages still pending run into a framework that is gone.
    ~WebViewTestingCoreTest() override {
        core.reset();
        clock.advance(10s);
        testing::pumpMainUntilIdle();
    }

    std::shared_ptr<RecordingTestCoreWebView> makeView(
        std::optional<std::string> address = std::string(kStore)) {
        return std::make_shared<RecordingTestCoreWebView>(timeline, std::move(address));
    }

    // Moves the clock in steps of at most 50 ms and runs what fell due on the main queue after
    // each, so that stages scheduled by the main queue's blocks fall due in the same advance.
    void advance(Clock::Duration duration) {
        while (duration > Clock::Duration::zero()) {
            const Clock::Duration step = std::min<Clock::Duration>(duration, 50ms);
            clock.advance(step);
            testing::pumpMainUntilIdle();
            duration -= step;
        }
    }

    // The timeline's lines added since the last call.
    std::vector<std::string> newLines() {
        std::vector<std::string> lines(timeline->begin() + static_cast<long>(seen_),
                                       timeline->end());
        seen_ = timeline->size();
        return lines;
    }

    // The lines that begin with `prefix`, in order.
    std::vector<std::string> linesStarting(const std::string& prefix) const {
        std::vector<std::string> found;
        for (const auto& line : *timeline) {
            if (line.rfind(prefix, 0) == 0) {
                found.push_back(line);
            }
        }
        return found;
    }

    bool active() { return defaults_.boolean(auto_reload::kActiveKey).value_or(false); }

    RecordingTestCoreWebView::Timeline timeline = std::make_shared<std::vector<std::string>>();
    std::vector<bool> activeAtEachPost;
    ManualClock clock;

  private:
    testing::TempRoot root_;
    UserDefaults defaults_{"com.brimlow.Corvane-Vorn.testcore"};
    NotificationCenter center_;
    int busts_ = 0;
    std::size_t seen_ = 0;

  protected:
    std::shared_ptr<WebViewTestingCore> core =
        WebViewTestingCore::make({clock, DispatchQueue::main(), defaults_, center_,
                                  [this] { return "bust-" + std::to_string(++busts_); },
                                  [this](const std::string& line) { timeline->push_back(line); }});
};

TEST_F(WebViewTestingCoreTest, CountedRunReportsItsStateAndStopsAfterTheLastReload) {
    const auto view = makeView();
    EXPECT_FALSE(core->isReloadTimerActive());
    std::vector<std::string> handled;
    core->setReloadHandler([&] { handled.push_back(timeline->back()); });

    core->startAutoReload(view, 2.0, 3);
    EXPECT_THAT(newLines(), ElementsAre("BG2DO: Starting automatic WebView reloading"));
    EXPECT_TRUE(active());
    EXPECT_THAT(activeAtEachPost, ElementsAre(true));
    EXPECT_TRUE(core->isReloadTimerActive());

    advance(1999ms);
    EXPECT_THAT(newLines(), IsEmpty());
    advance(1ms);
    // The handler runs once the tick has started its reload, before the reload's stages.
    EXPECT_THAT(handled, ElementsAre("BG2DO: Auto reload #1 of 3"));
    advance(4s);

    EXPECT_THAT(linesStarting("BG2DO: Auto"),
                ElementsAre("BG2DO: Auto reload #1 of 3", "BG2DO: Auto reload #2 of 3",
                            "BG2DO: Auto reload #3 of 3",
                            "BG2DO: Automatic reloading complete after 3 reloads",
                            "BG2DO: Auto reload stopped"));
    EXPECT_EQ(handled.size(), 3u);
    EXPECT_EQ(core->currentReloadCount(), 3);
    EXPECT_FALSE(active());
    EXPECT_THAT(activeAtEachPost, ElementsAre(true, false));
    EXPECT_FALSE(core->isReloadTimerActive());

    advance(10s);
    EXPECT_THAT(linesStarting("BG2DO: Auto reload #"), Not(Contains("BG2DO: Auto reload #4 of 3")));
    EXPECT_EQ(linesStarting("BG2DO: Stage 6").size(), 3u);
}

TEST_F(WebViewTestingCoreTest, OneReloadGoesThroughTheSixStagesOnTheClock) {
    const auto view = makeView();
    core->startAutoReload(view, 10.0, 5);
    newLines();

    advance(10s);
    EXPECT_THAT(
        newLines(),
        ElementsAre("BG2DO: Auto reload #1 of 5", "view: alpha 0.5", "view: stop",
                    "BG2DO: Stage 1 - Preparing reload...", "view: cookies removed",
                    "view: cache removed", "Cleared web view cache for: Default",
                    "BG2DO: Stage 2 - Cache cleared", "view: load about:blank policy 0 timeout 60",
                    "BG2DO: Stage 3 - Navigated to blank page"));
    advance(999ms);
    EXPECT_THAT(newLines(), IsEmpty());
    advance(1ms);
    EXPECT_THAT(newLines(),
                ElementsAre("BG2DO: Stage 4 - Creating fresh request...",
                            "BG2DO: Stage 5 - Loading original content...",
                            std::string("view: load ") + kStore +
                                " policy 4 timeout 30 Cache-Control=no-cache X-Cache-Bust=bust-1"));
    advance(1499ms);
    EXPECT_THAT(newLines(), IsEmpty());
    advance(1ms);
    EXPECT_THAT(newLines(), ElementsAre("BG2DO: Stage 6 - Completing reload", "view: alpha 1"));

    // The next reload returns to the same address with a cache-bust value of its own.
    advance(11s);
    ASSERT_EQ(view->loads.size(), 4u);
    EXPECT_EQ(view->loads[3].url, kStore);
    EXPECT_NE(view->loads[3].headers, view->loads[1].headers);
    core->stopAutoReload();
}

TEST_F(WebViewTestingCoreTest, ACountOfZeroOrLessStillReloadsOnce) {
    for (const int count : {0, -3}) {
        SCOPED_TRACE(count);
        const auto view = makeView();
        core->startAutoReload(view, 1.0, count);
        advance(5s);
        EXPECT_THAT(linesStarting("BG2DO: Auto"),
                    ElementsAre("BG2DO: Auto reload #1 of " + std::to_string(count),
                                "BG2DO: Automatic reloading complete after 1 reloads",
                                "BG2DO: Auto reload stopped"));
        EXPECT_THAT(*timeline, Contains("BG2DO: Stage 6 - Completing reload"));
        EXPECT_FALSE(core->isReloadTimerActive());
        timeline->clear();
    }
}

TEST_F(WebViewTestingCoreTest, IntervalsTheClockCannotTakeAreKeptInRange) {
    struct Case {
        double interval;
        Clock::Duration firstTick;
    };
    const double huge = 1e300;
    for (const Case& c :
         {Case{0.0, 1ms}, Case{-5.0, 1ms}, Case{std::numeric_limits<double>::quiet_NaN(), 1ms},
          Case{huge, 24h * 365 * 101}}) {
        SCOPED_TRACE(c.interval);
        core->startAutoReload(nullptr, c.interval, 1);
        clock.advance(c.firstTick);
        testing::pumpMainUntilIdle();
        EXPECT_THAT(*timeline, Contains("BG2DO: Auto reload #1 of 1"));
        timeline->clear();
    }
}

TEST_F(WebViewTestingCoreTest, WithoutAWebViewEachTickReportsItAndStillCounts) {
    core->startAutoReload(nullptr, 1.0, 2);
    newLines();
    advance(2s);
    EXPECT_THAT(newLines(),
                ElementsAre("BG2DO: Auto reload #1 of 2", kNoWebView, "BG2DO: Auto reload #2 of 2",
                            kNoWebView, "BG2DO: Automatic reloading complete after 2 reloads",
                            "BG2DO: Auto reload stopped"));
}

TEST_F(WebViewTestingCoreTest, AViewWithoutAnAddressIsRestoredInStageFour) {
    const auto view = makeView(std::nullopt);
    core->startAutoReload(view, 1.0, 1);
    advance(1s);
    newLines();
    advance(1s);
    EXPECT_THAT(newLines(),
                ElementsAre("BG2DO: Stage 4 - No original URL to reload", "view: alpha 1"));
    advance(5s);
    EXPECT_THAT(newLines(), IsEmpty());
    ASSERT_EQ(view->loads.size(), 1u);
    EXPECT_EQ(view->loads[0].url, "about:blank");
}

TEST_F(WebViewTestingCoreTest, AViewDestroyedWhileReloadingCountsAsNone) {
    const auto view = makeView();
    // The handler runs after the tick has posted the stages and before they run.
    core->setReloadHandler([&] { view->destroy(); });
    core->startAutoReload(view, 1.0, 2);
    advance(1s);
    EXPECT_THAT(linesStarting(""),
                ElementsAre("BG2DO: Starting automatic WebView reloading",
                            "BG2DO: Auto reload #1 of 2", "BG2DO: Stage 1 - Preparing reload...",
                            "Cannot clear cache: WebView data store is not available",
                            "BG2DO: Stage 2 - Cache cleared",
                            "BG2DO: Stage 3 - Navigated to blank page", kNoWebView));
    newLines();
    advance(5s);
    EXPECT_THAT(newLines(), ElementsAre("BG2DO: Auto reload #2 of 2", kNoWebView,
                                        "BG2DO: Automatic reloading complete after 2 reloads",
                                        "BG2DO: Auto reload stopped"));
}

TEST_F(WebViewTestingCoreTest, AViewDestroyedBeforeTheFreshLoadIsLeftAlone) {
    const auto view = makeView();
    core->startAutoReload(view, 10.0, 1);
    advance(10s);
    view->destroy();
    newLines();
    advance(5s);
    EXPECT_THAT(newLines(), ElementsAre("BG2DO: Stage 4 - Creating fresh request...",
                                        "BG2DO: Stage 5 - Loading original content...",
                                        "BG2DO: Stage 6 - Completing reload"));
    EXPECT_EQ(view->loads.size(), 1u);
}

TEST_F(WebViewTestingCoreTest, AStopLetsTheStagesOfABegunReloadFinish) {
    const auto view = makeView();
    core->startAutoReload(view, 1.0, 5);
    advance(1s);
    core->stopAutoReload();
    EXPECT_FALSE(core->isReloadTimerActive());
    EXPECT_FALSE(active());
    newLines();

    advance(1s);
    advance(1500ms);
    const auto lines = newLines();
    EXPECT_THAT(lines, Contains("BG2DO: Stage 5 - Loading original content..."));
    EXPECT_EQ(lines.back(), "view: alpha 1");
    advance(10s);
    EXPECT_THAT(newLines(), IsEmpty());
    EXPECT_EQ(core->currentReloadCount(), 1);
}

TEST_F(WebViewTestingCoreTest, AStartWhileRunningBeginsAgainWithTheNewValues) {
    const auto first = makeView();
    const auto second = makeView("http://127.0.0.1:8443/other");
    core->startAutoReload(first, 1.0, 5);
    advance(2s);
    EXPECT_EQ(core->currentReloadCount(), 2);

    core->startAutoReload(second, 3.0, 2);
    EXPECT_EQ(core->currentReloadCount(), 0);
    EXPECT_THAT(activeAtEachPost, ElementsAre(true, true));
    advance(2s);
    EXPECT_EQ(core->currentReloadCount(), 0);
    advance(1s);
    EXPECT_THAT(linesStarting("BG2DO: Auto reload #"),
                ElementsAre("BG2DO: Auto reload #1 of 5", "BG2DO: Auto reload #2 of 5",
                            "BG2DO: Auto reload #1 of 2"));
    advance(5s);
    ASSERT_EQ(second->loads.size(), 4u);
    EXPECT_EQ(second->loads[1].url, "http://127.0.0.1:8443/other");
    EXPECT_EQ(first->loads.size(), 4u);
    EXPECT_FALSE(core->isReloadTimerActive());
}

TEST_F(WebViewTestingCoreTest, ClearCacheRemovesCookiesAndEveryCacheRecord) {
    struct Case {
        const char* name;
        bool withView;
        bool hasDataStore;
        std::vector<std::string> records;
        std::vector<std::string> lines;
    };
    const std::string unavailable = "Cannot clear cache: WebView data store is not available";
    const std::vector<Case> cases = {
        {"no view", false, true, {"Default"}, {unavailable}},
        {"no data store", true, false, {"Default"}, {unavailable}},
        {"two records",
         true,
         true,
         {"Default", "Shared"},
         {"view: cookies removed", "view: cache removed", "Cleared web view cache for: Default",
          "view: cache removed", "Cleared web view cache for: Shared"}},
        {"no records", true, true, {}, {"view: cookies removed"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto view = makeView();
        view->hasDataStore = c.hasDataStore;
        view->cacheRecords = c.records;
        core->startAutoReload(c.withView ? view : nullptr, 60.0, 1);
        core->stopAutoReload();
        newLines();
        core->clearCache();
        EXPECT_EQ(newLines(), c.lines);
    }

    core->setUseStaticPage(true);
    EXPECT_TRUE(core->useStaticPage());
}

}  // namespace
}  // namespace corvane
