#include "Corvane_Agent/apps/webview/QtAppStoreWebView.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QNetworkCookie>
#include <QSslCertificate>
#include <QSslKey>
#include <QVariantMap>
#include <QWebEngineCertificateError>
#include <QWebEngineClientCertificateSelection>
#include <QWebEngineClientCertificateStore>
#include <QWebEngineCookieStore>
#include <QWebEngineHttpRequest>
#include <QWebEngineLoadingInfo>
#include <QWebEngineNavigationRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <utility>

#include "Corvane_Agent/apps/webview/QtAppStorePageBridge.h"
#include "Corvane_Agent/core/JsonReader.h"

namespace corvane::ui::qt {

namespace {

// The cookie whose arrival tells that the deletion asked for before it has ended: the engine
// carries out the store's changes in the order asked. Its host is one no page can be served from.
constexpr const char* kClearedCookieName = "corvane-cookies-cleared";
constexpr const char* kClearedCookieHost = "cookies-cleared.invalid";
// How long a load waits for the deletion at most, should the engine never report it.
constexpr int kClearingLimitMs = 10000;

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

// As a document's `location.origin` gives it.
QString originOf(const QUrl& url) {
    const int port = url.port();
    const bool defaultPort = port == -1 || (url.scheme() == "https" && port == 443) ||
                             (url.scheme() == "http" && port == 80);
    return url.scheme() + "://" + url.host() +
           (defaultPort ? QString() : ":" + QString::number(port));
}

// Script results as the agent's scripts give them: a text, a number, a flag or null; anything else
// as its JSON.
nlohmann::json jsonOf(const QVariant& value) {
    const QJsonValue json = QJsonValue::fromVariant(value);
    if (json.isString()) {
        return json.toString().toStdString();
    }
    if (json.isDouble()) {
        return json.toDouble();
    }
    if (json.isBool()) {
        return json.toBool();
    }
    if (json.isObject() || json.isArray()) {
        const QJsonDocument document =
            json.isObject() ? QJsonDocument(json.toObject()) : QJsonDocument(json.toArray());
        return json_reader::parseOrDiscarded(document.toJson(QJsonDocument::Compact).toStdString());
    }
    return nullptr;
}

}  // namespace

QtAppStoreWebView::QtAppStoreWebView(QWebEngineView& view) : view_(&view) {
    QWebEnginePage* page = view.page();
    new QtAppStorePageBridge(
        *page, [self = QPointer<QtAppStoreWebView>(this)](const QString& bodyJson,
                                                          const QString& origin, bool isTopWindow) {
            if (self) {
                self->received(bodyJson, origin, isTopWindow);
            }
        });
    connect(page, &QWebEnginePage::certificateError, this,
            [this](const QWebEngineCertificateError& error) {
                certificateErrorOrigins_.insert(originOf(error.url()));
            });
    // Nothing of the store is kept in an HTTP cache, so there is none to empty: emptying the
    // engine's cache while a navigation starts can leave that navigation hanging.
    page->profile()->setHttpCacheType(QWebEngineProfile::NoCache);
    QWebEngineCookieStore* cookies = page->profile()->cookieStore();
    connect(cookies, &QWebEngineCookieStore::cookieAdded, this,
            [this](const QNetworkCookie& cookie) {
                if (clearing_ && cookie.name() == kClearedCookieName &&
                    cookie.value() == QByteArray::number(clearings_)) {
                    clearingEnded();
                }
            });
    clearingLimit_.setSingleShot(true);
    clearingLimit_.setInterval(kClearingLimitMs);
    connect(&clearingLimit_, &QTimer::timeout, this, [this] { clearingEnded(); });
    connect(page, &QWebEnginePage::navigationRequested, this, &QtAppStoreWebView::decideNavigation);
    connect(page, &QWebEnginePage::loadingChanged, this, &QtAppStoreWebView::reportLoading);
    connect(page, &QWebEnginePage::selectClientCertificate, this,
            &QtAppStoreWebView::answerCertificateRequest);
}

void QtAppStoreWebView::decideNavigation(QWebEngineNavigationRequest& request) {
    request.accept();
    if (const auto delegate = delegate_.lock()) {
        const std::string url = request.url().toString().toStdString();
        delegate->decidePolicyForNavigation(
            {url, url == requested_.url ? requested_.cachePolicy : kUseProtocolCachePolicy,
             requested_.timeout});
    }
}

void QtAppStoreWebView::reportLoading(const QWebEngineLoadingInfo& info) {
    if (info.status() == QWebEngineLoadingInfo::LoadStartedStatus) {
        certificateErrorOrigins_.clear();
        loadPending_ = false;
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
}

void QtAppStoreWebView::answerCertificateRequest(QWebEngineClientCertificateSelection selection) {
    const auto delegate = delegate_.lock();
    const auto credential =
        delegate ? delegate->clientCertificateFor(selection.host().host().toStdString()) : nullptr;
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
    loadPending_ = true;
    if (clearing_) {
        waitingLoad_ = request;
        return;
    }
    startLoad(request);
}

void QtAppStoreWebView::startLoad(const WebViewRequest& request) {
    QWebEngineHttpRequest httpRequest(QUrl(QString::fromStdString(request.url)));
    if (request.cachePolicy == kReloadIgnoringLocalAndRemoteCacheData) {
        httpRequest.setHeader("Cache-Control", "no-cache");
    }
    view_->load(httpRequest);
}

void QtAppStoreWebView::clearingEnded() {
    clearing_ = false;
    clearingLimit_.stop();
    if (auto request = std::exchange(waitingLoad_, std::nullopt); request && view_) {
        startLoad(*request);
    }
}

void QtAppStoreWebView::reload() {
    if (!view_) {
        return;
    }
    // Right after load() the engine still holds the previous entry, and a reload of a navigation
    // that has only just started is sometimes dropped by it together with that navigation, with
    // no report at all. A load asked for and not started yet fetches the new address from the
    // server anyway (its HTTP cache emptied, "no-cache" asked): that load is the reload.
    if (!loadPending_) {
        view_->reload();
    }
}

void QtAppStoreWebView::stopLoading() {
    loadPending_ = false;
    waitingLoad_.reset();
    if (view_) {
        view_->stop();
    }
}

void QtAppStoreWebView::clearCacheAndCookies() {
    if (!view_) {
        return;
    }
    QWebEngineProfile* profile = view_->page()->profile();
    profile->cookieStore()->deleteAllCookies();
    QNetworkCookie marker(kClearedCookieName, QByteArray::number(++clearings_));
    marker.setPath("/");
    profile->cookieStore()->setCookie(marker, QUrl(QString("https://") + kClearedCookieHost + "/"));
    clearing_ = true;
    clearingLimit_.start();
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

void QtAppStoreWebView::evaluateJavaScript(const std::string& script, ScriptCompletion completion) {
    if (!view_) {
        return;
    }
    // The engine hands back no error of a script: the script reports its own.
    const QString guarded =
        "(function() { try { var value = (" + QString::fromStdString(script) +
        "); return {value: value === undefined ? null : value}; } catch (error) {"
        " return {error: String(error)}; } })()";
    view_->page()->runJavaScript(
        guarded, QWebEngineScript::MainWorld,
        [completion = std::move(completion)](const QVariant& result) {
            const QVariantMap answer = result.toMap();
            if (answer.contains("error")) {
                completion({nullptr, answer.value("error").toString().toStdString()});
            } else if (!answer.contains("value")) {
                completion({nullptr, std::string("the script could not be run")});
            } else {
                completion({jsonOf(answer.value("value")), std::nullopt});
            }
        });
}

void QtAppStoreWebView::received(const QString& bodyJson, const QString& origin, bool isTopWindow) {
    const auto delegate = delegate_.lock();
    if (!delegate) {
        return;
    }
    ScriptMessage message;
    message.name = kScriptMessageHandlerName;
    message.body = json_reader::parseOrDiscarded(bodyJson.toStdString());
    if (message.body.is_discarded()) {
        message.body = nullptr;
    }
    message.origin = origin.toStdString();
    message.isMainFrame = isTopWindow;
    message.certificateTrusted = !certificateErrorOrigins_.contains(origin);
    delegate->didReceiveScriptMessage(message);
}

}  // namespace corvane::ui::qt
