#include "testing_framework/WebViewTestingCore.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <utility>
#include <vector>

#include "testing_framework/TestCoreLimits.h"

namespace corvane {

namespace {

namespace limits = test_core_limits;

constexpr const char* kNoWebView = "BG2DO: ERROR: No WebView available for reloading";

Clock::Duration timerInterval(double seconds) {
    // Written so that a NaN takes the shortest interval.
    const std::chrono::duration<double> wanted =
        seconds > limits::kShortestInterval.count()
            ? std::min(std::chrono::duration<double>(seconds), limits::kLongestInterval)
            : limits::kShortestInterval;
    return std::chrono::duration_cast<Clock::Duration>(wanted);
}

}  // namespace

std::shared_ptr<WebViewTestingCore> WebViewTestingCore::make(Collaborators collaborators) {
    return std::shared_ptr<WebViewTestingCore>(new WebViewTestingCore(std::move(collaborators)));
}

WebViewTestingCore::WebViewTestingCore(Collaborators collaborators)
    : c_(std::move(collaborators)) {}

WebViewTestingCore::~WebViewTestingCore() {
    if (timer_) {
        timer_->cancel();
    }
}

void WebViewTestingCore::startAutoReload(DebugWebView& webView, double interval, int count) {
    startAutoReload(webView.testCoreWebView(), interval, count);
}

void WebViewTestingCore::startAutoReload(std::shared_ptr<TestCoreWebView> webView, double interval,
                                         int count) {
    print("BG2DO: Starting automatic WebView reloading");
    webView_ = std::move(webView);
    reloadCount_ = 0;
    maxReloads_ = count;
    if (timer_) {
        timer_->cancel();
    }
    reportActive(true);
    timer_ = DispatchTimer::repeating(c_.clock, c_.mainQueue, timerInterval(interval), false,
                                      [weak = weak_from_this()] {
                                          if (const auto self = weak.lock()) {
                                              self->tick();
                                          }
                                      });
}

void WebViewTestingCore::stopAutoReload() {
    if (const auto timer = std::exchange(timer_, nullptr)) {
        timer->cancel();
    }
    reportActive(false);
    print("BG2DO: Auto reload stopped");
}

bool WebViewTestingCore::isReloadTimerActive() const {
    return timer_ && !timer_->isCancelled();
}

void WebViewTestingCore::tick() {
    ++reloadCount_;
    print("BG2DO: Auto reload #" + std::to_string(reloadCount_) + " of " +
          std::to_string(maxReloads_));
    reload();
    // A copy: the handler may replace itself.
    if (const auto handler = reloadHandler_) {
        handler();
    }
    if (reloadCount_ >= maxReloads_) {
        print("BG2DO: Automatic reloading complete after " + std::to_string(reloadCount_) +
              " reloads");
        stopAutoReload();
    }
}

void WebViewTestingCore::reload() {
    const auto webView = liveWebView();
    if (!webView) {
        print(kNoWebView);
        return;
    }
    onMainQueueAfter(Clock::Duration::zero(),
                     [webView](WebViewTestingCore& self) { self.prepareAndBlank(webView); });
}

void WebViewTestingCore::prepareAndBlank(const std::shared_ptr<TestCoreWebView>& webView) {
    webView->setAlpha(limits::kDimmedAlpha);
    webView->stopLoading();
    print("BG2DO: Stage 1 - Preparing reload...");

    clearCache();
    print("BG2DO: Stage 2 - Cache cleared");

    const std::optional<std::string> original = webView->url();
    webView->load(
        {limits::kBlankPage, limits::kUseProtocolCachePolicy, limits::kBlankPageTimeout, {}});
    print("BG2DO: Stage 3 - Navigated to blank page");
    if (!liveWebView()) {
        print(kNoWebView);
        return;
    }
    onMainQueueAfter(limits::kBlankPageDwell, [original, webView](WebViewTestingCore& self) {
        self.loadFresh(original, webView);
    });
}

void WebViewTestingCore::loadFresh(const std::optional<std::string>& original,
                                   const std::shared_ptr<TestCoreWebView>& webView) {
    if (!original) {
        print("BG2DO: Stage 4 - No original URL to reload");
        webView->setAlpha(limits::kRestoredAlpha);
        return;
    }
    print("BG2DO: Stage 4 - Creating fresh request...");
    const TestCoreRequest request{
        *original,
        limits::kReloadIgnoringLocalAndRemoteCacheData,
        limits::kFreshRequestTimeout,
        {{"Cache-Control", "no-cache"}, {"X-Cache-Bust", c_.newCacheBust()}}};

    print("BG2DO: Stage 5 - Loading original content...");
    webView->load(request);
    onMainQueueAfter(limits::kLoadDwell,
                     [webView](WebViewTestingCore& self) { self.complete(webView); });
}

void WebViewTestingCore::complete(const std::shared_ptr<TestCoreWebView>& webView) {
    print("BG2DO: Stage 6 - Completing reload");
    webView->setAlpha(limits::kRestoredAlpha);
}

void WebViewTestingCore::clearCache() {
    const auto webView = liveWebView();
    const auto store = webView ? webView->dataStore() : nullptr;
    if (!store) {
        print("Cannot clear cache: WebView data store is not available");
        return;
    }
    store->removeAllCookies();
    store->fetchCacheRecords([weak = weak_from_this(), store](std::vector<std::string> records) {
        for (auto& record : records) {
            store->removeCacheData([weak, record = std::move(record)] {
                if (const auto self = weak.lock()) {
                    self->print("Cleared web view cache for: " + record);
                }
            });
        }
    });
}

std::shared_ptr<TestCoreWebView> WebViewTestingCore::liveWebView() const {
    return webView_ && webView_->exists() ? webView_ : nullptr;
}

void WebViewTestingCore::reportActive(bool active) {
    c_.defaults.set(auto_reload::kActiveKey, PlistValue(active));
    c_.notifications.post(auto_reload::kStateChanged);
}

void WebViewTestingCore::onMainQueueAfter(Clock::Duration delay,
                                          std::function<void(WebViewTestingCore&)> stage) {
    auto block = [weak = weak_from_this(), stage = std::move(stage)] {
        if (const auto self = weak.lock()) {
            stage(*self);
        }
    };
    if (delay > Clock::Duration::zero()) {
        c_.mainQueue.asyncAfter(c_.clock, delay, std::move(block));
    } else {
        c_.mainQueue.async(std::move(block));
    }
}

void WebViewTestingCore::print(const std::string& line) const {
    if (c_.print) {
        c_.print(line);
        return;
    }
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

}  // namespace corvane
