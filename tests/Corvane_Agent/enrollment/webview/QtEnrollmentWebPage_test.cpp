#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QWebEngineView>
#include <atomic>
#include <filesystem>
#include <memory>
#include <string>

#include "Corvane_Agent/enrollment/qt/QtDeviceNameStepSheet.h"
#include "Corvane_Agent/enrollment/qt/QtEnrollmentWindow.h"
#include "Corvane_Agent/enrollment/webview/QtWebEnrollSheet.h"
#include "Corvane_Agent/wiring/webview/QtWebViews.h"
#include "tests/Corvane_Agent/enrollment/qt/QtEnrollmentTestBed.h"

// The engine's own library trips AddressSanitizer's delete-size check and leaves its allocations
// at exit; neither is this code's.
extern "C" const char* __asan_default_options() {
    return "new_delete_type_mismatch=0:detect_leaks=0";
}

// The enrollment window on the real web engine: a manual enrollment made through the widgets
// alone against the loopback server, and the web-page sheet on pages served from 127.0.0.1.
namespace corvane {
namespace {

using ui::qt::QtDeviceNameStepSheet;
using ui::qt::QtEnrollmentWindow;
using ui::qt::QtWebEnrollSheet;
using Reply = testing::FakeManagementServer::Reply;
using Window = EnrollViewController;
using Step = ConfigureDeviceNameController;

constexpr auto kEngineWait = std::chrono::seconds(60);

// The server's enrollment pages, over plain HTTP on 127.0.0.1.
class EnrollmentPages {
  public:
    explicit EnrollmentPages(std::string profileAddress)
        : server_([profileAddress](httplib::Server& routes) {
              routes.Get("/sign-in", [](const httplib::Request&, httplib::Response& response) {
                  response.set_content(
                      "<html><body style='font-family:sans-serif'><h1>Corvane</h1>"
                      "<p>Sign in to enroll this device.</p></body></html>",
                      "text/html");
              });
              // Reading this page's HTML fails: its document hides its element.
              routes.Get("/broken", [](const httplib::Request&, httplib::Response& response) {
                  response.set_content(
                      "<html><body><script>Object.defineProperty(document, 'documentElement',"
                      " {get() { throw new Error('hidden'); }});</script></body></html>",
                      "text/html");
              });
              routes.Get(
                  "/done", [profileAddress](const httplib::Request&, httplib::Response& response) {
                      response.set_content(
                          R"(<html><body><script>var answer = {"EnrollmentProfileDownloadURL":")" +
                              profileAddress + R"("};</script>Done</body></html>)",
                          "text/html");
                  });
          }) {}
    std::string address(const std::string& page) const {
        return "http://127.0.0.1:" + std::to_string(server_.port()) + page;
    }

  private:
    testing::BasicLoopbackServer<httplib::Server> server_;
};

class QtEnrollmentOnTheEngine : public testing::QtEnrollmentTestBed {
  protected:
    QtEnrollmentOnTheEngine() {
        ui::qt::WebViews::setShared(wiring::qt::makeQtWebViews());
        observer_ =
            notifications_.addObserver(WebViewEnroll::kCrossButtonNotification, nullptr,
                                       [this](const Notification&) { ++crossButtonPosts_; });
    }
    ~QtEnrollmentOnTheEngine() override { notifications_.removeObserver(observer_); }

    QtWebEnrollSheet* openPage(const std::string& address) {
        ui_.enrollWebPageURL = address;
        window_->presentWebViewEnroll();
        testing::settleWidgets();
        return qobject_cast<QtWebEnrollSheet*>(
            presenter_.window()->sheet(WebViewEnroll::kIdentifier));
    }

    ObserverToken observer_{};
    std::atomic<int> crossButtonPosts_{0};
};

TEST_F(QtEnrollmentOnTheEngine, ManualEnrollmentThroughTheWidgetsAlone) {
    QtEnrollmentWindow& window = open();
    auto* account = qobject_cast<QLineEdit*>(window.controlWidget(Window::kCustomerIDTextfield));
    auto* serverPath = qobject_cast<QLineEdit*>(window.controlWidget(Window::kServerPathTextfield));
    QTest::keyClicks(account, "4711");
    QTest::keyClick(account, Qt::Key_Return);
    ASSERT_EQ(window.focusWidget(), serverPath);
    QTest::keyClicks(serverPath, QString::fromStdString(frontPath()).replace("https", "http"));

    // The account is valid: Proceed opens the device-name step over the window.
    server_.enqueueReply("/enroll", Reply::with(200, "ok"));
    QTest::mouseClick(qobject_cast<QPushButton*>(window.controlWidget(Window::kMainProceedBtn)),
                      Qt::LeftButton);
    ASSERT_TRUE(testing::processEventsUntil([&] { return window.sheet(Step::kIdentifier); }));
    EXPECT_EQ(server_.requests("/enroll")[0].target, "/enroll?id=4711&a=validate");
    EXPECT_EQ(serverPath->text().toStdString(), frontPath());
    auto* step = qobject_cast<QtDeviceNameStepSheet*>(window.sheet(Step::kIdentifier));
    ASSERT_NE(step, nullptr);
    EXPECT_EQ(step->windowModality(), Qt::WindowModal);
    testing::settleWidgets();
    auto* manual = step->findChild<QRadioButton*>(Step::kSetManuallyRadioBtn);
    QTest::mouseClick(manual, Qt::LeftButton, {}, QPoint(6, manual->height() / 2));
    QTest::keyClicks(qobject_cast<QLineEdit*>(step->controlWidget(Step::kDeviceNameTextField)),
                     "  Lab Mac ");

    // Enroll: the server accepts and finishes enrollment on its page, in the web-page sheet.
    server_.enqueueReply("/enroll",
                         Reply::with(200, R"({"Response":"Success","EnrollWithWebView":true})"));
    server_.enqueueReply("/vornservice",
                         Reply::with(200, R"({"IsAdvancedAuthenticationEnabled": true})"));
    QTest::mouseClick(qobject_cast<QPushButton*>(step->controlWidget(Step::kEnrollBtn)),
                      Qt::LeftButton);
    EXPECT_EQ(deviceNameString_, "Lab Mac");
    ASSERT_TRUE(testing::processEventsUntil(
        [&] { return window.sheet(WebViewEnroll::kIdentifier) != nullptr; }, kEngineWait));
    EXPECT_EQ(window.sheet(Step::kIdentifier), nullptr);
    const auto requests = server_.requests("/enroll");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].target.find("/enroll?id=4711&v=C02WIN12345&a=validate&OSType=macOS"), 0u)
        << requests[1].target;
    EXPECT_EQ(server_.requestCount("/vornservice"), 1u);
    auto* page = qobject_cast<QtWebEnrollSheet*>(window.sheet(WebViewEnroll::kIdentifier));
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->parentWidget(), &window);
    EXPECT_EQ(page->windowModality(), Qt::WindowModal);
    ASSERT_TRUE(page->model().addressToLoad().has_value());
    EXPECT_EQ(page->model().addressToLoad()->absoluteString().find(
                  frontPath() + "/Windows/View/WindowsEnroll.html?id=4711"),
              0u);
}

TEST_F(QtEnrollmentOnTheEngine, WebPageSheetHandsEachPageToTheModel) {
    EnrollmentPages pages(frontPath() + "/profile?a=1&amp;b=2");
    QtEnrollmentWindow& window = open();

    // A page without the marker: its HTML reaches the model and the sheet stays.
    QtWebEnrollSheet* sheet = openPage(pages.address("/sign-in"));
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->parentWidget(), &window);
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    ASSERT_TRUE(testing::processEventsUntil(
        [&] { return log_->contains("HTML does not contain EnrollmentProfileDownloadURL"); },
        kEngineWait));
    EXPECT_TRUE(log_->contains("Sign in to enroll this device."));
    EXPECT_EQ(sheet->closeButton().text().toStdString(), "✕");
    EXPECT_EQ(sheet->closeButton().geometry().topRight(), QPoint(sheet->width() - 11, 10));
    testing::processEventsUntil([] { return false; }, std::chrono::milliseconds(500));
    testing::saveScreenshot(*sheet, "enrollment-web-page-sheet");

    // Reading a page's HTML fails: the model hears of the error and the sheet stays.
    sheet->webView().load(QUrl(QString::fromStdString(pages.address("/broken"))));
    ASSERT_TRUE(testing::processEventsUntil(
        [&] { return log_->contains("Error retrieving HTML: "); }, kEngineWait));
    EXPECT_TRUE(presenter_.isSheetPresented(WebViewEnroll::kIdentifier));

    // The page naming the profile closes the sheet and starts the download, which the agent
    // installs into the machine's record of profiles.
    sheet->webView().load(QUrl(QString::fromStdString(pages.address("/done"))));
    ASSERT_TRUE(testing::processEventsUntil(
        [] {
            const auto installed = profiles::ProfileStore().list();
            return installed.ok() && installed->size() == 1;
        },
        kEngineWait));
    // Once installed, the downloaded copy is removed.
    EXPECT_TRUE(testing::processEventsUntil(
        [&] {
            return !std::filesystem::exists(root_.dataFolder() / "Documents" /
                                            "enrollment.mobileconfig");
        },
        kEngineWait));
    EXPECT_TRUE(workspace_->opened().empty());
    testing::settleWidgets();
    EXPECT_EQ(window.sheet(WebViewEnroll::kIdentifier), nullptr);

    // The close button of a new sheet: "handleWebViewCrossBtn", and the sheet goes.
    sheet = openPage(pages.address("/sign-in"));
    ASSERT_NE(sheet, nullptr);
    QTest::mouseClick(&sheet->closeButton(), Qt::LeftButton);
    ASSERT_TRUE(testing::processEventsUntil([&] { return crossButtonPosts_.load() == 1; }));
    testing::settleWidgets();
    EXPECT_EQ(window.sheet(WebViewEnroll::kIdentifier), nullptr);
}

// The sheet shows the server's pages only: a page of another origin is never fetched.
TEST_F(QtEnrollmentOnTheEngine, WebPageSheetLoadsNothingButTheServers) {
    EnrollmentPages pages(frontPath() + "/profile");
    std::atomic<int> elsewhereRequests{0};
    testing::LoopbackServer elsewhere([&](httplib::Server& routes) {
        routes.Get("/", [&](const httplib::Request&, httplib::Response& response) {
            ++elsewhereRequests;
            response.set_content("<html><body>elsewhere</body></html>", "text/html");
        });
    });
    open();
    QtWebEnrollSheet* sheet = openPage(pages.address("/sign-in"));
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(testing::processEventsUntil(
        [&] { return log_->contains("HTML does not contain EnrollmentProfileDownloadURL"); },
        kEngineWait));

    sheet->webView().load(QUrl(QString::fromStdString(elsewhere.url("/"))));
    EXPECT_TRUE(testing::processEventsUntil([&] {
        return log_->contains("Web view refused a navigation to " + elsewhere.url("") +
                              ": not the management server's");
    }));
    EXPECT_EQ(elsewhereRequests.load(), 0);
    EXPECT_EQ(sheet->webView().url().port(),
              QUrl(QString::fromStdString(pages.address("/"))).port());
}

}  // namespace
}  // namespace corvane
