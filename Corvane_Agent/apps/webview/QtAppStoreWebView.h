#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "Corvane_Agent/apps/AppStoreWebView.h"
#include "testing_framework/qt/QtTestCoreWebView.h"

class QWebEngineClientCertificateSelection;
class QWebEngineLoadingInfo;
class QWebEngineNavigationRequest;
class QWebEngineView;

namespace corvane::ui::qt {

// The App Store tab's web view on Qt WebEngine's default profile, over a page that loads nothing
// but the management server's origins (QtServerOnlyPage, set by the tab). Certificate errors of a
// server get the engine's handling (refused), as do HTTP authentication requests; only
// client-certificate requests reach the delegate. A failure before the page's content arrived
// (connection, certificate, name) is reported as provisional; an HTTP error page counts as a loaded
// page.
//
// The profile keeps no HTTP cache, so every load is fetched from the server. The engine deletes
// cookies some time after it was asked to: a load asked for while the cookies of
// clearCacheAndCookies() are still being deleted waits until they are gone, so a page loaded after
// the tab was left never sees a cookie of the visit before. A reload asked for before the load it
// follows has started is that load. The store page's messages come
// through QtAppStorePageBridge; their origin is the posting document's as the agent's own script
// world reads it, and an origin that had a certificate error during this page's load is reported
// as untrusted.
//
// Thread-safety: main thread only. The view belongs to its widget parent, this to the tab's model.
class QtAppStoreWebView : public QObject, public AppStoreWebView {
  public:
    explicit QtAppStoreWebView(QWebEngineView& view);

    std::string description() const override { return "QWebEngineView"; }
    std::shared_ptr<TestCoreWebView> testCoreWebView() override {
        return std::make_shared<testing_framework::qt::QtTestCoreWebView>(view_.data());
    }
    void setAllowFileAccessFromFileURLs(bool allow) override;
    void setDelegate(std::weak_ptr<AppStoreWebViewDelegate> delegate) override;
    bool hasDelegate() const override { return delegate_.lock() != nullptr; }
    void load(const WebViewRequest& request) override;
    void reload() override;
    void stopLoading() override;
    void clearCacheAndCookies() override;
    void offerClientCertificate(const apps::AppStoreCredential& credential) override;
    void evaluateJavaScript(const std::string& script, ScriptCompletion completion) override;

  private:
    // Lets the navigation go ahead and tells the delegate of it, with the cache policy of the load
    // that asked for it.
    void decideNavigation(QWebEngineNavigationRequest& request);
    // A load's start, end or failure, told to the delegate.
    void reportLoading(const QWebEngineLoadingInfo& info);
    // Offers the delegate's certificate for the asking host, or none.
    void answerCertificateRequest(QWebEngineClientCertificateSelection selection);
    void startLoad(const WebViewRequest& request);
    void clearingEnded();
    void received(const QString& bodyJson, const QString& origin, bool isTopWindow);

    // The widget may go before the tab's model lets go of this: then every call does nothing.
    const QPointer<QWebEngineView> view_;
    std::weak_ptr<AppStoreWebViewDelegate> delegate_;
    // The load's address and policy, for the navigation it starts.
    WebViewRequest requested_;
    // A load asked for whose navigation has not started yet.
    bool loadPending_ = false;
    std::set<std::string> offered_;
    // The cookie deletion under way: the marker cookie whose arrival says it has ended, and the
    // load that waits for that.
    bool clearing_ = false;
    quint64 clearings_ = 0;
    QTimer clearingLimit_;
    std::optional<WebViewRequest> waitingLoad_;
    // Origins ("scheme://host[:port]") with a certificate error since the page's load started.
    std::set<QString> certificateErrorOrigins_;
};

}  // namespace corvane::ui::qt
