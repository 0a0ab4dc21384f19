#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <stdlib.h>

#include <QGraphicsEffect>
#include <QUrl>
#include <QWebEngineView>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/notify/NotificationCenter.h"
#include "testing_framework/TestCoreLimits.h"
#include "testing_framework/WebViewTestingCore.h"
#include "testing_framework/qt/QtTestCoreWebView.h"
#include "tests/support/TempRoot.h"
#include "tests/support/qt/QtTestSupport.h"

// The engine's own library trips AddressSanitizer's delete-size check and leaves its allocations
// at exit; neither is this code's.
extern "C" const char* __asan_default_options() {
    return "new_delete_type_mismatch=0:detect_leaks=0";
}

// Staged reloads of a real Qt WebEngine view, on Qt's offscreen platform, of a page on loopback
// that sets a cookie.
namespace corvane::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using testing_framework::qt::QtTestCoreWebView;

struct SeenRequest {
    std::string cacheControl;
    std::string cacheBust;
    std::string cookie;
};

// A page on 127.0.0.1 that sets a cookie; it records the headers that matter of every request.
class CookiePage {
  public:
    CookiePage() {
        server_.Get("/page", [this](const httplib::Request& request, httplib::Response& response) {
            std::size_t number = 0;
            {
                std::lock_guard lock(mutex_);
                requests_.push_back({request.get_header_value("Cache-Control"),
                                     request.get_header_value("X-Cache-Bust"),
                                     request.get_header_value("Cookie")});
                number = requests_.size();
            }
            response.set_header("Set-Cookie", "visit=1");
            response.set_content(
                "<html><body style='font-family:sans-serif;background:#eef4fb'>"
                "<h1>Corvane App Store</h1><p>Visit " +
                    std::to_string(number) + ", fetched without any cache.</p></body></html>",
                "text/html");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    ~CookiePage() {
        server_.stop();
        thread_.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/page"; }
    std::vector<SeenRequest> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

  private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<SeenRequest> requests_;  // guarded by mutex_
};

class WebViewTestingOnTheEngine : public ::testing::Test {
  protected:
    // The engine keeps its profile under HOME: a folder of the run's own.
    static void SetUpTestSuite() {
        static const std::filesystem::path home = [] {
            char pattern[] = "/tmp/corvane-testcore-XXXXXX";
            return std::filesystem::path(mkdtemp(pattern));
        }();
        setenv("HOME", home.c_str(), 1);
    }

    WebViewTestingOnTheEngine() {
        core =
            WebViewTestingCore::make({clock, DispatchQueue::main(), defaults, center,
                                      [this] { return "bust-" + std::to_string(++busts_); },
                                      [this](const std::string& line) { lines.push_back(line); }});
    }
    ~WebViewTestingOnTheEngine() override {
        core.reset();
        clock.advance(10s);
        processEventsUntil([] { return false; }, 100ms);
    }

    bool printed(const std::string& line) const {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    std::size_t count(const std::string& line) const {
        return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
    }

    TempRoot root;
    UserDefaults defaults{"com.brimlow.Corvane-Vorn.testcore"};
    NotificationCenter center;
    ManualClock clock;
    std::vector<std::string> lines;
    std::shared_ptr<WebViewTestingCore> core;

  private:
    int busts_ = 0;
};

TEST_F(WebViewTestingOnTheEngine, EachReloadPassesTheBlankPageAndFetchesWithoutCacheOrCookie) {
    CookiePage page;
    QWebEngineView view;
    view.resize(480, 240);
    std::vector<std::string> addresses;
    QObject::connect(&view, &QWebEngineView::urlChanged,
                     [&](const QUrl& url) { addresses.push_back(url.toString().toStdString()); });
    bool loaded = false;
    QObject::connect(&view, &QWebEngineView::loadFinished, [&](bool) { loaded = true; });
    view.show();
    view.load(QUrl(QString::fromStdString(page.url())));
    ASSERT_TRUE(processEventsUntil([&] { return loaded; }));
    // The cookie comes back on a reload that does not clear it.
    loaded = false;
    view.reload();
    ASSERT_TRUE(processEventsUntil([&] { return loaded; }));
    ASSERT_EQ(page.requests().size(), 2u);
    ASSERT_EQ(page.requests()[1].cookie, "visit=1");

    // Every 3 s: the stages of one reload end 2.5 s after its tick.
    core->startAutoReload(std::make_shared<QtTestCoreWebView>(&view), 3.0, 2);
    for (std::size_t reload = 1; reload <= 2; ++reload) {
        SCOPED_TRACE(reload);
        loaded = false;
        clock.advance(reload == 1 ? 3s : 500ms);
        ASSERT_TRUE(
            processEventsUntil([&] { return loaded && view.url() == QUrl("about:blank"); }));
        EXPECT_NE(view.graphicsEffect(), nullptr);
        // The engine empties its HTTP cache in the background and tells no one when it is done; a
        // load that starts before then can stall. The dwell before stage 4 gives it that time, so
        // here it passes in real time too.
        processEventsUntil([] { return false; }, test_core_limits::kBlankPageDwell);
        loaded = false;
        clock.advance(test_core_limits::kBlankPageDwell);
        ASSERT_TRUE(
            processEventsUntil([&] { return loaded && page.requests().size() == 2 + reload; }));
        clock.advance(1500ms);
        ASSERT_TRUE(processEventsUntil(
            [&] { return count("BG2DO: Stage 6 - Completing reload") == reload; }));
        EXPECT_EQ(view.graphicsEffect(), nullptr);
    }
    EXPECT_TRUE(printed("BG2DO: Automatic reloading complete after 2 reloads"));
    EXPECT_EQ(std::count(addresses.begin(), addresses.end(), "about:blank"), 2);
    EXPECT_EQ(addresses.back(), page.url());

    const auto requests = page.requests();
    ASSERT_EQ(requests.size(), 4u);
    for (std::size_t i = 2; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(requests[i].cacheControl, "no-cache");
        EXPECT_EQ(requests[i].cookie, "");
    }
    EXPECT_EQ(requests[2].cacheBust, "bust-1");
    EXPECT_EQ(requests[3].cacheBust, "bust-2");
    // A view of its own has the engine's default profile, which keeps nothing on disk.
    EXPECT_THAT(lines, Contains("Cleared web view cache for: off-the-record"));

    processEventsUntil([] { return false; }, 1s);
    saveScreenshot(view, "web-view-testing-after-reload");
}

TEST_F(WebViewTestingOnTheEngine, AViewDestroyedWhileReloadingCountsAsNone) {
    auto* view = new QWebEngineView;
    core->setReloadHandler([&] { delete std::exchange(view, nullptr); });
    core->startAutoReload(std::make_shared<QtTestCoreWebView>(view), 1.0, 2);
    clock.advance(1s);
    processEventsUntil([] { return false; }, 100ms);
    EXPECT_EQ(view, nullptr);
    EXPECT_TRUE(printed("Cannot clear cache: WebView data store is not available"));
    EXPECT_EQ(count("BG2DO: ERROR: No WebView available for reloading"), 1u);
    clock.advance(5s);
    processEventsUntil([] { return false; }, 100ms);
    EXPECT_EQ(count("BG2DO: ERROR: No WebView available for reloading"), 2u);
    EXPECT_TRUE(printed("BG2DO: Auto reload stopped"));
}

}  // namespace
}  // namespace corvane::testing
