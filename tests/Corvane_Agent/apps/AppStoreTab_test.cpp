#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Corvane_Agent/server/Reachability.h"
#include "platform/reachability/NetworkReachability.h"
#include "tests/Corvane_Agent/apps/AppStoreTabTestBed.h"

namespace corvane::testing {

namespace {

using namespace std::chrono_literals;
namespace tab = app_store_tab;

TEST_F(AppStoreTabTest, ChecksRunInOrderAndShowTheirMessage) {
    struct Case {
        bool enabled;
        bool network;
        bool identity;
        const char* message;
        const char* line;
    };
    for (const auto& c : std::vector<Case>{
             {false, false, false, tab::kDisabledMessage,
              "AppStore is disabled in managed configuration"},
             {true, false, false, tab::kNetworkMessage, "network not available for AppStore"},
             {true, true, false, tab::kCertificateMessage,
              "Certificate not available - AppStore cannot be displayed"},
         }) {
        settings.Enabled = c.enabled;
        networkUp = c.network;
        hasIdentity = c.identity;
        controller().didStartProvisionalNavigation();  // the spinner is showing
        controller().viewWillAppear();
        EXPECT_TRUE(controller().isLabelVisible()) << c.message;
        EXPECT_EQ(controller().labelText(), c.message);
        EXPECT_FALSE(controller().isWebViewVisible());
        EXPECT_FALSE(controller().isSpinnerVisible());
        EXPECT_TRUE(log->has(LogLevel::INFO, c.line)) << c.line;
        EXPECT_EQ(webView->takeCalls(), std::vector<std::string>{}) << c.message;
    }
    EXPECT_NE(std::string(tab::kDisabledMessage).find("yet.\n" + std::string(13, ' ') + "Please"),
              std::string::npos);
    EXPECT_EQ(refreshes, 0);
}

TEST_F(AppStoreTabTest, LoadsOnceUntilTheTabIsLeft) {
    controller().viewWillAppear();
    EXPECT_FALSE(controller().isLabelVisible());
    EXPECT_TRUE(controller().isWebViewVisible());
    EXPECT_EQ(webView->takeCalls(), firstLoad());
    EXPECT_EQ(refreshes, 1);
    EXPECT_TRUE(log->has(LogLevel::INFO, "Successfully retrieved certificate from AppService"));

    controller().viewWillAppear();
    EXPECT_TRUE(log->has(LogLevel::INFO, "Ignoring as already loaded"));
    EXPECT_EQ(webView->takeCalls(), std::vector<std::string>{"offer store.pem"});

    controller().viewWillDisappear();
    EXPECT_EQ(webView->takeCalls(),
              (std::vector<std::string>{"stopLoading", "clearCacheAndCookies", "removeDelegate"}));
    EXPECT_TRUE(log->has(LogLevel::INFO, "Cleared web view cache for: 127.0.0.1"));
    EXPECT_EQ(controller().cachedCredential(), nullptr);

    controller().viewWillAppear();
    EXPECT_EQ(webView->takeCalls(), firstLoad()) << "leaving and coming back loads again";
}

TEST_F(AppStoreTabTest, StoreSwitchedOnFromAnyThreadReloadsOnTheMainLoop) {
    appearLoaded();
    std::thread poster([this] { center.post(tab::kStoreEnabledNotification); });
    poster.join();
    EXPECT_TRUE(webView->takeCalls().empty()) << "nothing before the main loop runs";
    pumpMainUntilIdle();
    EXPECT_EQ(webView->takeCalls(), firstLoad());
    for (const auto& thread : webView->threads) {
        EXPECT_EQ(thread, std::this_thread::get_id());
    }
}

TEST_F(AppStoreTabTest, NoUsableAddressLoadsNothing) {
    for (const auto& [path, port] : std::vector<std::pair<std::string, std::string>>{
             {"", "4434"}, {"https://127.0.0.1/", "not a port"}}) {
        serverPath = path;
        settings.HybridAppPort = port;
        controller().loadAppStore(true);
        EXPECT_TRUE(log->has(LogLevel::ERROR, "Missing server path or invalid app store URL"));
        EXPECT_EQ(webView->takeCalls(), std::vector<std::string>{}) << path << port;
    }
}

TEST_F(AppStoreTabTest, SpinnerTimeOutAndFailures) {
    appearLoaded();
    controller().didStartProvisionalNavigation();
    EXPECT_TRUE(controller().isSpinnerVisible());
    controller().didFailProvisionalNavigation("refused");
    EXPECT_TRUE(log->has(LogLevel::ERROR,
                         "didFailProvisionalNavigation: error in webview loading "
                         "refused"));
    EXPECT_TRUE(controller().isSpinnerVisible()) << "the spinner keeps spinning";

    // 50 s without a commit, on the manual clock.
    controller().loadAppStore(true);
    webView->takeCalls();
    clock.advance(49s);
    pumpMainUntilIdle();
    EXPECT_FALSE(log->contains(tab::kTimedOut));
    clock.advance(1s);
    ASSERT_TRUE(pumpMainUntil([&] { return log->contains(tab::kTimedOut); }));
    EXPECT_TRUE(log->has(
        LogLevel::ERROR,
        std::string("didFailProvisionalNavigation: error in webview loading ") + tab::kTimedOut));
    EXPECT_EQ(webView->takeCalls(), std::vector<std::string>{"stopLoading"});

    // A committed load has no time limit left.
    controller().loadAppStore(true);
    controller().didCommitNavigation();
    clock.advance(60s);
    pumpMainUntilIdle();
    webView->takeCalls();
    controller().didFailNavigation("reset");
    EXPECT_TRUE(log->has(LogLevel::ERROR, "didFail: error in webview loading reset"));
    EXPECT_FALSE(controller().isSpinnerVisible());
    EXPECT_EQ(webView->takeCalls(), std::vector<std::string>{"reload"});

    controller().didStartProvisionalNavigation();
    EXPECT_FALSE(controller().isSpinnerVisible()) << "only the first navigation shows it";
    controller().didFinishNavigation();
    EXPECT_TRUE(controller().isWebViewLoaded());
    EXPECT_TRUE(log->has(LogLevel::INFO, "didFinish: navigation"));
    const auto entries = log->entries();
    EXPECT_EQ(std::count_if(entries.begin(), entries.end(),
                            [](const LogEntry& entry) {
                                return entry.message.find(tab::kTimedOut) != std::string::npos;
                            }),
              1);
}

TEST_F(AppStoreTabTest, NetworkChangesFollowTheMonitor) {
    auto target = std::make_shared<reachability::ManualTarget>(reachability::kReachable);
    auto monitor = Reachability::make(
        &DispatchQueue::main(),
        [target] { return Result<std::shared_ptr<reachability::Target>>(target); }, center);
    ASSERT_TRUE(monitor.ok());
    appearLoaded();

    center.post(Reachability::kChangedNotification);
    pumpMainUntilIdle();
    EXPECT_TRUE(log->has(LogLevel::INFO, "Reachability object not available"));

    ASSERT_FALSE(monitor.value()->startMonitoring());
    target->report(0);
    ASSERT_TRUE(pumpMainUntil([&] { return controller().isLabelVisible(); }));
    EXPECT_EQ(controller().labelText(), tab::kNetworkMessage);
    EXPECT_TRUE(log->has(LogLevel::INFO, "Reachability changed in appstore"));

    webView->takeCalls();
    target->report(reachability::kReachable);
    ASSERT_TRUE(pumpMainUntil([&] { return controller().isWebViewVisible(); }));
    EXPECT_EQ(webView->takeCalls(), firstLoad()) << "forced, after the three checks";

    // Back while the administrator switched the store off: the checks still hold.
    settings.Enabled = false;
    target->report(0);
    ASSERT_TRUE(pumpMainUntil([&] { return controller().isLabelVisible(); }));
    target->report(reachability::kReachable);
    ASSERT_TRUE(pumpMainUntil([&] { return controller().labelText() == tab::kDisabledMessage; }));
    EXPECT_EQ(webView->takeCalls(), std::vector<std::string>{});
    monitor.value()->stopMonitoring();
}

TEST_F(AppStoreTabTest, ClientCertificateRequests) {
    appearLoaded();
    const int searchesBefore = searches;
    EXPECT_EQ(controller().clientCertificateFor("cdn.example.com"), nullptr);
    EXPECT_TRUE(
        log->has(LogLevel::INFO, "no Authentication required as it is a cdn or public link"));
    EXPECT_EQ(controller().clientCertificateFor("127.0.0.1."), nullptr) << "exact comparison";
    EXPECT_EQ(searches, searchesBefore);

    const auto first = controller().clientCertificateFor("127.0.0.1");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(searches, searchesBefore + 1);
    EXPECT_TRUE(log->has(LogLevel::INFO, "Certificate Authentication successful"));
    EXPECT_TRUE(log->contains("challengedURL ->  127.0.0.1 appstoreURL->  127.0.0.1"));
    EXPECT_EQ(controller().clientCertificateFor("127.0.0.1"), first);
    EXPECT_EQ(searches, searchesBefore + 1) << "the cached credential answers without a search";

    // After leaving, the next request searches again; without any identity it gets none.
    controller().viewWillDisappear();
    hasIdentity = false;
    certificate = nullptr;  // the tab keeps its own reference
    EXPECT_NE(controller().clientCertificateFor("127.0.0.1"), nullptr)
        << "the certificate's earlier credential stays";
    EXPECT_EQ(searches, searchesBefore + 2);

    serverPath = "";
    EXPECT_EQ(controller().clientCertificateFor("127.0.0.1"), nullptr);
    EXPECT_TRUE(log->has(LogLevel::INFO, "server path, appstoreURL, challengedURL issue"));
}

TEST_F(AppStoreTabTest, NoIdentityAtAllAnswersNone) {
    hasIdentity = false;
    EXPECT_EQ(controller().clientCertificateFor("127.0.0.1"), nullptr);
    EXPECT_TRUE(log->has(LogLevel::INFO, "Certificate not found due to some reason"));
}

TEST_F(AppStoreTabTest, AppearingRegistersWithTheTestHooks) {
    controller().viewWillAppear();
    ASSERT_EQ(registered.size(), 1u);
    EXPECT_EQ(registered[0].first, shared());
    EXPECT_EQ(registered[0].second, webView);
}

// The certificate's credential, written by the daily trigger's thread while the tab answers
// certificate requests on the main loop.
TEST_F(AppStoreTabTest, CredentialWrittenOnTwoThreads) {
    appearLoaded();
    std::atomic<bool> done{false};
    std::thread daily([&] {
        for (int round = 0; round < 200; ++round) {
            certificate->initalize();
            certificate->dailyStep();
        }
        done = true;
    });
    while (!done) {
        controller().viewWillDisappear();
        EXPECT_NE(controller().clientCertificateFor("127.0.0.1"), nullptr);
    }
    daily.join();
}

}  // namespace

}  // namespace corvane::testing
