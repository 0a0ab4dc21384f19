#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "Corvane_Agent/apps/AppStoreCertificate.h"
#include "Corvane_Agent/shell/TestingIntegration.h"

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

// Main thread only.
class AppStoreWebViewDelegate {
  public:
    virtual ~AppStoreWebViewDelegate() = default;
    // A navigation the web view is about to make; it is always allowed.
    virtual void decidePolicyForNavigation(const WebViewRequest& request) = 0;
    virtual void didStartProvisionalNavigation() = 0;
    // The page's content started to arrive.
    virtual void didCommitNavigation() = 0;
    virtual void didFinishNavigation() = 0;
    virtual void didFailProvisionalNavigation(const std::string& description) = 0;
    virtual void didFailNavigation(const std::string& description) = 0;
    // A server of `host` asks for a client certificate; nullptr answers with none.
    virtual apps::AppStoreCredential clientCertificateFor(const std::string& host) = 0;
};

// Main thread only.
class AppStoreWebView : public DebugWebView {
  public:
    // Local content may read file: addresses.
    virtual void setAllowFileAccessFromFileURLs(bool allow) = 0;
    // nullptr removes it. The web view holds it weakly.
    virtual void setDelegate(std::weak_ptr<AppStoreWebViewDelegate> delegate) = 0;
    virtual bool hasDelegate() const = 0;
    // A policy that ignores cached data empties the HTTP cache first and asks the server not to
    // answer from its own.
    virtual void load(const WebViewRequest& request) = 0;
    // Reloads what is loading or shown; right after load() it reloads the new address.
    virtual void reload() = 0;
    virtual void stopLoading() = 0;
    // Empties the HTTP caches and deletes every cookie.
    virtual void clearCacheAndCookies() = 0;
    // Makes the credential's certificate one the web view can answer a certificate request with.
    virtual void offerClientCertificate(const apps::AppStoreCredential& credential) = 0;
};

}  // namespace corvane
