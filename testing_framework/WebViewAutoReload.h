#pragma once

#include <memory>
#include <string>

#include "testing_framework/TestCoreWebView.h"

// What the agent's debug mode sees of the web-view testing framework, and what the framework is
// handed of a page's web view.
namespace corvane {

namespace auto_reload {

// How the framework reports whether it is reloading: a Boolean of the agent's own preferences
// domain, and a notification without object or user information after each change.
inline constexpr const char* kActiveKey = "AutoReloadActive";
inline constexpr const char* kStateChanged = "AutoReloadStateChanged";

}  // namespace auto_reload

// A page's web view as the test hooks see it.
class DebugWebView {
  public:
    virtual ~DebugWebView() = default;
    // How the debug lines name it.
    virtual std::string description() const = 0;
    // The same view as the framework drives it; none when it cannot be driven.
    virtual std::shared_ptr<TestCoreWebView> testCoreWebView() { return nullptr; }
};

// Automatic reloading of one web view in stages, and clearing of its caches and cookies.
class WebViewAutoReload {
  public:
    virtual ~WebViewAutoReload() = default;
    virtual void startAutoReload(DebugWebView& webView, double interval, int maxReloads) = 0;
    virtual void stopAutoReload() = 0;
    virtual bool isReloadTimerActive() const = 0;
    virtual void clearCache() = 0;
};

}  // namespace corvane
