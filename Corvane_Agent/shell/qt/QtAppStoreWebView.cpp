#include "Corvane_Agent/shell/qt/QtAppStoreWebView.h"

#include <QSslCertificate>
#include <QSslKey>
#include <QWebEngineClientCertificateSelection>
#include <QWebEngineClientCertificateStore>
#include <QWebEngineCookieStore>
#include <QWebEngineHttpRequest>
#include <QWebEngineLoadingInfo>
#include <QWebEngineNavigationRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <utility>

namespace corvane::shell::qt {

namespace {

QSslKey privateKeyOf(const std::string& pem) {
    const QByteArray bytes = QByteArray::fromStdString(pem);
    for (const auto algorithm : {QSsl::Ec, QSsl::Rsa}) {
        QSslKey key(bytes, algorithm, QSsl::Pem, QSsl::PrivateKey);
        if (!key.isNull()) {
            return key;
        }
    }
    return {};
}

}  // namespace

QtAppStoreWebView::QtAppStoreWebView(QWebEngineView& view) : view_(&view) {
    QWebEnginePage* page = view.page();
    connect(
        page, &QWebEnginePage::navigationRequested, this,
        [this](QWebEngineNavigationRequest& request) {
            request.accept();
            if (const auto delegate = delegate_.lock()) {
                const std::string url = request.url().toString().toStdString();
                delegate->decidePolicyForNavigation(
                    {url, url == requested_.url ? requested_.cachePolicy : kUseProtocolCachePolicy,
                     requested_.timeout});
            }
        });
    connect(page, &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo& info) {
        if (info.status() == QWebEngineLoadingInfo::LoadStartedStatus && loadPending_) {
            loadPending_ = false;
            if (std::exchange(reloadPending_, false)) {
                view_->reload();
                return;
            }
        }
        const auto delegate = delegate_.lock();
        if (!delegate) {
            return;
        }
        switch (info.status()) {
            case QWebEngineLoadingInfo::LoadStartedStatus:
                delegate->didStartProvisionalNavigation();
                break;
            case QWebEngineLoadingInfo::LoadSucceededStatus:
                delegate->didCommitNavigation();
                delegate->didFinishNavigation();
                break;
            case QWebEngineLoadingInfo::LoadFailedStatus:
                if (info.errorDomain() == QWebEngineLoadingInfo::HttpErrorDomain) {
                    delegate->didCommitNavigation();
                    delegate->didFinishNavigation();
                } else {
                    delegate->didFailProvisionalNavigation(info.errorString().toStdString());
                }
                break;
            case QWebEngineLoadingInfo::LoadStoppedStatus:
                break;
        }
    });
    connect(
        page, &QWebEnginePage::selectClientCertificate, this,
        [this](QWebEngineClientCertificateSelection selection) {
            const auto delegate = delegate_.lock();
            const auto credential =
                delegate ? delegate->clientCertificateFor(selection.host().host().toStdString())
                         : nullptr;
            if (credential) {
                offerClientCertificate(credential);
                const QSslCertificate wanted(QByteArray::fromStdString(credential->certificatePem));
                for (const auto& offered : selection.certificates()) {
                    if (offered == wanted) {
                        selection.select(offered);
                        return;
                    }
                }
            }
            selection.selectNone();
        });
}

void QtAppStoreWebView::setAllowFileAccessFromFileURLs(bool allow) {
    if (!view_) {
        return;
    }
    view_->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, allow);
}

void QtAppStoreWebView::setDelegate(std::weak_ptr<AppStoreWebViewDelegate> delegate) {
    delegate_ = std::move(delegate);
}

void QtAppStoreWebView::load(const WebViewRequest& request) {
    requested_ = request;
    if (!view_) {
        return;
    }
    QWebEngineHttpRequest httpRequest(QUrl(QString::fromStdString(request.url)));
    if (request.cachePolicy == kReloadIgnoringLocalAndRemoteCacheData) {
        view_->page()->profile()->clearHttpCache();
        httpRequest.setHeader("Cache-Control", "no-cache");
    }
    loadPending_ = true;
    reloadPending_ = false;
    view_->load(httpRequest);
}

void QtAppStoreWebView::reload() {
    if (!view_) {
        return;
    }
    // Right after load() the view still holds the previous entry: the reload waits for the start.
    if (loadPending_) {
        reloadPending_ = true;
    } else {
        view_->reload();
    }
}

void QtAppStoreWebView::stopLoading() {
    loadPending_ = false;
    reloadPending_ = false;
    if (view_) {
        view_->stop();
    }
}

void QtAppStoreWebView::clearCacheAndCookies() {
    if (!view_) {
        return;
    }
    QWebEngineProfile* profile = view_->page()->profile();
    profile->clearHttpCache();
    profile->cookieStore()->deleteAllCookies();
}

void QtAppStoreWebView::offerClientCertificate(const apps::AppStoreCredential& credential) {
    if (!view_ || !credential || !offered_.insert(credential->certificatePem).second) {
        return;
    }
    const QSslCertificate certificate(QByteArray::fromStdString(credential->certificatePem));
    const QSslKey key = privateKeyOf(credential->privateKeyPem);
    if (!certificate.isNull() && !key.isNull()) {
        view_->page()->profile()->clientCertificateStore()->add(certificate, key);
    }
}

}  // namespace corvane::shell::qt
