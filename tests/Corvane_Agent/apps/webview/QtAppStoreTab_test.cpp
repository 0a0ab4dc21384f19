#include <gtest/gtest.h>

#include <QLabel>
#include <QProgressBar>
#include <QWebEngineView>
#include <memory>
#include <string>

#include "Corvane_Agent/apps/webview/QtAppStoreTab.h"
#include "tests/Corvane_Agent/apps/AppStoreTabTestSupport.h"
#include "tests/support/qt/QtTestSupport.h"

// The App Store page's message and spinner states as a user sees them, offscreen.
namespace corvane {
namespace {

using ui::qt::QtAppStoreTab;

constexpr int kStorePageWidth = 640;
constexpr int kStorePageHeight = 420;

class QtAppStorePage : public ::testing::Test {
  protected:
    QtAppStorePage() {
        settings.Enabled = true;
        // The store address has no server behind it: the load fails before any page arrives.
        model = AppStoreViewController::make(
            {DispatchQueue::main(), clock, center,
             testing::appStoreTabCertificate(
                 clock,
                 [this] {
                     return hasIdentity
                                ? keychain::IdentitySearch{0,
                                                           {testing::appStoreTabIdentity(
                                                               "store.pem")}}
                                : keychain::IdentitySearch{keychain::kStatusItemNotFound, {}};
                 }),
             [this] { return settings; }, [] { return std::string("https://127.0.0.1:1/"); },
             [this] { return networkUp; }, [](std::function<void()>) {},
             [](const std::vector<apps::AppModel>&) { return std::vector<apps::AppModel>{}; },
             nullptr, nullptr});
    }
    void show() {
        tab = std::make_unique<QtAppStoreTab>(model);
        tab->resize(kStorePageWidth, kStorePageHeight);
        tab->show();
    }
    QLabel& label() { return *tab->findChild<QLabel*>(AppStoreViewController::kLabelVisible); }
    QProgressBar& spinner() {
        return *tab->findChild<QProgressBar*>(AppStoreViewController::kSpinnerVisible);
    }

    ManualClock clock;
    NotificationCenter center;
    managed_config::CorvaneAppStoreModel settings;
    bool networkUp = true;
    bool hasIdentity = true;
    std::shared_ptr<AppStoreViewController> model;
    std::unique_ptr<QtAppStoreTab> tab;
};

TEST_F(QtAppStorePage, MessagesReplaceThePage) {
    struct Case {
        const char* screenshot;
        bool enabled;
        bool network;
        bool identity;
        const char* message;
    };
    for (const auto& c : {
             Case{"app-store-disabled", false, true, true, app_store_tab::kDisabledMessage},
             Case{"app-store-no-network", true, false, true, app_store_tab::kNetworkMessage},
             Case{"app-store-no-certificate", true, true, false,
                  app_store_tab::kCertificateMessage},
         }) {
        settings.Enabled = c.enabled;
        networkUp = c.network;
        hasIdentity = c.identity;
        show();
        EXPECT_TRUE(label().isVisible()) << c.screenshot;
        EXPECT_EQ(label().text().toStdString(), c.message);
        EXPECT_FALSE(tab->webView().isVisible());
        EXPECT_FALSE(spinner().isVisible());
        testing::saveScreenshot(*tab, c.screenshot);
        tab.reset();
    }
}

// The spinner as the model shows it when the first navigation starts.
TEST_F(QtAppStorePage, SpinnerDuringTheFirstLoad) {
    show();
    EXPECT_FALSE(label().isVisible());
    EXPECT_TRUE(tab->webView().isVisible());
    model->didStartProvisionalNavigation();
    EXPECT_TRUE(spinner().isVisible());
    testing::saveScreenshot(*tab, "app-store-spinner");
}

}  // namespace
}  // namespace corvane
