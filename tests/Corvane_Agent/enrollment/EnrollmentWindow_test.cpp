#include "Corvane_Agent/enrollment/EnrollmentWindow.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>

#include "Corvane_Agent/core/HardwareUtil.h"
#include "Corvane_Agent/core/Utility.h"
#include "tests/Corvane_Agent/enrollment/EnrollmentWindowTestBed.h"
#include "tests/Corvane_Agent/enrollment/RefusingPort.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::FakeManagementServer;
using Reply = FakeManagementServer::Reply;
using Mode = EnrollmentPromptOptions;
using Window = EnrollViewController;

const std::string kNoInternetDetail =
    "Your device is currently unable to establish an internet connection. Kindly verify Network "
    "Settings and try again.";

struct Alert {
    AlertId id;
    std::string message;
    std::string informative;
    bool okTakesReturn;
};

// Records what the window asks of the toolkit. Sheets stay presented until dismissed.
class RecordingWindowPresenter : public EnrollmentWindowPresenter {
  public:
    void openFilePanel(const std::vector<std::string>&) override { ++panelsOpened; }
    void bringFilePanelToFront() override { ++panelFronted; }
    void closeFilePanel() override { ++panelsClosed; }
    AlertId presentAlert(const std::string& messageText, const std::string& informativeText,
                         bool okTakesReturn) override {
        alerts.push_back({nextAlert, messageText, informativeText, okTakesReturn});
        return nextAlert++;
    }
    void closeAlert(AlertId alert) override { closedAlerts.push_back(alert); }

    bool presentSheet(std::string_view identifier, const EnrollmentSheetModel& model) override {
        std::lock_guard lock(mutex_);
        if (!sheetsCanBeMade) {
            return false;
        }
        sheets_.emplace_back(identifier, model);
        return true;
    }
    bool isSheetPresented(std::string_view identifier) const override {
        std::lock_guard lock(mutex_);
        return std::count(dismissed_.begin(), dismissed_.end(), identifier) <
               std::count_if(
                   sheets_.begin(), sheets_.end(),
                   [&](const auto& sheet) { return sheet.first == identifier; });
    }
    void dismissSheet(std::string_view identifier) override {
        std::lock_guard lock(mutex_);
        dismissed_.emplace_back(identifier);
    }
    bool isWindowShown() const override { return true; }
    bool isKeyWindow() const override { return true; }
    void bringWindowToFront() override { ++windowFronted; }
    void dismissWindow() override { ++windowDismissed; }
    bool isDarkAppearance() const override { return false; }

    std::vector<std::string> sheetIdentifiers() const {
        std::lock_guard lock(mutex_);
        std::vector<std::string> names;
        for (const auto& sheet : sheets_) {
            names.push_back(sheet.first);
        }
        return names;
    }
    template <typename Model>
    std::shared_ptr<Model> lastSheet() const {
        std::lock_guard lock(mutex_);
        for (auto at = sheets_.rbegin(); at != sheets_.rend(); ++at) {
            if (const auto* model = std::get_if<std::shared_ptr<Model>>(&at->second)) {
                return *model;
            }
        }
        return nullptr;
    }
    std::vector<std::string> dismissed() const {
        std::lock_guard lock(mutex_);
        return dismissed_;
    }

    bool sheetsCanBeMade = true;
    int panelsOpened = 0;
    int panelFronted = 0;
    int panelsClosed = 0;
    std::vector<Alert> alerts;
    std::vector<AlertId> closedAlerts;
    AlertId nextAlert = 1;
    int windowFronted = 0;
    int windowDismissed = 0;

  private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, EnrollmentSheetModel>> sheets_;  // guarded by mutex_
    std::vector<std::string> dismissed_;                                // guarded by mutex_
};

// The window's model on the end-to-end bed, its toolkit side recorded.
class EnrollmentWindowTest : public testing::EnrollmentWindowTestBed {
  protected:
    ~EnrollmentWindowTest() override { drainWindow(); }

    Window& open() {
        window_ = Window::create(collaborators(presenter_));
        window_->setChangeObserver([this](const std::string& name) { changes_.push_back(name); });
        window_->viewDidLoad();
        window_->viewWillAppear();
        window_->viewDidAppear();
        testing::pumpMainUntilIdle();
        return *window_;
    }

    void type(const std::string& account, const std::string& serverPath) {
        window_->controlTextDidChange(Window::kCustomerIDTextfield, account);
        window_->controlTextDidChange(Window::kServerPathTextfield, serverPath);
    }

    // Proceed in Manual mode with `serverPath` typed and the validation's reply queued; waits
    // until its answer has been shown.
    void proceedWith(const std::string& account, const std::string& serverPath) {
        type(account, serverPath);
        window_->proceedButtonPressed();
        ASSERT_TRUE(server_.waitForRequests("/enroll", ++enrollRequests_));
        ASSERT_TRUE(settled());
    }
    // True once nothing refers to the window but the test, so every answer has been shown.
    bool settled() {
        return testing::pumpMainUntil(
            [this] { return window_.use_count() == 1 && window_->progressIndicator().hidden; });
    }

    RecordingWindowPresenter presenter_;
    std::vector<std::string> changes_;
    std::size_t enrollRequests_ = 0;
};

TEST_F(EnrollmentWindowTest, FieldValidationAndServerPathNormalisation) {
    struct Case {
        std::string account;
        std::string serverPath;
        std::optional<std::string> message;
        std::string normalised;
    };
    const std::vector<Case> cases = {
        {"+42", "host.test/", std::nullopt, "https://host.test"},
        {" -42 ", "http://host.test", std::nullopt, "https://host.test"},
        {"42", "HTTP://host.test/a?next=http://x", std::nullopt,
         "https://host.test/a?next=https://x"},
        {"42", "https://host.test//", std::nullopt, "https://host.test/"},
        {"-9223372036854775808", "https://host.test", std::nullopt, "https://host.test"},
        {"9223372036854775808", "https://host.test", "Please enter a valid Account ID.",
         "https://host.test"},
        {"4a", "https://host.test", "Please enter a valid Account ID.", "https://host.test"},
        {"+-4", "https://host.test", "Please enter a valid Account ID.", "https://host.test"},
        {"", "https://host.test", "Please enter a valid Account ID.", "https://host.test"},
        {"42", "   ", "Please enter a Server Path.", "   "},
        {"42", "my host", "Please enter a valid Account ID and Server Path.", "my host"},
        {"", "", "Please enter a valid Account ID and Server Path.", ""},
    };
    Window& window = open();
    for (const auto& c : cases) {
        type(c.account, c.serverPath);
        EXPECT_EQ(window.validateFields(), c.message) << c.account << " " << c.serverPath;
        EXPECT_EQ(window.serverPathTextfield().text, c.normalised) << c.serverPath;
        EXPECT_EQ(window.Domain(), c.normalised) << c.serverPath;
    }
}

TEST_F(EnrollmentWindowTest, ProceedNeedsBothFieldsAndTypingInQrModeChangesNothing) {
    storedServerPath_ = "https://stored.test";
    Window& window = open();
    EXPECT_EQ(window.serverPathTextfield().text, "https://stored.test");
    EXPECT_EQ(window.firstResponder(), Window::kCustomerIDTextfield);
    EXPECT_FALSE(window.mainProceedBtn().enabled);

    window.controlTextDidChange(Window::kCustomerIDTextfield, "42");
    EXPECT_TRUE(window.mainProceedBtn().enabled);
    EXPECT_EQ(window.mainProceedBtn().colorHex, "ed4041");
    window.controlTextDidChange(Window::kServerPathTextfield, " \n");
    EXPECT_FALSE(window.mainProceedBtn().enabled);
    EXPECT_EQ(window.mainProceedBtn().colorHex, std::nullopt);

    window.radioBtnSelected(Mode::QR);
    EXPECT_TRUE(window.manualEnrollmentView().hidden);
    EXPECT_TRUE(window.qrCodeEnrollmentBtn().bordered);
    EXPECT_FALSE(window.manualEnrollmentBtn().bordered);
    EXPECT_EQ(window.qr().imageView().height, 140);
    type("42", "https://host.test");
    EXPECT_FALSE(window.mainProceedBtn().enabled);
    EXPECT_EQ(window.mainProceedBtn().colorHex, std::nullopt);

    window.radioBtnSelected(Mode::Manual);
    EXPECT_TRUE(window.mainProceedBtn().enabled);
    EXPECT_FALSE(window.manualEnrollmentView().hidden);
    EXPECT_EQ(window.qr().imageView().height, 200);
    EXPECT_NE(std::find(changes_.begin(), changes_.end(), Window::kMainProceedBtn), changes_.end());
}

TEST_F(EnrollmentWindowTest, ReturnMovesBetweenTheFieldsAndProceedsFromTheServerPath) {
    Window& window = open();
    type("", "");
    EXPECT_TRUE(window.doCommandBySelector(Window::kServerPathTextfield, Window::kInsertNewline));
    EXPECT_EQ(window.firstResponder(), Window::kCustomerIDTextfield);
    EXPECT_TRUE(window.doCommandBySelector(Window::kCustomerIDTextfield, Window::kInsertNewline));
    EXPECT_EQ(window.firstResponder(), Window::kCustomerIDTextfield);
    EXPECT_FALSE(window.doCommandBySelector(Window::kCustomerIDTextfield, "cancelOperation:"));

    type("42", "");
    EXPECT_TRUE(window.doCommandBySelector(Window::kCustomerIDTextfield, Window::kInsertNewline));
    EXPECT_EQ(window.firstResponder(), Window::kServerPathTextfield);
    EXPECT_TRUE(window.doCommandBySelector(Window::kServerPathTextfield, Window::kInsertNewline));
    EXPECT_EQ(window.firstResponder(), Window::kServerPathTextfield);
    EXPECT_EQ(server_.requestCount(), 0u);

    server_.enqueueReply("/enroll", Reply::with(200, "invalid_account_id"));
    type("42", "http://127.0.0.1:" + std::to_string(front_.port()) + "/");
    EXPECT_TRUE(window.doCommandBySelector(Window::kServerPathTextfield, Window::kInsertNewline));
    ASSERT_TRUE(server_.waitForRequests("/enroll", 1));
    EXPECT_EQ(server_.requests("/enroll")[0].target, "/enroll?id=42&a=validate");
    EXPECT_EQ(window.serverPathTextfield().text, frontPath());
}

TEST_F(EnrollmentWindowTest, ValidationAnswersGoToTheErrorLineOrTheDeviceNameStep) {
    Window& window = open();
    server_.enqueueReply("/enroll", Reply::with(200, "invalid_account_id"));
    proceedWith("+42", frontPath());
    EXPECT_EQ(server_.requests("/enroll")[0].target, "/enroll?id=%2B42&a=validate");
    EXPECT_EQ(window.errorMessegeLable().text, "Account ID does not match with the Server Path.");
    EXPECT_TRUE(window.mainProceedBtn().enabled);
    EXPECT_TRUE(window.qrCodeEnrollmentBtn().enabled);
    EXPECT_TRUE(presenter_.sheetIdentifiers().empty());
    EXPECT_TRUE(presenter_.alerts.empty());

    for (const std::string body : {"accepted", "", "\xff\xfe not text"}) {
        server_.enqueueReply("/enroll", Reply::with(200, body));
        proceedWith("42", frontPath());
        ASSERT_TRUE(testing::pumpMainUntil([&] {
            return presenter_.sheetIdentifiers().size() == enrollRequests_ - 1;
        })) << body;
        EXPECT_EQ(window.errorMessegeLable().text, "") << body;
    }
    EXPECT_EQ(presenter_.sheetIdentifiers(),
              std::vector<std::string>(3, "ConfigureDeviceNameController"));

    // A sheet the toolkit cannot make leaves the window as it is.
    presenter_.sheetsCanBeMade = false;
    server_.enqueueReply("/enroll", Reply::with(200, "accepted"));
    proceedWith("42", frontPath());
    testing::pumpMainUntilIdle();
    EXPECT_TRUE(log_->contains("ConfigureDeviceNameController stoyboard instantiation failed"));
}

TEST_F(EnrollmentWindowTest, UnreachableServersAreConnectionAlertsNamingTheServer) {
    const testing::RefusingPort refusing;
    const std::string refused = refusing.serverPath("https");
    // The management server itself speaks plain HTTP; the typed path is upgraded to https.
    const std::string plain = "https" + server_.serverPath().substr(4);
    const std::string advice = " Check the server path and the network connection, then try again.";
    struct Case {
        const char* name;
        std::string typed;
        bool held;
        std::string informative;
    };
    const Case cases[] = {
        {"refused", refused, false, "Could not connect to " + refused + "." + advice},
        {"TLS handshake", server_.serverPath(), false,
         "Could not open a secure connection to " + server_.serverPath() +
             ": the server's certificate or its TLS set-up was not accepted. The address was "
             "changed to " +
             plain +
             ", as the agent reaches its server over https only. Check the server path, then try "
             "again."},
        {"TLS handshake as typed in https", plain, false,
         "Could not open a secure connection to " + plain +
             ": the server's certificate or its TLS set-up was not accepted. Check the server "
             "path, then try again."},
        {"time-out", frontPath(), true, frontPath() + " did not answer in time." + advice},
        // As on a machine without a network, where every name fails to resolve.
        {"unknown host", "https://enroll.invalid", false,
         "Could not connect to https://enroll.invalid." + advice},
    };
    Window& window = open();
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        presenter_.alerts.clear();
        if (testCase.held) {
            server_.enqueueReply("/enroll", Reply::held());
        }
        type("42", testCase.typed);
        window.proceedButtonPressed();
        EXPECT_FALSE(window.progressIndicator().hidden);
        EXPECT_FALSE(window.mainProceedBtn().enabled);
        if (testCase.held) {
            ASSERT_TRUE(server_.waitForHeld(1));
            clock_.advance(std::chrono::seconds(61));
        }
        ASSERT_TRUE(settled());
        testing::pumpMainUntilIdle();
        ASSERT_EQ(presenter_.alerts.size(), 1u);
        EXPECT_EQ(presenter_.alerts[0].message, "Cannot Connect to Server");
        EXPECT_EQ(presenter_.alerts[0].informative, testCase.informative);
        EXPECT_TRUE(presenter_.alerts[0].okTakesReturn);
        EXPECT_TRUE(presenter_.sheetIdentifiers().empty()) << "no device-name step";
        EXPECT_TRUE(window.mainProceedBtn().enabled);
        EXPECT_TRUE(window.manualEnrollmentBtn().enabled);
        EXPECT_TRUE(window.qrCodeEnrollmentBtn().enabled);
        if (testCase.held) {
            server_.releaseReplies();
        }
    }
}

TEST_F(EnrollmentWindowTest, NoNetworkAlertsAndSendsNothing) {
    Window& window = open();
    server_.enqueueReply("/enroll", Reply::with(200, "accepted"));
    proceedWith("42", frontPath());
    ASSERT_TRUE(testing::pumpMainUntil([&] { return !presenter_.sheetIdentifiers().empty(); }));
    const auto sheet = presenter_.lastSheet<ConfigureDeviceNameController>();
    ASSERT_NE(sheet, nullptr);

    reachability_->report(0);
    window.proceedButtonPressed();
    sheet->enrollBtnPressed();
    testing::pumpMainUntilIdle();

    ASSERT_EQ(presenter_.alerts.size(), 2u);
    for (const Alert& alert : presenter_.alerts) {
        EXPECT_EQ(alert.message, "Unable to connect to the internet.");
        EXPECT_EQ(alert.informative, kNoInternetDetail);
    }
    EXPECT_TRUE(window.mainProceedBtn().enabled);
    EXPECT_TRUE(window.manualEnrollmentBtn().enabled);
    EXPECT_TRUE(window.qrCodeEnrollmentBtn().enabled);
    EXPECT_EQ(server_.requestCount("/enroll"), 1u);
}

TEST_F(EnrollmentWindowTest, QrCodeThatFixesTheNameEnrollsWithoutValidation) {
    Window& window = open();
    window.radioBtnSelected(Mode::QR);
    EXPECT_TRUE(window.qr().hasKeyDownMonitor());
    ASSERT_TRUE(window.qr().performDrop({codeImage(
        R"({"QRCodeId":"qr-1","CustomerId":"1001","ServerPath":")" + qrServerPath() +
        R"(","GroupPath":"/G","GroupId":"g-1","Platform":"macOS","DeviceNameType":"UseMac"})")}));
    EXPECT_EQ(window.customerIDTextfield().text, "1001");
    EXPECT_EQ(window.serverPathTextfield().text, frontPath());
    EXPECT_EQ(window.mainCancelBtn().text, "Back");
    EXPECT_TRUE(window.mainProceedBtn().enabled);

    // Leaving QR mode and coming back shows the accepted code again.
    window.radioBtnSelected(Mode::Manual);
    EXPECT_FALSE(window.qr().hasKeyDownMonitor());
    EXPECT_EQ(window.mainCancelBtn().text, "Cancel");
    window.radioBtnSelected(Mode::QR);
    EXPECT_FALSE(window.qr().displayQRInfoView().hidden);
    EXPECT_EQ(window.mainCancelBtn().text, "Back");

    server_.enqueueReply("/enroll", Reply::with(200, "device_count_exceeded"));
    window.keyDown(ui::kReturnKeyCode);
    ASSERT_TRUE(server_.waitForRequests("/enroll", 1));
    ASSERT_TRUE(testing::pumpMainUntil([&] { return !presenter_.alerts.empty(); }));
    const std::string target = server_.requests("/enroll")[0].target;
    EXPECT_EQ(target.find("/enroll?id=1001&v=C02WIN12345&a=validate&OSType=macOS"), 0u) << target;
    EXPECT_TRUE(target.ends_with("&QRCodeId=qr-1")) << target;
    EXPECT_TRUE(presenter_.sheetIdentifiers().empty());
    EXPECT_EQ(presenter_.alerts[0].message, "Enrollment Interrupted");
    EXPECT_FALSE(presenter_.alerts[0].okTakesReturn);

    // Back returns to the upload state and ends the profile watch.
    profileWatch_->startProfileCheckTimer();
    window.cancelButton();
    EXPECT_FALSE(profileWatch_->isRunning());
    EXPECT_EQ(window.qr().uploadQRBtn().text, "Browse QR Code ...");
    EXPECT_EQ(window.qr().imageView().height, 140);
    EXPECT_FALSE(window.mainProceedBtn().enabled);
    EXPECT_EQ(window.mainCancelBtn().text, "Cancel");
    EXPECT_EQ(presenter_.windowDismissed, 0);
}

TEST_F(EnrollmentWindowTest, QrModeFailuresAreAlertsThatReturnClosesNewestFirst) {
    Window& window = open();
    window.radioBtnSelected(Mode::QR);
    ASSERT_TRUE(window.qr().performDrop(
        {codeImage(R"({"QRCodeId":"qr-2","CustomerId":"1002","ServerPath":")" + qrServerPath() +
                   R"(","IsAndroidAllowed":0})")}));

    server_.enqueueReply("/enroll", Reply::with(200, "invalid_account_id"));
    window.proceedButtonPressed();
    ASSERT_TRUE(server_.waitForRequests("/enroll", 1));
    EXPECT_EQ(server_.requests("/enroll")[0].target, "/enroll?id=1002&a=validate");
    ASSERT_TRUE(testing::pumpMainUntil([&] { return !presenter_.alerts.empty(); }));
    notifications_.post("webViewEnrollmentFailed");
    ASSERT_TRUE(testing::pumpMainUntil([&] { return presenter_.alerts.size() == 2; }));

    EXPECT_EQ(presenter_.alerts[0].message, "Account ID does not match with the Server Path.");
    EXPECT_EQ(presenter_.alerts[1].message, "Enrollment Failed");
    EXPECT_EQ(presenter_.alerts[1].informative, "Something went wrong. Please try again.");
    EXPECT_EQ(window.errorMessegeLable().text, "");
    EXPECT_EQ(ui_.qrModeAlerts.size(), 2u);

    EXPECT_TRUE(window.keyDownFromMonitor(ui::kReturnKeyCode));
    EXPECT_EQ(presenter_.closedAlerts, (std::vector<AlertId>{2, 1}));
    EXPECT_TRUE(ui_.qrModeAlerts.empty());
    EXPECT_EQ(server_.requestCount("/enroll"), 1u);
}

TEST_F(EnrollmentWindowTest, NoticesSignUpAndTheShellsNotifications) {
    Window& window = open();
    EXPECT_EQ(window.sineUp().text.substr(23, 11), "Sign-up now");
    window.handleGesture();

    server_.enqueueReply("/enroll", Reply::with(200, "apns_required"));
    server_.enqueueReply("/enroll", Reply::with(200, "apns_required"));
    proceedWith("42", frontPath());
    ASSERT_TRUE(testing::pumpMainUntil([&] { return !window.APNSMessageView().hidden; }));
    proceedWith("42", frontPath());
    testing::pumpMainUntilIdle();
    EXPECT_EQ(presenter_.sheetIdentifiers(), std::vector<std::string>{"ApnsMessageViewController"});
    window.ContinueButtonAPNSView();
    EXPECT_TRUE(window.APNSMessageView().hidden);
    EXPECT_EQ(presenter_.dismissed(), std::vector<std::string>{"ApnsMessageViewController"});
    EXPECT_EQ(workspace_->opened(),
              (std::vector<std::string>{"https://console.test/signup", "https://help.test/apns"}));

    window.showProgress();
    notifications_.post("handleWebViewCrossBtn");
    ASSERT_TRUE(testing::pumpMainUntil([&] { return window.progressIndicator().hidden; }));
    EXPECT_TRUE(window.mainProceedBtn().enabled);

    profileWatch_->startProfileCheckTimer();
    window.cancelButton();
    EXPECT_FALSE(profileWatch_->isRunning());
    EXPECT_EQ(presenter_.windowDismissed, 1);
    notifications_.post("dismissEnrollVC");
    ASSERT_TRUE(testing::pumpMainUntil([&] { return presenter_.windowDismissed == 2; }));
}

TEST_F(EnrollmentWindowTest, WholeManualEnrollmentThroughTheModels) {
    Window& window = open();
    type("4711", "http://127.0.0.1:" + std::to_string(front_.port()));
    ASSERT_TRUE(window.mainProceedBtn().enabled);

    // The account is valid; the user names the machine in the device-name step.
    server_.enqueueReply("/enroll", Reply::with(200, "ok"));
    window.doCommandBySelector(Window::kServerPathTextfield, Window::kInsertNewline);
    ASSERT_TRUE(testing::pumpMainUntil([&] { return !presenter_.sheetIdentifiers().empty(); }));
    const auto nameStep = presenter_.lastSheet<ConfigureDeviceNameController>();
    ASSERT_NE(nameStep, nullptr);
    nameStep->viewDidLoad();
    nameStep->viewWillAppear();
    testing::pumpMainUntilIdle();
    nameStep->selectedRadioBtn(ConfigureDeviceNameRadioOptions::Manual);
    nameStep->controlTextDidChange(ConfigureDeviceNameController::kDeviceNameTextField,
                                   "  Lab Mac ");

    // The server accepts and finishes enrollment on its page in the web sheet.
    server_.enqueueReply("/enroll",
                         Reply::with(200, R"({"Response":"Success","EnrollWithWebView":true})"));
    server_.enqueueReply("/vornservice",
                         Reply::with(200, R"({"IsAdvancedAuthenticationEnabled": true})"));
    nameStep->keyDown(ui::kReturnKeyCode, true);
    EXPECT_EQ(deviceNameString_, "Lab Mac");
    ASSERT_TRUE(
        testing::pumpMainUntil([&] { return presenter_.lastSheet<WebViewEnroll>() != nullptr; },
                               std::chrono::seconds(30)));

    const auto requests = server_.requests("/enroll");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].target,
              "/enroll?id=4711&v=C02WIN12345&a=validate&OSType=macOS&ModelName=Test%20Model"
              "&OSVersion=" +
                  getOSVersion() + "&agentversion=" + HardwareUtil::getAppVersion());
    EXPECT_EQ(Utility::getValue(EncryptedSettingKey::custemerID), "4711");
    EXPECT_EQ(Utility::getValue(EncryptedSettingKey::serverPath), frontPath());
    EXPECT_EQ(Utility::getValue(EncryptedSettingKey::vendorID), "C02WIN12345");
    EXPECT_TRUE(profileWatch_->isRunning());

    const auto page = presenter_.lastSheet<WebViewEnroll>();
    page->viewDidLoad();
    ASSERT_TRUE(page->addressToLoad().has_value());
    EXPECT_EQ(page->addressToLoad()->absoluteString(),
              frontPath() +
                  "/Windows/View/WindowsEnroll.html?id=4711&appru=abc&platform=ios"
                  "&vendorid=C02WIN12345&OSType=macOS&devicename=Lab%20Mac&agentversion=" +
                  HardwareUtil::getAppVersion());
    page->handlePageHTML("<html>Sign in</html>");
    page->handlePageHTML(R"(<script>{"EnrollmentProfileDownloadURL":")" + frontPath() +
                         R"(/profile?a=1&amp;b=2"}</script>)");
    // The agent installs the downloaded profile itself.
    const fs::path profile = root_.dataFolder() / "Documents" / "enrollment.mobileconfig";
    ASSERT_TRUE(testing::pumpMainUntil(
        [&] {
            const auto installed = profiles::ProfileStore().list();
            return installed.ok() && installed->size() == 1;
        },
        std::chrono::seconds(30)));
    EXPECT_EQ(profiles::ProfileStore().list()->front().displayName, "Corvane Enrollment");
    // Once installed, the downloaded copy is removed.
    EXPECT_TRUE(testing::pumpMainUntil([&] { return !fs::exists(profile); }));

    // The shell confirms the enrollment and closes the window.
    notifications_.post("dismissEnrollVC");
    ASSERT_TRUE(testing::pumpMainUntil([&] { return presenter_.windowDismissed == 1; }));
    EXPECT_TRUE(window.progressIndicator().hidden);
}

}  // namespace
}  // namespace corvane
