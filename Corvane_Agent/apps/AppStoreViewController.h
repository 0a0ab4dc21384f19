#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Corvane_Agent/apps/AppModel.h"
#include "Corvane_Agent/apps/AppStoreCertificate.h"
#include "Corvane_Agent/apps/AppStoreWebView.h"
#include "Corvane_Agent/core/ManageConfigModel.h"
#include "Corvane_Agent/jobs/JobHandlers.h"
#include "Corvane_Agent/ui/TabPage.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/ui/ControlState.h"
#include "platform/url/Url.h"

// The main window's App Store tab: it checks that the store is enabled, that the network is up
// and that the store's client certificate exists, shows a message when one fails, and otherwise
// shows the store page, answering the page's client-certificate request with the identity. It
// reloads when the network returns or the managed configuration switches the store on, and
// leaves no cache or cookie behind when the tab is left.
//
// Once a page has loaded, the tab and the page talk (AppStorePageBridge.cpp): the page's
// `refreshPage` and `executeJobShortcut` are wrapped so that each call is told to the tab first;
// the page's catalog is read and each entry's buttons rewritten by what is installed; and the
// page's messages are answered. Who may be trusted: a message is taken only from the main frame
// of a page whose origin is the store address's ("https", its host and port) and that loaded
// without a certificate error, as the web view reports it; the page's own script cannot forge
// either. What such a message asks is then the store's: its job shortcut runs as root.
namespace corvane {

namespace app_store_tab {

inline constexpr const char* kStoreEnabledNotification = "corvaneAppStoreEnabled";
inline constexpr const char* kDisabledMessage =
    "Your IT admin has not assigned any Corvane App Store apps yet.\n             Please check "
    "back later or contact them for assistance.";
inline constexpr const char* kNetworkMessage =
    "Network connectivity issue detected. \nPlease connect the device to a network.";
inline constexpr const char* kCertificateMessage =
    "Corvane App Store certificate is missing. \nPlease contact your IT administrator for "
    "assistance.";
inline constexpr const char* kTimedOut = "The request timed out.";
inline constexpr const char* kAppListUpdatedNotification = "AppListUpdated";
// Where the job shortcut's runner is told to place its script.
inline constexpr const char* kJobShortcutFolder =
    "/Library/Application Support/CorvaneVornMac/components/launchhd/";

}  // namespace app_store_tab

class AppStoreViewController : public TabPage,
                               public AppStoreWebViewDelegate,
                               public std::enable_shared_from_this<AppStoreViewController> {
  public:
    static constexpr const char* kLabelVisible = "lblNoApps";
    static constexpr const char* kWebViewVisible = "appStoreWebView";
    static constexpr const char* kSpinnerVisible = "activityIndicator";

    // Every reference must outlive the controller.
    struct Collaborators {
        DispatchQueue& mainQueue;
        Clock& clock;
        NotificationCenter& notifications;
        std::shared_ptr<apps::AppStoreCertificate> certificate;
        // The managed configuration's app-store section, read at the moment of use.
        std::function<managed_config::CorvaneAppStoreModel()> storeSettings;
        // The stored server path; "" when none.
        std::function<std::string()> serverPath;
        // The default route's flags read at once: Reachable set and ConnectionRequired clear.
        std::function<bool()> isNetworkReachable;
        // The app service's list refresh (its own 10-second rule applies); the completion, which
        // may be none, runs once on any thread.
        std::function<void(std::function<void()> completion)> refreshApps;
        // The catalog entries that are installed, with their update flags.
        std::function<std::vector<apps::AppModel>(const std::vector<apps::AppModel>& catalog)>
            filterInstalledApps;
        // A new run-script runner for each job shortcut.
        RunScriptJobsFactory makeRunScriptJobs;
        // The debug mode's test hooks; nullptr outside debug mode.
        std::function<void(std::weak_ptr<void>, std::weak_ptr<DebugWebView>)> registerAppComponents;
    };

    static std::shared_ptr<AppStoreViewController> make(Collaborators collaborators);
    ~AppStoreViewController() override;
    AppStoreViewController(const AppStoreViewController&) = delete;
    AppStoreViewController& operator=(const AppStoreViewController&) = delete;

    // Called with the names above whenever what the toolkit shows changes.
    void setChangeObserver(ui::ChangeObserver observer) { observer_ = std::move(observer); }

    // The toolkit's life of the tab, main thread. The web view comes first.
    void setWebView(std::shared_ptr<AppStoreWebView> webView) { webView_ = std::move(webView); }
    void viewDidLoad();
    void viewWillAppear();
    void viewWillDisappear();

    // What the toolkit shows.
    bool isLabelVisible() const { return labelVisible_; }
    const std::string& labelText() const { return labelText_; }
    bool isWebViewVisible() const { return webViewVisible_; }
    bool isSpinnerVisible() const { return spinnerVisible_; }
    bool isWebViewLoaded() const { return isWebViewLoaded_; }
    apps::AppStoreCredential cachedCredential() const { return cachedCredential_; }
    // Whose origins the web view may load from: the store page's address and the server path.
    std::vector<Url> serverAddresses() const;

    // Main thread. A notification present forces the load.
    void tabChangeListner(const Notification* notification);
    void loadAppStore(bool force);
    void reachabilityChanged(const Notification& note);
    void showMessage(const std::string& text);
    void resetWebView();
    void clearWebViewCache();

    // The web view's reports, main thread.
    void decidePolicyForNavigation(const WebViewRequest& request) override;
    void didStartProvisionalNavigation() override;
    void didCommitNavigation() override;
    void didFinishNavigation() override;
    void didFailProvisionalNavigation(const std::string& description) override;
    void didFailNavigation(const std::string& description) override;
    apps::AppStoreCredential clientCertificateFor(const std::string& host) override;
    // Drops a message from anywhere but the store's own page, logged, and otherwise answers it.
    void didReceiveScriptMessage(const ScriptMessage& message) override;

    // The page bridge, main thread.
    void jsReplaceFunctionTrigger(const std::string& functionName);
    void jsFetchAppsFromWebView();
    void jsUpdateStatusOfApps(const std::vector<apps::AppModel>& apps);
    // Any thread: the read and push run on the main loop, once a page has finished loading.
    void onAppListUpdated(const Notification& notification);
    void userContentController(const std::string& name, const nlohmann::json& body);
    void jsActionHandleButtonClick(const nlohmann::json& args);
    void handleJobExecutionshortcutButtonClick(const nlohmann::json& body);

  private:
    explicit AppStoreViewController(Collaborators collaborators);
    std::optional<Url> appStoreURL() const;
    void showPage();
    void startLoadTimer();
    void stopLoadTimer();
    void changed(const char* name);

    Collaborators c_;
    ui::ChangeObserver observer_;
    std::shared_ptr<AppStoreWebView> webView_;
    std::vector<ObserverToken> observers_;

    bool labelVisible_ = false;
    std::string labelText_;
    bool webViewVisible_ = true;
    bool spinnerVisible_ = false;
    bool isWebViewLoaded_ = false;
    bool isFirstWebviewloading_ = false;
    apps::AppStoreCredential cachedCredential_;
    // The running load's time limit; 0 when none runs.
    TimerId loadTimer_ = 0;
    std::uint64_t loadGeneration_ = 0;
};

}  // namespace corvane
