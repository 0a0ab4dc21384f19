#pragma once

#include <QObject>
#include <QPointer>
#include <memory>
#include <set>
#include <string>

#include "Corvane_Agent/shell/AppStoreWebView.h"

class QWebEngineView;

namespace corvane::shell::qt {

// The App Store tab's web view on Qt WebEngine's default profile. Certificate errors of a server
// get the engine's handling (refused), as do HTTP authentication requests; only client-certificate
// requests reach the delegate. A failure before the page's content arrived (connection,
// certificate, name) is reported as provisional; an HTTP error page counts as a loaded page.
//
// Thread-safety: main thread only. The view belongs to its widget parent, this to the tab's model.
class QtAppStoreWebView : public QObject, public AppStoreWebView {
  public:
    explicit QtAppStoreWebView(QWebEngineView& view);

    std::string description() const override { return "QWebEngineView"; }
    void setAllowFileAccessFromFileURLs(bool allow) override;
    void setDelegate(std::weak_ptr<AppStoreWebViewDelegate> delegate) override;
    bool hasDelegate() const override { return delegate_.lock() != nullptr; }
    void load(const WebViewRequest& request) override;
    void reload() override;
    void stopLoading() override;
    void clearCacheAndCookies() override;
    void offerClientCertificate(const apps::AppStoreCredential& credential) override;

  private:
    // The widget may go before the tab's model lets go of this: then every call does nothing.
    const QPointer<QWebEngineView> view_;
    std::weak_ptr<AppStoreWebViewDelegate> delegate_;
    // The load's address and policy, for the navigation it starts.
    WebViewRequest requested_;
    // A reload asked for before the new load started: it waits for that start.
    bool reloadPending_ = false;
    bool loadPending_ = false;
    std::set<std::string> offered_;
};

}  // namespace corvane::shell::qt
