#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/ssl.h>
#include <stdlib.h>

#include <QLabel>
#include <QWebEngineView>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Corvane_Agent/apps/AppService.h"
#include "Corvane_Agent/apps/webview/QtAppStoreTab.h"
#include "Corvane_Agent/core/Encoding.h"
#include "tests/Corvane_Agent/apps/AppStoreTabTestBed.h"
#include "tests/support/RecordingLogWriter.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/qt/QtTestSupport.h"

// The engine's own library trips AddressSanitizer's delete-size check and leaves its allocations
// at exit; neither is this code's.
extern "C" const char* __asan_default_options() {
    return "new_delete_type_mismatch=0:detect_leaks=0";
}

// The App Store tab on the real web engine: a store that asks for a client certificate of the
// test's authority, an untrusted store, and the cache and cookies after the tab was left.
namespace corvane::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kStoreOwner = "__D1:C1";

std::chrono::system_clock::time_point inAYear() {
    return std::chrono::system_clock::now() + 24h * 365;
}

const TestCertificate& testAuthority() {
    static const TestCertificate authority =
        makeTestCertificate({"Corvane Test CA", inAYear(), std::nullopt, nullptr, true});
    return authority;
}

std::string writeFile(const std::filesystem::path& path, const std::string& content) {
    std::ofstream(path) << content;
    return path.string();
}

// One TLS store on 127.0.0.1 that requires a client certificate of the test authority; it
// records the client certificate's CN and the Cookie header of every request, and sets a cookie.
class ClientCertificateStore {
  public:
    explicit ClientCertificateStore(const TestCertificate& serverCertificate)
        : server_([&serverCertificate](SSL_CTX& context) {
              const auto read = [](const std::string& pem) {
                  return std::unique_ptr<BIO, decltype(&BIO_free)>(
                      BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
              };
              X509* certificate = PEM_read_bio_X509(read(serverCertificate.certificatePem).get(),
                                                    nullptr, nullptr, nullptr);
              EVP_PKEY* key = PEM_read_bio_PrivateKey(read(serverCertificate.keyPem).get(), nullptr,
                                                      nullptr, nullptr);
              X509* authority = PEM_read_bio_X509(read(testAuthority().certificatePem).get(),
                                                  nullptr, nullptr, nullptr);
              SSL_CTX_use_certificate(&context, certificate);
              SSL_CTX_use_PrivateKey(&context, key);
              X509_STORE_add_cert(SSL_CTX_get_cert_store(&context), authority);
              SSL_CTX_add_client_CA(&context, authority);
              SSL_CTX_set_verify(&context, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT,
                                 nullptr);
              X509_free(certificate);
              EVP_PKEY_free(key);
              X509_free(authority);
              return true;
          }) {
        server_.Get("/", [this](const httplib::Request& request, httplib::Response& response) {
            std::string client;
            if (X509* peer = SSL_get1_peer_certificate(request.ssl)) {
                char name[256] = {};
                X509_NAME_get_text_by_NID(X509_get_subject_name(peer), NID_commonName, name,
                                          sizeof name);
                client = name;
                X509_free(peer);
            }
            {
                std::lock_guard lock(mutex_);
                clients_.push_back(client);
                cookies_.push_back(request.get_header_value("Cookie"));
            }
            response.set_header("Set-Cookie", "visit=1; Secure");
            response.set_content(page(), "text/html");
        });
        server_.Get("/away", [this](const httplib::Request&, httplib::Response& response) {
            std::lock_guard lock(mutex_);
            response.set_redirect(away_);
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    ~ClientCertificateStore() {
        server_.stop();
        thread_.join();
    }
    int port() const { return port_; }
    std::vector<std::string> clients() const {
        std::lock_guard lock(mutex_);
        return clients_;
    }
    std::vector<std::string> cookies() const {
        std::lock_guard lock(mutex_);
        return cookies_;
    }
    // Where "/away" redirects to.
    void setRedirect(std::string location) {
        std::lock_guard lock(mutex_);
        away_ = std::move(location);
    }
    void setPage(std::string html) {
        std::lock_guard lock(mutex_);
        page_ = std::move(html);
    }
    std::string page() const {
        std::lock_guard lock(mutex_);
        return page_;
    }

  private:
    httplib::SSLServer server_;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<std::string> clients_;  // guarded by mutex_
    std::vector<std::string> cookies_;  // guarded by mutex_
    std::string away_ = "/";            // guarded by mutex_
    std::string page_ =                 // guarded by mutex_
        "<html><body style='font-family:sans-serif'><h1>Corvane App Store</h1>"
        "<p>Firefox &mdash; Install</p><p>Slack &mdash; Installed</p></body></html>";
};

class AppStoreOnTheEngine : public ::testing::Test {
  protected:
    // The engine reads its trusted roots from the NSS database under HOME, once: it holds the
    // test authority before the first web view exists. Each suite of the fixture calls this; the
    // database is made by the first.
    static void SetUpTestSuite() {
        static bool prepared = false;
        if (std::exchange(prepared, true)) {
            return;
        }
        static const std::filesystem::path home = [] {
            char pattern[] = "/tmp/corvane-webview-XXXXXX";
            return std::filesystem::path(mkdtemp(pattern));
        }();
        std::filesystem::create_directories(home / ".pki/nssdb");
        const std::string database = "sql:" + (home / ".pki/nssdb").string();
        const std::string authority = writeFile(home / "ca.pem", testAuthority().certificatePem);
        ASSERT_EQ(std::system(("certutil -N --empty-password -d '" + database + "'").c_str()), 0);
        ASSERT_EQ(std::system(("certutil -A -n 'Corvane Test CA' -t C,, -d '" + database +
                               "' -i '" + authority + "'")
                                  .c_str()),
                  0);
        setenv("HOME", home.c_str(), 1);
    }

    AppStoreOnTheEngine() {
        char pattern[] = "/tmp/corvane-identities-XXXXXX";
        identities_ = mkdtemp(pattern);
        settings.Enabled = true;
        model = AppStoreViewController::make(
            {DispatchQueue::main(), clock, center,
             appStoreTabCertificate(clock,
                                    [this] { return keychain::copyAllIdentities(identities_); }),
             [this] { return settings; }, [] { return std::string("https://127.0.0.1"); },
             [] { return true; },
             [this](std::function<void()> completion) {
                 ++refreshes;
                 if (completion) {
                     completion();
                 }
             },
             [this](const std::vector<apps::AppModel>& catalog) {
                 return apps::AppService::filterInstalledApps(catalog, installedApps);
             },
             runScripts.factory(), nullptr});
        tab = std::make_unique<ui::qt::QtAppStoreTab>(model);
        tab->resize(640, 420);
    }
    ~AppStoreOnTheEngine() override {
        tab.reset();
        model.reset();
        std::filesystem::remove_all(identities_);
        log->uninstall();
    }
    void addStoreIdentity() {
        const auto client =
            makeTestCertificate({apps::AppStoreCertificate::kSubjectSummary, inAYear(),
                                 std::pair<std::string, std::string>(
                                     apps::AppStoreCertificate::kOwnerExtensionOid, kStoreOwner),
                                 &testAuthority()});
        writeFile(identities_ / "store.pem", client.identityPem());
    }
    void storeAt(int port) { settings.HybridAppPort = std::to_string(port); }
    // What `script` gives in the page's own world.
    std::string pageValue(const std::string& script) {
        std::optional<std::string> value;
        tab->webView().page()->runJavaScript(
            QString::fromStdString(script),
            [&](const QVariant& result) { value = result.toString().toStdString(); });
        EXPECT_TRUE(processEventsUntil([&] { return value.has_value(); }));
        return value.value_or("");
    }
    std::size_t logCount(const std::string& message) const {
        const auto entries = log->entries();
        return std::count_if(entries.begin(), entries.end(),
                             [&](const LogEntry& entry) { return entry.message == message; });
    }
    std::ptrdiff_t logPosition(const std::string& message) const {
        const auto entries = log->entries();
        const auto found = std::find_if(entries.begin(), entries.end(), [&](const LogEntry& entry) {
            return entry.message == message;
        });
        return found == entries.end() ? -1 : found - entries.begin();
    }

    ManualClock clock;
    NotificationCenter center;
    std::shared_ptr<RecordingLogWriter> log = RecordingLogWriter::install();
    managed_config::CorvaneAppStoreModel settings;
    std::atomic<int> refreshes{0};
    std::vector<apps::AppModel> installedApps;
    RecordingRunScripts runScripts;
    std::shared_ptr<AppStoreViewController> model;
    std::unique_ptr<ui::qt::QtAppStoreTab> tab;

  private:
    std::filesystem::path identities_;
};

TEST_F(AppStoreOnTheEngine, ShowsTheStoreWithTheIdentityAndForgetsItsCookies) {
    ClientCertificateStore store(makeTestCertificate(
        {"127.0.0.1", inAYear(), std::nullopt, &testAuthority(), false, "IP:127.0.0.1"}));
    storeAt(store.port());

    tab->show();
    EXPECT_EQ(tab->findChild<QLabel*>(AppStoreViewController::kLabelVisible)->text().toStdString(),
              app_store_tab::kCertificateMessage);
    EXPECT_TRUE(store.clients().empty());
    tab->hide();

    addStoreIdentity();
    tab->show();
    ASSERT_TRUE(processEventsUntil([&] { return model->isWebViewLoaded(); }));
    EXPECT_TRUE(tab->webView().isVisible());
    ASSERT_FALSE(store.clients().empty());
    EXPECT_EQ(store.clients().back(), apps::AppStoreCertificate::kSubjectSummary);
    EXPECT_TRUE(log->has(LogLevel::INFO, "Certificate Authentication successful"));
    // Let the page draw before it is saved.
    processEventsUntil([] { return false; }, 1s);
    saveScreenshot(*tab, "app-store-page");

    // The cookie the store set comes back on a reload of the same visit...
    bool reloaded = false;
    QObject::connect(&tab->webView(), &QWebEngineView::loadFinished, [&] { reloaded = true; });
    tab->webView().reload();
    ASSERT_TRUE(processEventsUntil([&] { return reloaded; }));
    ASSERT_FALSE(store.cookies().empty());
    EXPECT_EQ(store.cookies().back(), "visit=1");
    // ...and not after the tab was left, which empties the cache and the cookies: the next visit
    // is fetched from the store again, without it.
    const std::size_t before = store.cookies().size();
    tab->hide();
    tab->show();
    ASSERT_TRUE(processEventsUntil([&] { return store.cookies().size() > before; }));
    EXPECT_EQ(store.cookies().at(before), "");
}

TEST_F(AppStoreOnTheEngine, AnUntrustedStoreIsNeverShown) {
    ClientCertificateStore store(makeTestCertificate(
        {"127.0.0.1", inAYear(), std::nullopt, nullptr, false, "IP:127.0.0.1"}));
    storeAt(store.port());
    addStoreIdentity();
    tab->show();
    ASSERT_TRUE(processEventsUntil(
        [&] { return log->contains("didFailProvisionalNavigation: error in webview loading "); }));
    EXPECT_FALSE(model->isWebViewLoaded());
    EXPECT_TRUE(store.clients().empty());
}

// The store page of the fixture: a catalog of three entries that it draws with their buttons, and
// a record of what it saw, in order: messages it posted, calls of its functions and its console.
constexpr const char* kCatalogPage = R"HTML(<html><head><script>
var events = [];
var consoleLines = [];
var pageLog = console.log;
console.log = function() {
  consoleLines.push(Array.from(arguments).join(' '));
  pageLog.apply(console, arguments);
};
var handler = window.webkit.messageHandlers.jsHandler;
var bridgePost = handler.postMessage;
handler.postMessage = function(body) {
  events.push('post ' + JSON.stringify(body));
  bridgePost(body);
};
var data = [
  {app_guid_devicehybridapps: 'g1', app_name_devicehybridapps: 'Firefox',
   app_packagename_devicehybridapps: 'org.mozilla.firefox', app_token_devicehybridapps: 'firefox',
   AppVersion: '1.0', LatestAppVersion: '2.0', Actions: ['Install']},
  {app_guid_devicehybridapps: 'g2', app_name_devicehybridapps: 'Slack',
   app_packagename_devicehybridapps: 'com.tinyspeck.slackmacgap', app_token_devicehybridapps: 'slack',
   AppVersion: '4.0', LatestAppVersion: '4.0', Actions: ['Install', 'Update']},
  {app_guid_devicehybridapps: 'g3', app_name_devicehybridapps: 'Zoom',
   app_packagename_devicehybridapps: 'us.zoom.xos', app_token_devicehybridapps: 'zoom',
   AppVersion: '5.0', LatestAppVersion: '5.1', Actions: ['Uninstall', 'Update']}];
function draw() {
  document.getElementById('apps').innerHTML = data.map(function(app) {
    return '<div class="app" id="' + app.app_guid_devicehybridapps + '"><b>' +
        app.app_name_devicehybridapps + '</b> ' +
        (app.Actions || []).map(function(action) { return '<button>' + action + '</button>'; }).join(' ') +
        '</div>';
  }).join('');
}
function displayApps(apps) { events.push('displayApps ' + (apps === data)); draw(); }
function displayFeaturedApps(apps) { events.push('displayFeaturedApps ' + (apps === data)); }
function refreshPage() { events.push('page refreshPage ' + JSON.stringify(Array.from(arguments))); }
function buttons(guid) {
  return Array.from(document.getElementById(guid).querySelectorAll('button'))
      .map(function(button) { return button.textContent; }).join(',');
}
handler.postMessage({action: 'first'});
handler.postMessage({action: 'second'});
handler.postMessage({action: 'third'});
handler.postMessage('hi');
handler.postMessage({});
handler.postMessage({action: 'handleActionButtonClick', arguments: ['x', 'firefox', 'Install']});
</script></head>
<body style='font-family:sans-serif' onload='draw()'><h1>Corvane App Store</h1>
<div id='apps'></div></body></html>)HTML";

apps::AppModel installedApp(std::string name, std::string bundleID, std::string version) {
    apps::AppModel app;
    app.name = std::move(name);
    app.bundleID = std::move(bundleID);
    app.version = std::move(version);
    return app;
}

class AppStorePageOnTheEngine : public AppStoreOnTheEngine {
  protected:
    AppStorePageOnTheEngine() {
        installedApps = {installedApp("Firefox", "org.mozilla.firefox", "1.0"),
                         installedApp("Slack", "com.tinyspeck.slackmacgap", "4.0")};
        store.setPage(kCatalogPage);
        storeAt(store.port());
        addStoreIdentity();
    }
    // Shows the tab and waits for the page's status push.
    void showLoaded() {
        tab->show();
        ASSERT_TRUE(processEventsUntil([&] { return log->contains("AppStore status updated."); }));
    }

    ClientCertificateStore store{makeTestCertificate(
        {"127.0.0.1", inAYear(), std::nullopt, &testAuthority(), false, "IP:127.0.0.1"})};
};

TEST_F(AppStorePageOnTheEngine, PageMessagesArriveInOrderAndAreAnswered) {
    tab->show();
    ASSERT_TRUE(processEventsUntil(
        [&] { return log->contains("Install Not Support firefox. Comming soon"); }));
    const auto first = logPosition("action not found : first");
    ASSERT_GE(first, 0) << "posted before the bridge was up";
    EXPECT_LT(first, logPosition("action not found : second"));
    EXPECT_LT(logPosition("action not found : second"), logPosition("action not found : third"));
    EXPECT_TRUE(
        log->has(LogLevel::ERROR, "Error: Message body is not the expected dictionary: hi"));
    EXPECT_TRUE(
        log->has(LogLevel::ERROR, "Error: Could not parse message body or missing parameters: {}"));
    EXPECT_TRUE(log->has(LogLevel::INFO,
                         "Received parameters from JavaScript: action = handleActionButtonClick"));
    EXPECT_FALSE(log->contains("untrusted origin"));
}

TEST_F(AppStorePageOnTheEngine, WrappersTellTheAgentFirstAndButtonsFollowWhatIsInstalled) {
    showLoaded();
    EXPECT_EQ(logCount("JavaScript function successfully replaced"), 2u);
    EXPECT_EQ(pageValue("buttons('g1')"), "Uninstall,Update");
    EXPECT_EQ(pageValue("buttons('g2')"), "Uninstall");
    EXPECT_EQ(pageValue("buttons('g3')"), "Install");
    EXPECT_EQ(pageValue("events.filter(e => e.startsWith('display')).join('|')"),
              "displayApps true|displayFeaturedApps true");
    processEventsUntil([] { return false; }, 500ms);
    saveScreenshot(*tab, "app-store-page-buttons");

    // The page's own button: the agent hears of it before the page's function runs.
    const int refreshesBefore = refreshes;
    pageValue("events = []; refreshPage(1, 'a'); ''");
    // The push the refresh leads to may follow.
    EXPECT_EQ(
        pageValue("events.slice(0, 2).join('|')"),
        "post {\"action\":\"refreshPage\",\"arguments\":[1,\"a\"]}|page refreshPage [1,\"a\"]");
    EXPECT_TRUE(
        pageValue("JSON.stringify(consoleLines)").find("Modified function 'refreshPage' called") !=
        std::string::npos);
    ASSERT_TRUE(processEventsUntil([&] { return refreshes > refreshesBefore; }));

    // The page has no executeJobShortcut of its own.
    pageValue("executeJobShortcut('bad base64'); ''");
    EXPECT_NE(pageValue("JSON.stringify(consoleLines)").find("executeJobShortcut not found!"),
              std::string::npos);
    ASSERT_TRUE(
        processEventsUntil([&] { return log->contains("Invalid Base64 for appstore runscript"); }));

    // A reload drops the wrappers with the page; the next finished load installs them once.
    const auto updates = logCount("AppStore status updated.");
    tab->webView().reload();
    ASSERT_TRUE(processEventsUntil([&] { return logCount("AppStore status updated.") > updates; }));
    EXPECT_TRUE(processEventsUntil(
        [&] { return logCount("JavaScript function successfully replaced") == 4; }));
    pageValue("events = []; refreshPage(); ''");
    // The push the refresh leads to may follow.
    EXPECT_EQ(pageValue("events.slice(0, 2).join('|')"),
              "post {\"action\":\"refreshPage\",\"arguments\":[]}|page refreshPage []");
}

TEST_F(AppStorePageOnTheEngine, StatusScriptRewritesTheButtons) {
    showLoaded();
    const auto entry = [](std::string guid, std::string name, bool update) {
        apps::AppModel app;
        app.guid = std::move(guid);
        app.name = std::move(name);
        app.updateAvailable = update;
        return app;
    };
    const std::string awkward = "Say \"hi\" \\ </script>";
    struct Case {
        const char* label;
        const char* actions;  // the entry's Actions before, as a script expression
        std::vector<apps::AppModel> installed;
        const char* after;
    };
    for (const auto& c : std::vector<Case>{
             {"no Actions", "undefined", {entry("g1", "Firefox", false)}, "Uninstall"},
             {"Install twice",
              "['Install', 'Install']",
              {entry("g1", "Firefox", true)},
              "Uninstall,Update"},
             {"Update while none is available",
              "['Update', 'Uninstall']",
              {entry("g1", "Firefox", false)},
              "Uninstall"},
             {"one guid twice",
              "['Install']",
              {entry("g1", "Firefox", true), entry("g1", "Firefox again", false)},
              "Uninstall,Update"},
             {"not installed", "['Uninstall', 'Update']", {entry("g2", awkward, false)}, "Install"},
         }) {
        pageValue(std::string("data[0].Actions = ") + c.actions + "; events = []; ''");
        const auto updates = logCount("AppStore status updated.");
        model->jsUpdateStatusOfApps(c.installed);
        ASSERT_TRUE(processEventsUntil([&] {
            return logCount("AppStore status updated.") > updates;
        })) << c.label;
        EXPECT_EQ(pageValue("data[0].Actions.join(',')"), c.after) << c.label;
        EXPECT_EQ(pageValue("events.join('|')"), "displayApps true|displayFeaturedApps true")
            << c.label;
    }
    // A name that no script literal could hold unescaped still gave a script that ran, and its
    // entry counts as installed.
    EXPECT_EQ(pageValue("data[1].Actions.join(',')"), "Uninstall");
}

TEST_F(AppStorePageOnTheEngine, OnlyTheStoresOwnPageIsHeard) {
    // A page that asks for a job shortcut as soon as it loads, and a frame of another origin that
    // tries its own window.webkit and its parent's.
    const std::string shortcut =
        base64Encode(std::string("<Job><Script>printf ok &gt; OUT</Script></Job>"));
    const std::string asking =
        "<html><body><script>window.webkit.messageHandlers.jsHandler.postMessage({action: "
        "'executeJobShortcut', arguments: ['" +
        shortcut + "']});</script></body></html>";
    httplib::Server plain;
    plain.Get("/page", [&](const httplib::Request&, httplib::Response& response) {
        response.set_content(asking, "text/html");
    });
    plain.Get("/frame", [&](const httplib::Request&, httplib::Response& response) {
        response.set_content(
            "<html><body><script>var body = {action: 'executeJobShortcut', arguments: ['" +
                shortcut +
                "']};"
                "try { window.webkit.messageHandlers.jsHandler.postMessage(body); } catch (e) {}"
                "try { parent.window.webkit.messageHandlers.jsHandler.postMessage(body); }"
                " catch (e) {}"
                "document.title = 'tried';</script></body></html>",
            "text/html");
    });
    const int plainPort = plain.bind_to_any_port("127.0.0.1");
    std::thread plainThread([&] { plain.listen_after_bind(); });
    const std::string plainAddress = "http://127.0.0.1:" + std::to_string(plainPort);

    std::string framed = kCatalogPage;
    framed.replace(framed.find("<div id='apps'>"), 0,
                   "<iframe src='" + plainAddress + "/frame'></iframe>");
    store.setPage(framed);
    showLoaded();
    processEventsUntil([] { return false; }, 1s);
    EXPECT_FALSE(log->contains("untrusted origin")) << "the frame reached nothing";

    ClientCertificateStore otherPort(makeTestCertificate(
        {"127.0.0.1", inAYear(), std::nullopt, &testAuthority(), false, "IP:127.0.0.1"}));
    otherPort.setPage(asking);
    const std::string otherAddress = "https://127.0.0.1:" + std::to_string(otherPort.port());
    // A page of another origin is not even loaded, so nothing of it is heard.
    for (const std::string& address : {otherAddress, plainAddress}) {
        tab->webView().load(QUrl(QString::fromStdString(address + "/")));
        EXPECT_TRUE(processEventsUntil([&] {
            return log->has(LogLevel::WARN, "Web view refused a navigation to " + address +
                                                ": not the management server's");
        })) << address;
    }
    processEventsUntil([] { return false; }, 500ms);
    EXPECT_FALSE(log->contains("Message from untrusted origin"));
    EXPECT_FALSE(log->contains("execute runscript action called"));
    EXPECT_TRUE(runScripts.runs().empty());
    plain.stop();
    plainThread.join();
}

// The engine runs without its sandbox in the root agent: the store's page reaches nothing but
// the management server, whether it links, redirects, frames or fetches elsewhere.
TEST_F(AppStorePageOnTheEngine, NothingButTheServersOwnOriginsIsLoaded) {
    // A server the engine would reach as it reaches the store (the same host, the same
    // authority, the store's identity accepted), on another port.
    ClientCertificateStore elsewhere(makeTestCertificate(
        {"127.0.0.1", inAYear(), std::nullopt, &testAuthority(), false, "IP:127.0.0.1"}));
    const std::string elsewhereOrigin = "https://127.0.0.1:" + std::to_string(elsewhere.port());
    const auto refusals = [&](const char* kind) {
        return logCount(std::string("Web view refused a ") + kind + " to " + elsewhereOrigin +
                        ": not the management server's");
    };
    std::string page = kCatalogPage;
    page.replace(page.find("<div id='apps'>"), 0,
                 "<img src='" + elsewhereOrigin + "/?picture'><iframe src='" + elsewhereOrigin +
                     "/?frame'></iframe><a id='out' href='" + elsewhereOrigin +
                     "/?link'>out</a><script>fetch('" + elsewhereOrigin +
                     "/?fetch').catch(function() {});</script>");
    store.setPage(page);
    store.setRedirect(elsewhereOrigin + "/?redirected");
    showLoaded();
    ASSERT_TRUE(processEventsUntil([&] { return refusals("request") >= 2; }))
        << "the picture and the fetch";
    ASSERT_TRUE(processEventsUntil([&] { return refusals("navigation") >= 1; })) << "the frame";

    // A link the user follows and a redirect of the store's own address are refused alike, and
    // the store's page stays.
    for (const char* step :
         {"document.getElementById('out').click(); ''", "location.href = '/away'; ''"}) {
        const auto before = refusals("navigation");
        pageValue(step);
        EXPECT_TRUE(processEventsUntil([&] { return refusals("navigation") > before; })) << step;
        processEventsUntil([] { return false; }, 300ms);
        EXPECT_EQ(tab->webView().url().port(), store.port()) << step;
    }
    EXPECT_TRUE(elsewhere.clients().empty());
}

}  // namespace
}  // namespace corvane::testing
