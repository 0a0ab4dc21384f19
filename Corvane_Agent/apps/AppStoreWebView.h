#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "Corvane_Agent/apps/AppStoreCertificate.h"
#include "testing_framework/WebViewAutoReload.h"

// The web view of the App Store tab as its view model drives it, and what the view model hears
// back. The toolkit's implementation and the tests' recording one stand behind it.
namespace corvane {

// The cache policies a request names in the log: the protocol's own, or neither local nor remote
// cached data.
inline constexpr int kUseProtocolCachePolicy = 0;
inline constexpr int kReloadIgnoringLocalAndRemoteCacheData = 4;

struct WebViewRequest {
    std::string url;
    int cachePolicy = kUseProtocolCachePolicy;
    std::chrono::seconds timeout{0};
};

// What a script run in the page gave back: a text, a number or null as `value`, or the error that
// stopped it.
struct ScriptResult {
    nlohmann::json value;
    std::optional<std::string> error;
};
using ScriptCompletion = std::function<void(ScriptResult)>;

// The one handler the store page posts its messages to.
inline constexpr const char* kScriptMessageHandlerName = "jsHandler";

// A message the page posted to a handler. `body` is what the page handed over (null when it could
// not be had). Where it came from is told by the web view itself, never by the page: the origin of
// the document that posted it, whether that document is the main frame's, and whether that origin
// was reached without a certificate error.
struct ScriptMessage {
    std::string name;
    nlohmann::json body;
    std::string origin;
    bool isMainFrame = false;
    bool certificateTrusted = false;
};

// Main thread only.
class AppStoreWebViewDelegate {
  public:
    virtual ~AppStoreWebViewDelegate() = default;
    // A navigation the web view is about to make; it is allowed. Navigations away from the
    // management server's origins never reach here: the web view refuses them itself.
    virtual void decidePolicyForNavigation(const WebViewRequest& request) = 0;
    virtual void didStartProvisionalNavigation() = 0;
    // The page's content started to arrive.
    virtual void didCommitNavigation() = 0;
    virtual void didFinishNavigation() = 0;
    virtual void didFailProvisionalNavigation(const std::string& description) = 0;
    virtual void didFailNavigation(const std::string& description) = 0;
    // A server of `host` asks for a client certificate; nullptr answers with none.
    virtual apps::AppStoreCredential clientCertificateFor(const std::string& host) = 0;
    virtual void didReceiveScriptMessage(const ScriptMessage& message) = 0;
};

// Main thread only.
class AppStoreWebView : public DebugWebView {
  public:
    // Local content may read file: addresses.
    virtual void setAllowFileAccessFromFileURLs(bool allow) = 0;
    // nullptr removes it. The web view holds it weakly.
    virtual void setDelegate(std::weak_ptr<AppStoreWebViewDelegate> delegate) = 0;
    virtual bool hasDelegate() const = 0;
    // A policy that ignores cached data takes nothing from an HTTP cache and asks the server not
    // to answer from its own.
    virtual void load(const WebViewRequest& request) = 0;
    // Reloads what is loading or shown; right after load() it reloads the new address.
    virtual void reload() = 0;
    virtual void stopLoading() = 0;
    // Empties the HTTP caches and deletes every cookie; a later load() sees none of them.
    virtual void clearCacheAndCookies() = 0;
    // Makes the credential's certificate one the web view can answer a certificate request with.
    virtual void offerClientCertificate(const apps::AppStoreCredential& credential) = 0;
    // Runs `script`, an expression, in the page's own script context; the completion runs once,
    // on the main thread, unless the page or the web view goes first.
    virtual void evaluateJavaScript(const std::string& script, ScriptCompletion completion) = 0;
};

}  // namespace corvane
