#include "Corvane_Agent/apps/AppStoreViewController.h"

#include "Corvane_Agent/apps/AppsLimits.h"
#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/server/Reachability.h"

namespace corvane {

std::shared_ptr<AppStoreViewController> AppStoreViewController::make(Collaborators collaborators) {
    return std::shared_ptr<AppStoreViewController>(
        new AppStoreViewController(std::move(collaborators)));
}

AppStoreViewController::AppStoreViewController(Collaborators collaborators)
    : TabPage(main_tab::kAppStorePage), c_(std::move(collaborators)) {}

AppStoreViewController::~AppStoreViewController() {
    for (const auto token : observers_) {
        c_.notifications.removeObserver(token);
    }
    stopLoadTimer();
}

void AppStoreViewController::changed(const char* name) {
    if (observer_) {
        observer_(name);
    }
}

void AppStoreViewController::viewDidLoad() {
    // Both may be posted on any thread; the view and the web view are touched on the main loop
    // only.
    observers_.push_back(c_.notifications.addObserver(
        app_store_tab::kStoreEnabledNotification, nullptr,
        [weak = weak_from_this(), &queue = c_.mainQueue](const Notification& notification) {
            queue.async([weak, notification] {
                if (const auto self = weak.lock()) {
                    self->tabChangeListner(&notification);
                }
            });
        }));
    observers_.push_back(c_.notifications.addObserver(
        Reachability::kChangedNotification, nullptr,
        [weak = weak_from_this(), &queue = c_.mainQueue](const Notification& notification) {
            queue.async([weak, notification] {
                if (const auto self = weak.lock()) {
                    self->reachabilityChanged(notification);
                }
            });
        }));
    observers_.push_back(
        c_.notifications.addObserver(app_store_tab::kAppListUpdatedNotification, nullptr,
                                     [weak = weak_from_this()](const Notification& notification) {
                                         if (const auto self = weak.lock()) {
                                             self->onAppListUpdated(notification);
                                         }
                                     }));
}

void AppStoreViewController::viewWillAppear() {
    tabChangeListner(nullptr);
    if (c_.registerAppComponents) {
        c_.registerAppComponents(weak_from_this(), webView_);
    }
}

void AppStoreViewController::viewWillDisappear() {
    resetWebView();
}

void AppStoreViewController::resetWebView() {
    cachedCredential_ = nullptr;
    stopLoadTimer();
    webView_->stopLoading();
    clearWebViewCache();
    webView_->setDelegate({});
}

void AppStoreViewController::clearWebViewCache() {
    webView_->clearCacheAndCookies();
    // The engine keeps no records per site: the one site it shows is named.
    if (const auto address = appStoreURL()) {
        LOG_INFO("Cleared web view cache for: " + address->host());
    }
}

void AppStoreViewController::showMessage(const std::string& text) {
    labelVisible_ = true;
    labelText_ = text;
    webViewVisible_ = false;
    spinnerVisible_ = false;
    changed(kLabelVisible);
}

void AppStoreViewController::showPage() {
    labelVisible_ = false;
    webViewVisible_ = true;
    changed(kWebViewVisible);
}

void AppStoreViewController::tabChangeListner(const Notification* notification) {
    if (!c_.storeSettings().Enabled) {
        LOG_INFO("AppStore is disabled in managed configuration");
        showMessage(app_store_tab::kDisabledMessage);
        return;
    }
    if (!c_.isNetworkReachable()) {
        LOG_INFO("network not available for AppStore");
        showMessage(app_store_tab::kNetworkMessage);
        return;
    }
    apps::AppStoreCredential credential = cachedCredential_;
    if (credential) {
        LOG_INFO("Using cached certificate for AppStore");
    } else {
        credential = c_.certificate->initalize();
        if (!credential) {
            credential = c_.certificate->cachedCredential();
        }
        if (!credential) {
            LOG_INFO("Certificate not available - AppStore cannot be displayed");
            showMessage(app_store_tab::kCertificateMessage);
            return;
        }
        LOG_INFO("Successfully retrieved certificate from AppService");
    }
    webView_->offerClientCertificate(credential);
    showPage();
    loadAppStore(notification != nullptr);
}

std::optional<Url> AppStoreViewController::appStoreURL() const {
    const std::string serverPath = c_.serverPath();
    if (serverPath.empty()) {
        return std::nullopt;
    }
    return c_.storeSettings().appStoreURL(serverPath);
}

std::vector<Url> AppStoreViewController::serverAddresses() const {
    std::vector<Url> addresses;
    if (auto store = appStoreURL()) {
        addresses.push_back(std::move(*store));
    }
    if (auto server = Url::parse(c_.serverPath())) {
        addresses.push_back(std::move(*server));
    }
    return addresses;
}

void AppStoreViewController::loadAppStore(bool force) {
    const auto address = appStoreURL();
    if (!address) {
        LOG_ERROR("Missing server path or invalid app store URL");
        return;
    }
    if (webView_->hasDelegate() && !force) {
        LOG_INFO("Ignoring as already loaded");
        return;
    }
    c_.refreshApps(nullptr);
    webView_->setAllowFileAccessFromFileURLs(true);
    webView_->setDelegate(weak_from_this());
    webView_->load({address->absoluteString(), kReloadIgnoringLocalAndRemoteCacheData,
                    apps::kAppStoreLoadTimeout});
    startLoadTimer();
    webView_->reload();
}

void AppStoreViewController::startLoadTimer() {
    stopLoadTimer();
    const auto generation = ++loadGeneration_;
    loadTimer_ = c_.clock.callAt(
        c_.clock.now() + apps::kAppStoreLoadTimeout,
        [weak = weak_from_this(), &queue = c_.mainQueue, generation] {
            queue.async([weak, generation] {
                const auto self = weak.lock();
                if (!self || self->loadGeneration_ != generation || self->loadTimer_ == 0) {
                    return;
                }
                self->loadTimer_ = 0;
                self->webView_->stopLoading();
                self->didFailProvisionalNavigation(app_store_tab::kTimedOut);
            });
        });
}

void AppStoreViewController::stopLoadTimer() {
    if (loadTimer_ != 0) {
        c_.clock.cancel(loadTimer_);
        loadTimer_ = 0;
    }
}

void AppStoreViewController::reachabilityChanged(const Notification& note) {
    LOG_INFO("Reachability changed in appstore");
    const auto monitor = Reachability::sender(note);
    if (!monitor) {
        LOG_INFO("Reachability object not available");
        return;
    }
    if (monitor->currentConnection() != Reachability::Connection::unavailable) {
        // The store may have been switched off or its certificate removed meanwhile.
        tabChangeListner(&note);
    } else {
        showMessage(app_store_tab::kNetworkMessage);
    }
}

void AppStoreViewController::decidePolicyForNavigation(const WebViewRequest& request) {
    LOG_INFO("start loading " + (request.url.empty() ? std::string("nil") : request.url) +
             ", cache:" + std::to_string(request.cachePolicy));
}

void AppStoreViewController::didStartProvisionalNavigation() {
    if (!isFirstWebviewloading_) {
        spinnerVisible_ = true;
        isFirstWebviewloading_ = true;
        changed(kSpinnerVisible);
    }
}

void AppStoreViewController::didCommitNavigation() {
    stopLoadTimer();
}

void AppStoreViewController::didFinishNavigation() {
    stopLoadTimer();
    LOG_INFO("didFinish: navigation");
    isWebViewLoaded_ = true;
    // Started in this order, none waiting for another's result.
    jsReplaceFunctionTrigger("refreshPage");
    jsFetchAppsFromWebView();
    jsReplaceFunctionTrigger("executeJobShortcut");
    spinnerVisible_ = false;
    changed(kSpinnerVisible);
}

void AppStoreViewController::didFailProvisionalNavigation(const std::string& description) {
    stopLoadTimer();
    LOG_ERROR("didFailProvisionalNavigation: error in webview loading " + description);
}

void AppStoreViewController::didFailNavigation(const std::string& description) {
    stopLoadTimer();
    LOG_ERROR("didFail: error in webview loading " + description);
    spinnerVisible_ = false;
    changed(kSpinnerVisible);
    webView_->reload();
}

apps::AppStoreCredential AppStoreViewController::clientCertificateFor(const std::string& host) {
    LOG_INFO("URLAuthenticationChallenge started");
    const auto address = appStoreURL();
    if (!address) {
        LOG_INFO("server path, appstoreURL, challengedURL issue");
        return nullptr;
    }
    const std::string storeHost = address->host();
    LOG_INFO("URLAuthenticationChallenge", "challengedURL -> ", host, "appstoreURL-> ", storeHost);
    if (storeHost.empty() || storeHost != host) {
        LOG_INFO("no Authentication required as it is a cdn or public link");
        return nullptr;
    }
    if (cachedCredential_) {
        return cachedCredential_;
    }
    auto credential = c_.certificate->initalize();
    if (!credential) {
        credential = c_.certificate->cachedCredential();
    }
    if (!credential) {
        LOG_INFO("Certificate not found due to some reason");
        return nullptr;
    }
    cachedCredential_ = credential;
    LOG_INFO("Certificate Authentication successful");
    return credential;
}

}  // namespace corvane
