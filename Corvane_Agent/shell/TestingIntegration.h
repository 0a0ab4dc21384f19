#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/defaults/UserDefaults.h"
#include "platform/notify/NotificationCenter.h"
#include "testing_framework/WebViewAutoReload.h"

// Connects the debug menu and the launch arguments to the web-view testing framework: the page
// under test registers itself and its web view, and the reload and cache requests posted by the
// menu and the arguments become calls of the framework.
namespace corvane {

// Requests that arrive before the first page registers (the launch arguments are handled at
// start-up, long before any page is shown) are held and carried out, in order, when it does; later
// ones act at once. Interval and count are stored at once either way.
//
// Thread-safety: main thread only; the notifications it observes are posted there.
class TestingIntegration {
  public:
    // Every reference must outlive the integration.
    struct Collaborators {
        NotificationCenter& notifications;
        UserDefaults& defaults;
        WebViewAutoReload& testingCore;
        // Where the printed lines go; none: the standard output.
        std::function<void(const std::string&)> print = nullptr;
    };

    // Observes the four requests.
    explicit TestingIntegration(Collaborators collaborators);
    ~TestingIntegration();
    TestingIntegration(const TestingIntegration&) = delete;
    TestingIntegration& operator=(const TestingIntegration&) = delete;

    // The instance the wiring made in debug mode; nullptr in every other build.
    static TestingIntegration* shared();
    static void setShared(std::shared_ptr<TestingIntegration> integration);

    // Called by the page under test each time it is about to be shown. Only weak references are
    // kept: a page that is gone counts as absent.
    void registerAppComponents(std::weak_ptr<void> viewController,
                               std::weak_ptr<DebugWebView> webView);
    bool isInitialized() const { return isInitialized_; }

    void handleToggleAutoReload();
    void handleSetReloadInterval(const Notification& notification);
    void handleSetReloadCount(const Notification& notification);
    void handleClearWebViewCache();
    void startAutoReload(double interval, int maxReloads);
    void stopAutoReload();

  private:
    void print(const std::string& line) const;
    // Runs `request` now, or holds it until the first page registers.
    void whenRegistered(std::function<void()> request);

    Collaborators collaborators_;
    std::vector<ObserverToken> observers_;
    bool isInitialized_ = false;
    bool anyRegistration_ = false;
    std::weak_ptr<void> appStoreViewController_;
    std::weak_ptr<DebugWebView> appStoreWebView_;
    std::vector<std::function<void()>> heldRequests_;
};

}  // namespace corvane
