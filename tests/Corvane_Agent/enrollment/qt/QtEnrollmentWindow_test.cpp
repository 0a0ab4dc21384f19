#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Corvane_Agent/enrollment/qt/QtDeviceNameEditSheet.h"
#include "Corvane_Agent/enrollment/qt/QtDeviceNameStepSheet.h"
#include "Corvane_Agent/enrollment/qt/QtEnrollmentWindow.h"
#include "Corvane_Agent/enrollment/qt/QtQrDropArea.h"
#include "Corvane_Agent/server/HMACService.h"
#include "Corvane_Agent/server/MDMService.h"
#include "platform/http/HttpSession.h"
#include "tests/Corvane_Agent/enrollment/qt/QtEnrollmentTestBed.h"
#include "tests/Corvane_Agent/server/ServerTestSupport.h"

// The enrollment window, its device-name step and the Settings tab's rename sheet on screen: each
// widget shows its model's control, and clicks, keys and drops reach the model's actions.
namespace corvane {
namespace {

using ui::qt::QtDeviceNameEditSheet;
using ui::qt::QtDeviceNameStepSheet;
using ui::qt::QtEnrollmentWindow;
using Window = EnrollViewController;
using Qr = QrEnrollmentModel;
using Step = ConfigureDeviceNameController;

std::string textOf(QWidget* widget) {
    if (auto* label = qobject_cast<QLabel*>(widget)) {
        return label->text().toStdString();
    }
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
        return edit->text().toStdString();
    }
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        return button->text().toStdString();
    }
    return "";
}

// What one control shows after a change of the model: each given value must hold. The members
// have default initializers, so that GCC takes a designated initializer that names only some.
struct Shown {
    std::string control;
    std::optional<std::string> text = {};  // contained in the widget's text (rich text for labels)
    std::optional<bool> enabled = {};
    std::optional<bool> hidden = {};
    std::optional<std::string> colour = {};  // in the widget's style sheet
    std::optional<std::string> toolTip = {};
};

void expectShown(QWidget* widget, const Shown& shown, const std::string& change) {
    ASSERT_NE(widget, nullptr) << change << ": " << shown.control;
    const std::string where = change + ": " + shown.control;
    if (shown.text) {
        EXPECT_NE(textOf(widget).find(*shown.text), std::string::npos)
            << where << " shows " << textOf(widget);
    }
    if (shown.enabled) {
        EXPECT_EQ(widget->isEnabled(), *shown.enabled) << where;
    }
    if (shown.hidden) {
        EXPECT_EQ(widget->isHidden(), *shown.hidden) << where;
    }
    if (shown.colour) {
        EXPECT_TRUE(widget->styleSheet().contains(QString::fromStdString("#" + *shown.colour)))
            << where << " has " << widget->styleSheet().toStdString();
    }
    if (shown.toolTip) {
        EXPECT_EQ(widget->toolTip().toStdString(), *shown.toolTip) << where;
    }
}

// A click on a radio button's indicator (its middle may lie beyond its text).
void clickRadio(QRadioButton* radio) {
    ASSERT_NE(radio, nullptr);
    QTest::mouseClick(radio, Qt::LeftButton, {}, QPoint(6, radio->height() / 2));
}

// A drop on `target` of the files' addresses, as a file manager makes it.
bool dropFiles(QWidget& target, const std::vector<std::filesystem::path>& files) {
    QMimeData data;
    QList<QUrl> urls;
    for (const auto& file : files) {
        urls << QUrl::fromLocalFile(QString::fromStdString(file.string()));
    }
    data.setUrls(urls);
    const QPoint at = target.rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&target, &enter);
    QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&target, &drop);
    return drop.isAccepted();
}

class QtEnrollmentWindowTest : public testing::QtEnrollmentTestBed {
  protected:
    QWidget* control(const char* name) { return presenter_.window()->controlWidget(name); }
    template <typename Widget>
    Widget& widget(const char* name) {
        auto* found = qobject_cast<Widget*>(control(name));
        EXPECT_NE(found, nullptr) << name;
        return *found;
    }
    std::string acceptedCode() const {
        return R"({"QRCodeId":"qr-1","CustomerId":"1001","ServerPath":")" + qrServerPath() +
               R"(/a/very/long/path/to/the/server","GroupPath":"/Corvane/Engineering",)"
               R"("GroupId":"g-1","Platform":"macOS","DeviceNameType":"UseMac"})";
    }
};

TEST_F(QtEnrollmentWindowTest, WidgetsShowEveryChangeOfTheModel) {
    QtEnrollmentWindow& window = open();
    EXPECT_EQ(window.parentWidget(), &mainWindow_);
    EXPECT_EQ(window.windowModality(), Qt::WindowModal);
    EXPECT_EQ(window.qrArea().height(), 200);
    EXPECT_EQ(window.focusWidget(), control(Window::kCustomerIDTextfield));
    EXPECT_EQ(presenter_.window(), presenter_.present(&mainWindow_));

    struct Change {
        std::string what;
        std::function<void()> act;
        std::vector<Shown> shown;
        std::optional<int> qrAreaHeight;
    };
    const std::vector<Change> changes = {
        {"opened",
         [] {},
         {{.control = Window::kMainProceedBtn, .enabled = false},
          {.control = Window::kProgressIndicator, .hidden = true},
          {.control = Window::kManualEnrollmentView, .hidden = false},
          {.control = Qr::kQrEnrollmentView, .hidden = true},
          {.control = Qr::kDisplayQRInfoView, .hidden = true},
          {.control = Window::kSineUp, .text = "https://console.test/signup\">Sign-up now</a>"},
          {.control = Window::kMainCancelBtn, .text = "Cancel"}},
         200},
        {"typed",
         [&] {
             window_->controlTextDidChange(Window::kCustomerIDTextfield, "42");
             window_->controlTextDidChange(Window::kServerPathTextfield, "host.test");
         },
         {{.control = Window::kCustomerIDTextfield, .text = "42"},
          {.control = Window::kMainProceedBtn, .enabled = true, .colour = "ed4041"}},
         200},
        {"error line and busy",
         [&] {
             window_->showErrorMessage("Please enter a Server Path.");
             window_->showProgress();
             window_->showErrorMessage("Please enter a Server Path.");
         },
         {{.control = Window::kErrorMessegeLable, .text = "Please enter a Server Path."},
          {.control = Window::kProgressIndicator, .hidden = false}},
         200},
        {"QR mode",
         [&] { window_->radioBtnSelected(EnrollmentPromptOptions::QR); },
         {{.control = Window::kManualEnrollmentView, .hidden = true},
          {.control = Qr::kQrEnrollmentView, .hidden = false},
          {.control = Window::kProgressIndicator, .hidden = true},
          {.control = Window::kMainProceedBtn, .enabled = false},
          {.control = Qr::kUploadQRBtn, .text = "Browse QR Code ..."}},
         140},
        {"QR error",
         [&] { window_->showQRError("QR code not selected"); },
         {{.control = Qr::kUploadQRError, .text = "QR code not selected"}},
         140},
        {"accepted code",
         [&] {
             window_->qr().performDrop(
                 {codeImage(acceptedCode(), "a-qr-code-file-with-a-long-name.png")});
         },
         {{.control = Qr::kDisplayQRInfoView, .hidden = false},
          {.control = Qr::kQrEnrollmentView, .hidden = true},
          {.control = Qr::kAccoutIdQRdata, .text = "<b>Account ID   </b>: 1001"},
          {.control = Qr::kServerPathQRData,
           .text = "...",
           .toolTip = frontPath() + "/a/very/long/path/to/the/server"},
          {.control = Qr::kInstructionQRData,
           .text = "Click <b>Proceed</b> to enroll or <b>Back</b>"},
          {.control = Qr::kUploadQRBtn, .text = "a-qr-code-file-with-..."},
          {.control = Window::kMainCancelBtn, .text = "Back"},
          {.control = Window::kMainProceedBtn, .enabled = true, .colour = "ed4041"}},
         200},
    };
    for (const auto& change : changes) {
        change.act();
        testing::settleWidgets();
        for (const auto& shown : change.shown) {
            expectShown(control(shown.control.c_str()), shown, change.what);
        }
        if (change.qrAreaHeight) {
            EXPECT_EQ(window.qrArea().height(), *change.qrAreaHeight) << change.what;
        }
    }
    // The mode buttons follow the model's border: the chosen mode is drawn with one.
    EXPECT_FALSE(widget<QPushButton>(Window::kQrCodeEnrollmentBtn).isFlat());
    EXPECT_TRUE(widget<QPushButton>(Window::kManualEnrollmentBtn).isFlat());
    testing::saveScreenshot(window, "enrollment-window-qr-accepted");
}

TEST_F(QtEnrollmentWindowTest, ManualModeKeysMoveTheFocusAndReachTheModel) {
    QtEnrollmentWindow& window = open();
    auto& account = widget<QLineEdit>(Window::kCustomerIDTextfield);
    auto& serverPath = widget<QLineEdit>(Window::kServerPathTextfield);
    serverPath.clear();
    window_->controlTextDidChange(Window::kServerPathTextfield, "");

    // Return in an empty account field keeps the focus there; typed, it moves on.
    QTest::keyClick(&account, Qt::Key_Return);
    EXPECT_EQ(window.focusWidget(), &account);
    QTest::keyClicks(&account, "4711");
    EXPECT_EQ(window_->customerIDTextfield().text, "4711");
    QTest::keyClick(&account, Qt::Key_Return);
    EXPECT_EQ(window.focusWidget(), &serverPath);
    EXPECT_FALSE(window_->mainProceedBtn().enabled);
    QTest::keyClicks(&serverPath, "host.test");
    EXPECT_TRUE(widget<QPushButton>(Window::kMainProceedBtn).isEnabled());
    testing::saveScreenshot(window, "enrollment-window-manual");

    // The sign-up link goes to the model, which opens the configured page.
    Q_EMIT widget<QLabel>(Window::kSineUp).linkActivated(QStringLiteral("#"));
    EXPECT_EQ(workspace_->opened(), std::vector<std::string>{"https://console.test/signup"});
}

TEST_F(QtEnrollmentWindowTest, QrDropsAndTheFilePanelReachTheModel) {
    QtEnrollmentWindow& window = open();
    QTest::mouseClick(&widget<QPushButton>(Window::kQrCodeEnrollmentBtn), Qt::LeftButton);
    testing::settleWidgets();
    EXPECT_EQ(window.qrArea().height(), 140);
    testing::saveScreenshot(window, "enrollment-window-qr-upload");

    // Two files at once are refused with the one-file message.
    const auto code = codeImage(acceptedCode());
    EXPECT_FALSE(dropFiles(window.dropArea(), {code, code}));
    testing::settleWidgets();
    EXPECT_EQ(textOf(control(Qr::kUploadQRError)),
              "Only one QR code file can be uploaded at a time. Please select a single file.");
    testing::saveScreenshot(window, "enrollment-window-qr-error");

    // One code file is taken: the confirmation shows its bold prefixes.
    EXPECT_TRUE(dropFiles(window.dropArea(), {code}));
    testing::settleWidgets();
    EXPECT_FALSE(control(Qr::kDisplayQRInfoView)->isHidden());
    EXPECT_NE(
        textOf(control(Qr::kGroupPathQRData)).find("<b>Group Path   </b>: /Corvane/Engineering"),
        std::string::npos);

    // Back, then the upload button: Qt's own panel, free-standing and not blocking the window;
    // a second click brings the same panel forward.
    QTest::mouseClick(&widget<QPushButton>(Window::kMainCancelBtn), Qt::LeftButton);
    testing::settleWidgets();
    QTest::mouseClick(&widget<QPushButton>(Qr::kUploadQRBtn), Qt::LeftButton);
    QFileDialog* panel = window.filePanel();
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->testOption(QFileDialog::DontUseNativeDialog));
    EXPECT_EQ(panel->parentWidget(), nullptr);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_TRUE(window_->qr().isFileBrowsePanelOpen());
    EXPECT_FALSE(control(Window::kManualEnrollmentBtn)->isEnabled());
    QTest::mouseClick(&widget<QPushButton>(Qr::kUploadQRBtn), Qt::LeftButton);
    EXPECT_EQ(window.filePanel(), panel);

    // The panel's answer reaches the model.
    panel->selectFile(QString::fromStdString(code.string()));
    static_cast<QDialog*>(panel)->accept();
    testing::settleWidgets();
    EXPECT_FALSE(window_->qr().isFileBrowsePanelOpen());
    EXPECT_TRUE(window_->qr().isUploadedQRValid());
    EXPECT_FALSE(control(Qr::kDisplayQRInfoView)->isHidden());
    EXPECT_TRUE(control(Window::kManualEnrollmentBtn)->isEnabled());
}

TEST_F(QtEnrollmentWindowTest, SecureConnectionAlertKeepsTheAddressOnOneLine) {
    QtEnrollmentWindow& window = open();
    const std::string text =
        "Could not open a secure connection to http://mdm.example.org:8443/corvane: the server's "
        "certificate or its TLS set-up was not accepted. The address was changed to "
        "https://mdm.example.org:8443/corvane, as the agent reaches its server over https only. "
        "Check the server path, then try again.";
    QMessageBox* box = window.alert(window.presentAlert("Cannot Connect to Server", text, true));
    ASSERT_NE(box, nullptr);
    box->show();
    testing::settleWidgets();
    QString shown = box->informativeText();
    EXPECT_NE(shown.toStdString(), text) << "word joiners after the addresses' slashes";
    EXPECT_EQ(shown.remove(QChar(0x2060)).toStdString(), text);
    testing::saveScreenshot(*box, "enrollment-window-tls-alert");
    box->close();
    testing::settleWidgets();
}

TEST_F(QtEnrollmentWindowTest, AlertsInQrModeCloseOnReturnThroughTheMonitor) {
    QtEnrollmentWindow& window = open();
    window_->radioBtnSelected(EnrollmentPromptOptions::QR);
    testing::settleWidgets();
    reachability_->report(0);
    window_->qr().proceedButtonPressed();
    window_->qr().proceedButtonPressed();
    testing::settleWidgets();
    ASSERT_EQ(ui_.qrModeAlerts.size(), 2u);
    QMessageBox* newest = window.alert(ui_.qrModeAlerts.back());
    ASSERT_NE(newest, nullptr);
    EXPECT_EQ(newest->windowModality(), Qt::WindowModal);
    EXPECT_EQ(newest->text().toStdString(), "Unable to connect to the internet.");
    testing::saveScreenshot(*newest, "enrollment-window-qr-alert");

    QTest::keyClick(newest->windowHandle(), Qt::Key_Return);
    testing::settleWidgets();
    EXPECT_TRUE(ui_.qrModeAlerts.empty());
    EXPECT_EQ(window.alert(1), nullptr);
    EXPECT_EQ(window.alert(2), nullptr);
}

TEST_F(QtEnrollmentWindowTest, DeviceNameStepIsAWindowModalSheetOverTheWindow) {
    QtEnrollmentWindow& window = open();
    std::vector<std::string> answers;
    struct Delegate : ConfigureDeviceNameDelegate {
        std::vector<std::string>& answers;
        explicit Delegate(std::vector<std::string>& a) : answers(a) {}
        void configureDeviceNameVC(ConfigureDeviceNameController&, const std::string& name,
                                   bool back) override {
            answers.push_back(back ? "back" : name);
        }
    };
    const auto delegate = std::make_shared<Delegate>(answers);
    const auto step = Step::create({presenter_, *sources_, ui_,
                                    [this](const std::string& name) { deviceNameString_ = name; },
                                    [this] { return presenter_.isDarkAppearance(); }});
    step->setConfigureDeviceNameDelegate(delegate);
    ASSERT_TRUE(presenter_.presentSheet(Step::kIdentifier, step));
    testing::settleWidgets();
    auto* sheet = qobject_cast<QtDeviceNameStepSheet*>(window.sheet(Step::kIdentifier));
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->parentWidget(), &window);
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_TRUE(presenter_.isSheetPresented(Step::kIdentifier));
    QWidget* manualView = sheet->controlWidget(Step::kSetManualView);
    EXPECT_EQ(manualView->height(), 0);
    EXPECT_TRUE(manualView->isHidden());
    EXPECT_TRUE(sheet->controlWidget(Step::kEnrollBtn)->styleSheet().contains("#ed4041"));
    testing::saveScreenshot(*sheet, "device-name-step-system");

    clickRadio(sheet->findChild<QRadioButton*>(Step::kSetManuallyRadioBtn));
    testing::settleWidgets();
    EXPECT_EQ(manualView->height(), 146);
    EXPECT_FALSE(manualView->isHidden());
    auto* field = qobject_cast<QLineEdit*>(sheet->controlWidget(Step::kDeviceNameTextField));
    EXPECT_EQ(sheet->focusWidget(), field);
    EXPECT_FALSE(sheet->controlWidget(Step::kEnrollBtn)->isEnabled());
    QTest::keyClicks(field, "Lab Mac");
    EXPECT_TRUE(sheet->controlWidget(Step::kEnrollBtn)->isEnabled());
    testing::saveScreenshot(*sheet, "device-name-step-manual");

    for (const auto& [source, name, value] :
         {std::tuple{Step::kUseMAC, "device-name-step-mac", "a4:83:e7:00:11:22"},
          std::tuple{Step::kUseSerialNumber, "device-name-step-serial", "C02WIN12345"}}) {
        QTest::mouseClick(qobject_cast<QPushButton*>(sheet->controlWidget(source)), Qt::LeftButton);
        testing::settleWidgets();
        EXPECT_EQ(field->text().toStdString(), value);
        EXPECT_TRUE(field->isReadOnly());
        EXPECT_TRUE(sheet->controlWidget(source)->styleSheet().contains("#aaaaaa")) << source;
        testing::saveScreenshot(*sheet, name);
    }

    // Return, while the sheet is the active window, enrolls through the model's key monitor.
    sheet->activateWindow();
    ASSERT_TRUE(testing::processEventsUntil([&] { return QApplication::activeWindow() == sheet; }));
    QTest::keyClick(sheet->windowHandle(), Qt::Key_Return);
    testing::settleWidgets();
    EXPECT_EQ(answers, std::vector<std::string>{"C02WIN12345"});
    EXPECT_FALSE(presenter_.isSheetPresented(Step::kIdentifier));
    EXPECT_EQ(window.sheet(Step::kIdentifier), nullptr);
}

// Records the rename sheet's answers.
class RenameAnswers : public EditDeviceNameDelegate {
  public:
    void editDeviceNameVC(EditDeviceNameViewController&, const std::string& deviceName,
                          bool settingNamePassed) override {
        answers.emplace_back(deviceName, settingNamePassed);
    }
    std::vector<std::pair<std::string, bool>> answers;
};

TEST_F(QtEnrollmentWindowTest, RenameSheetIsWindowModalAndItsAnswerReachesTheDelegate) {
    // Not enrolled: the request is refused at once, and that answer reaches the delegate.
    const auto noSetting = [](EncryptedSettingKey) { return std::string(); };
    HMACService hmac(
        std::make_shared<testing::FakeKeychain>(),
        [](const std::string&, const std::string&, HMACService::HandshakeCompletion) {});
    MDMService server(hmac, http::Session::shared(), noSetting, UuidSource::seeded(1));
    DeviceNameHelper helper(server, noSetting, [] { return 0; });
    UserDefaults defaults("com.corvane.tests.rename");
    const auto answers = std::make_shared<RenameAnswers>();
    auto* sheet = new QtDeviceNameEditSheet(
        [&](SheetPresenter& presenter) {
            auto model = EditDeviceNameViewController::create(
                {presenter, *sources_, helper,
                 DeviceNameState{[] { return std::string("Old Name"); }, [](const std::string&) {},
                                 [] { return 0; }},
                 notifications_, defaults});
            model->setEditDeviceNameDelegate(answers);
            return model;
        },
        &mainWindow_);
    const QPointer<QtDeviceNameEditSheet> alive = sheet;
    sheet->open();
    testing::settleWidgets();
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet->parentWidget(), &mainWindow_);
    auto* field = qobject_cast<QLineEdit*>(
        sheet->controlWidget(EditDeviceNameViewController::kDeviceNameTextField));
    EXPECT_EQ(field->text().toStdString(), "Old Name");
    EXPECT_TRUE(sheet->findChild<QRadioButton*>(EditDeviceNameViewController::kSetNameManuallyBtn)
                    ->isChecked());
    field->clear();
    QTest::keyClicks(field, "<b>x</b>");
    QTest::mouseClick(
        qobject_cast<QPushButton*>(sheet->controlWidget(EditDeviceNameViewController::kSetNameBtn)),
        Qt::LeftButton);
    EXPECT_EQ(textOf(sheet->controlWidget(EditDeviceNameViewController::kErrorMsgField)),
              "HTML tags are not permitted");
    testing::saveScreenshot(*sheet, "rename-sheet");

    clickRadio(sheet->findChild<QRadioButton*>(
        EditDeviceNameViewController::kSetNameUsingSerialNumberBtn));
    EXPECT_EQ(field->text().toStdString(), "C02WIN12345");
    EXPECT_FALSE(field->isEnabled());
    QTest::mouseClick(
        qobject_cast<QPushButton*>(sheet->controlWidget(EditDeviceNameViewController::kSetNameBtn)),
        Qt::LeftButton);
    testing::settleWidgets();
    EXPECT_TRUE(alive.isNull());
    EXPECT_EQ(answers->answers, (std::vector<std::pair<std::string, bool>>{{"", false}}));
}

}  // namespace
}  // namespace corvane
