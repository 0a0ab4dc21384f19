#include "Corvane_Agent/shell/TestingIntegration.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <utility>

#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/shell/DebugLimits.h"
#include "Corvane_Agent/shell/DebugMenu.h"

namespace corvane {

namespace {

std::mutex sharedMutex;
std::shared_ptr<TestingIntegration> sharedIntegration;  // guarded by sharedMutex

// Seconds as the debug lines show them: the shortest exact form, whole numbers with ".0".
std::string secondsText(double seconds) {
    char buffer[64];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, seconds);
    std::string text(buffer, error == std::errc() ? end : buffer);
    if (text.find_first_of(".eni") == std::string::npos) {
        text += ".0";
    }
    return text;
}

const char* flag(bool value) {
    return value ? "true" : "false";
}

}  // namespace

TestingIntegration::TestingIntegration(Collaborators collaborators)
    : collaborators_(std::move(collaborators)) {
    NotificationCenter& center = collaborators_.notifications;
    observers_.push_back(center.addObserver(
        DebugMenu::kToggleAutoReload, nullptr,
        [this](const Notification&) { whenRegistered([this] { handleToggleAutoReload(); }); }));
    observers_.push_back(center.addObserver(
        DebugMenu::kSetReloadInterval, nullptr,
        [this](const Notification& notification) { handleSetReloadInterval(notification); }));
    observers_.push_back(center.addObserver(
        DebugMenu::kSetReloadCount, nullptr,
        [this](const Notification& notification) { handleSetReloadCount(notification); }));
    observers_.push_back(center.addObserver(
        DebugMenu::kClearWebViewCache, nullptr,
        [this](const Notification&) { whenRegistered([this] { handleClearWebViewCache(); }); }));
}

TestingIntegration::~TestingIntegration() {
    for (const ObserverToken token : observers_) {
        collaborators_.notifications.removeObserver(token);
    }
}

TestingIntegration* TestingIntegration::shared() {
    std::lock_guard lock(sharedMutex);
    return sharedIntegration.get();
}

void TestingIntegration::setShared(std::shared_ptr<TestingIntegration> integration) {
    std::lock_guard lock(sharedMutex);
    sharedIntegration = std::move(integration);
}

void TestingIntegration::registerAppComponents(std::weak_ptr<void> viewController,
                                               std::weak_ptr<DebugWebView> webView) {
    appStoreViewController_ = std::move(viewController);
    appStoreWebView_ = std::move(webView);
    isInitialized_ = !appStoreViewController_.expired() && !appStoreWebView_.expired();
    LOG_INFO(std::string("TestingIntegration: Components registered - initialized: ") +
             flag(isInitialized_));
    if (!anyRegistration_) {
        anyRegistration_ = true;
        auto held = std::exchange(heldRequests_, {});
        for (const auto& request : held) {
            request();
        }
    }
}

void TestingIntegration::whenRegistered(std::function<void()> request) {
    if (anyRegistration_) {
        request();
    } else {
        heldRequests_.push_back(std::move(request));
    }
}

void TestingIntegration::handleToggleAutoReload() {
    print("TestingIntegration: Received toggle auto-reload notification");
    if (collaborators_.testingCore.isReloadTimerActive()) {
        stopAutoReload();
        return;
    }
    const double stored =
        collaborators_.defaults.real(DebugMenu::kSelectedReloadInterval).value_or(0);
    const std::int64_t count =
        collaborators_.defaults.integer(DebugMenu::kSelectedReloadCount).value_or(0);
    startAutoReload(stored > 0 ? stored : debug_limits::kDefaultReloadInterval,
                    count >= 1 ? static_cast<int>(count) : debug_limits::kDefaultReloadCount);
}

void TestingIntegration::startAutoReload(double interval, int maxReloads) {
    print("DEBUG MENU: startAutoReload called with interval " + secondsText(interval) +
          ", maxReloads " + std::to_string(maxReloads));
    const std::shared_ptr<DebugWebView> webView = appStoreWebView_.lock();
    if (isInitialized_ && webView) {
        print("DEBUG MENU: About to call WebViewTestingCore.startAutoReload");
        collaborators_.testingCore.startAutoReload(*webView, interval, maxReloads);
        print("DEBUG MENU: WebViewTestingCore.startAutoReload call completed");
        return;
    }
    print("DEBUG MENU: Cannot start auto-reload - components not initialized");
    print(std::string("DEBUG MENU: isInitialized: ") + flag(isInitialized_) +
          ", webView: " + (webView ? webView->description() : "nil"));
}

void TestingIntegration::stopAutoReload() {
    collaborators_.testingCore.stopAutoReload();
    LOG_INFO("TestingIntegration: Auto-reload stopped");
}

void TestingIntegration::handleSetReloadInterval(const Notification& notification) {
    const auto found = notification.userInfo.is_object() ? notification.userInfo.find("interval")
                                                         : notification.userInfo.end();
    if (found == notification.userInfo.end() || !found->is_number()) {
        return;
    }
    const double interval = found->get<double>();
    print("TestingIntegration: Setting reload interval to " + secondsText(interval) + " seconds");
    collaborators_.defaults.set(DebugMenu::kSelectedReloadInterval, PlistValue(interval));
}

void TestingIntegration::handleSetReloadCount(const Notification& notification) {
    const auto found = notification.userInfo.is_object() ? notification.userInfo.find("count")
                                                         : notification.userInfo.end();
    if (found == notification.userInfo.end() || !found->is_number_integer()) {
        return;
    }
    const std::int64_t count = found->get<std::int64_t>();
    print("TestingIntegration: Setting reload count to " + std::to_string(count));
    collaborators_.defaults.set(DebugMenu::kSelectedReloadCount, PlistValue(count));
}

void TestingIntegration::handleClearWebViewCache() {
    print("TestingIntegration: Clearing WebView cache");
    collaborators_.testingCore.clearCache();
}

void TestingIntegration::print(const std::string& line) const {
    if (collaborators_.print) {
        collaborators_.print(line);
        return;
    }
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

}  // namespace corvane
