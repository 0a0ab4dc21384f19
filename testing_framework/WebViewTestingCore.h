#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchTimer.h"
#include "platform/notify/NotificationCenter.h"
#include "testing_framework/TestCoreWebView.h"
#include "testing_framework/WebViewAutoReload.h"

// Reloads one web view on a repeating timer, each reload in six stages: dim the view and stop its
// loading, clear its caches and cookies, load the blank page, build a fresh request for the
// remembered address that no cache may answer, load it, and restore the view. Progress is
// printed in lines that begin "BG2DO: "; "AutoReloadActive" and "AutoReloadStateChanged" report
// whether the timer runs.
//
// The wiring makes one for the process. The web view is held through the adapter's guarded
// handle: a view that the toolkit destroyed counts as no web view.
//
// Thread-safety: main thread only; the timer and the delayed stages run on the main queue. A
// stop cancels the timer, not the stages of a reload that has begun: they finish. Nothing
// survives the process.
namespace corvane {

class WebViewTestingCore : public WebViewAutoReload,
                           public std::enable_shared_from_this<WebViewTestingCore> {
  public:
    // Every reference must outlive the framework.
    struct Collaborators {
        Clock& clock;
        DispatchQueue& mainQueue;
        // The agent's own domain.
        UserDefaults& defaults;
        NotificationCenter& notifications;
        // A new random UUID text for each fresh request's "X-Cache-Bust".
        std::function<std::string()> newCacheBust;
        // Where the progress lines go; none: the standard output.
        std::function<void(const std::string&)> print = nullptr;
    };

    static std::shared_ptr<WebViewTestingCore> make(Collaborators collaborators);
    ~WebViewTestingCore() override;
    WebViewTestingCore(const WebViewTestingCore&) = delete;
    WebViewTestingCore& operator=(const WebViewTestingCore&) = delete;

    // Starts, or starts again from count 0, reloading `webView` every `interval` seconds until
    // `count` reloads have run; a count of 0 or less still reloads once.
    void startAutoReload(std::shared_ptr<TestCoreWebView> webView, double interval, int count);
    // A page's web view, as the framework drives it.
    void startAutoReload(DebugWebView& webView, double interval, int count) override;
    void stopAutoReload() override;
    bool isReloadTimerActive() const override;
    // Removes the stored view's cookies and cache data.
    void clearCache() override;

    int currentReloadCount() const { return reloadCount_; }
    // Called after each tick has started its reload.
    const std::function<void()>& reloadHandler() const { return reloadHandler_; }
    void setReloadHandler(std::function<void()> handler) { reloadHandler_ = std::move(handler); }
    // Kept for the agent; nothing of the framework reads it.
    void setUseStaticPage(bool useStaticPage) { useStaticPage_ = useStaticPage; }
    bool useStaticPage() const { return useStaticPage_; }

  private:
    explicit WebViewTestingCore(Collaborators collaborators);
    void tick();
    void reload();
    void prepareAndBlank(const std::shared_ptr<TestCoreWebView>& webView);
    void loadFresh(const std::optional<std::string>& original,
                   const std::shared_ptr<TestCoreWebView>& webView);
    void complete(const std::shared_ptr<TestCoreWebView>& webView);
    // The stored view while the toolkit's view exists; none otherwise.
    std::shared_ptr<TestCoreWebView> liveWebView() const;
    void reportActive(bool active);
    void print(const std::string& line) const;
    // Runs `stage` on the main queue after `delay`, unless the framework is gone by then.
    void onMainQueueAfter(Clock::Duration delay, std::function<void(WebViewTestingCore&)> stage);

    Collaborators c_;
    std::shared_ptr<TestCoreWebView> webView_;
    std::shared_ptr<DispatchTimer> timer_;
    int reloadCount_ = 0;
    int maxReloads_ = 0;
    std::function<void()> reloadHandler_;
    bool useStaticPage_ = false;
};

}  // namespace corvane
