#include "Corvane_Agent/enrollment/QrEnrollmentModel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "Corvane_Agent/core/Logger.h"
#include "tests/Corvane_Agent/enrollment/QrTestSupport.h"
#include "tests/support/TempRoot.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace qr_enrollment;

class RecordingQrPresenter : public QrEnrollmentPresenter {
  public:
    struct Alert {
        AlertId id = 0;
        std::string messageText;
        std::string informativeText;
        bool okTakesReturn = false;
    };

    void openFilePanel(const std::vector<std::string>& types) override {
        ++panelsOpened;
        panelTypes = types;
    }
    void bringFilePanelToFront() override { ++panelFronted; }
    void closeFilePanel() override { ++panelsClosed; }
    AlertId presentAlert(const std::string& messageText, const std::string& informativeText,
                         bool okTakesReturn) override {
        alerts.push_back({alerts.size() + 1, messageText, informativeText, okTakesReturn});
        return alerts.back().id;
    }
    void closeAlert(AlertId alert) override { closedAlerts.push_back(alert); }

    int panelsOpened = 0;
    int panelFronted = 0;
    int panelsClosed = 0;
    std::vector<std::string> panelTypes;
    std::vector<Alert> alerts;
    std::vector<AlertId> closedAlerts;
};

class RecordingQrHost : public QrEnrollmentHost {
  public:
    struct Enroll {
        std::string deviceName;
        std::string groupID;
        std::string qrID;
        bool operator==(const Enroll&) const = default;
    };

    void setProceedEnabled(bool enabled) override { proceedEnabled = enabled; }
    void setProceedColored(bool colored) override { proceedColored = colored; }
    void clickProceed() override {
        if (proceedEnabled) {
            ++proceedClicks;
        }
    }
    void setCancelTitle(const std::string& title) override { cancelTitle = title; }
    void setManualButtonEnabled(bool enabled) override { manualButtonEnabled = enabled; }
    void enableModeButtons() override {
        manualButtonEnabled = true;
        qrButtonEnabled = true;
    }
    void setManualEntryHidden(bool hidden) override { manualEntryHidden = hidden; }
    void showProgress() override { progress = true; }
    void hideProgress() override { progress = false; }
    void showErrorMessage(const std::string& text) override { errorMessage = text; }
    void stopProfileWatch() override { ++profileWatchStops; }
    void bringWindowToFront() override { ++windowFronted; }
    bool isKeyWindow() const override { return keyWindow; }
    bool isNetworkReachable() const override { return reachable; }
    void setAccountFields(const std::string& id, const std::string& path) override {
        customerID = id;
        domain = path;
    }
    void saveData() override { saved.emplace_back(customerID, domain); }
    void presentConfigureDeviceNameController() override { ++deviceNameSteps; }
    void startEnroll(const std::string& deviceName, const std::string& groupID,
                     const std::string& qrID) override {
        enrolls.push_back({deviceName, groupID, qrID});
    }

    bool proceedEnabled = false;
    bool proceedColored = false;
    int proceedClicks = 0;
    std::string cancelTitle = "Cancel";
    bool manualButtonEnabled = true;
    bool qrButtonEnabled = true;
    bool manualEntryHidden = false;
    bool progress = false;
    std::string errorMessage;
    int profileWatchStops = 0;
    int windowFronted = 0;
    bool keyWindow = true;
    bool reachable = true;
    std::string customerID;
    std::string domain;
    std::vector<std::pair<std::string, std::string>> saved;
    int deviceNameSteps = 0;
    std::vector<Enroll> enrolls;
};

class NoSerialNumber : public SerialNumberSource {
  public:
    std::string getSerialNumber() const override { return ""; }
};

class QrEnrollmentModelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Logger::shared().installWriter(nullptr);
        sysfs_ = root_.path() / "sys";
        root_.writeFile("sys/class/net/eth0/address", "00:11:22:33:44:55\n");
        root_.writeFile("sys/class/net/wlan0/address", "a4:83:e7:00:11:22\n");
        fs::create_directories(sysfs_ / "class/net/wlan0/wireless");
        root_.writeFile("sys/class/dmi/id/product_serial", "C02XK1ABJGH5\n");
        images_ = root_.path() / "images";
        fs::create_directories(images_);
    }

    std::unique_ptr<QrEnrollmentModel> makeModel(const DeviceNameSources& sources) {
        auto model = std::make_unique<QrEnrollmentModel>(QrEnrollmentModel::Collaborators{
            presenter_, host_, state_, sources,
            QrPayloadCipher(testing::kQrPassphrase, testing::kQrSalt)});
        model->setChangeObserver([this](const std::string& name) { ++changes_[name]; });
        return model;
    }

    QrEnrollmentModel& model() {
        if (!model_) {
            model_ = makeModel(sources_);
        }
        return *model_;
    }

    // A PNG (or, by the name, JPEG) holding a QR code with `message`.
    fs::path codeImage(const std::string& message, const std::string& name = "code.png") {
        const fs::path file = images_ / name;
        const LuminanceImage image = testing::qrImage(message);
        if (file.extension() == ".jpg") {
            testing::writeJpeg(file, image);
        } else {
            testing::writePng(file, image);
        }
        return file;
    }

    fs::path payloadImage(const std::string& json, const std::string& name = "code.png") {
        return codeImage(testing::encipherQrPayload(json), name);
    }

    fs::path barCodeImage(const std::string& name) {
        LuminanceImage canvas = testing::whiteCanvas(600, 200);
        testing::drawCode(canvas, ZXing::BarcodeFormat::Code128, "CODE128TEXT", 0, 0, 600, 200);
        testing::writePng(images_ / name, canvas);
        return images_ / name;
    }

    // QR mode with the code of `json` dropped on the image area.
    void accept(const std::string& json) {
        model().selectQREnrollment();
        ASSERT_TRUE(model().performDrop({payloadImage(json)}));
        ASSERT_TRUE(model().isUploadedQRValid());
    }

    corvane::testing::TempRoot root_;
    fs::path sysfs_;
    fs::path images_;
    EnrollmentUiState state_;
    RecordingQrPresenter presenter_;
    RecordingQrHost host_;
    DeviceNameSources sources_{root_.path() / "sys"};
    std::unique_ptr<QrEnrollmentModel> model_;
    std::map<std::string, int> changes_;
};

constexpr const char* kSystemGeneratedCode =
    R"({"QRCodeId":"qr-1","CustomerId":"1001","ServerPath":"mdm.test","GroupPath":"/G",)"
    R"("GroupId":"g-1","Platform":"macOS","DeviceNameType":"UseSystemGenerated"})";

TEST_F(QrEnrollmentModelTest, AcceptedCodeShowsConfirmationAndKeepsItsValues) {
    // "https://" + 22 characters: 30, shown whole. The group path has 31 and is cut.
    accept(R"({"QRCodeId":"qr-7","CustomerId":"123456789012345678901234567890123",)"
           R"("ServerPath":"srv-0123456789.example","GroupPath":"/Corp/Engineering/Build-Machine",)"
           R"("GroupId":"g-42","Platform":"macOS","DeviceNameType":"UseMac"})");

    EXPECT_EQ(state_.qrGroupID, "g-42");
    EXPECT_EQ(state_.qrCodeID, "qr-7");
    EXPECT_EQ(state_.qrDeviceNameType, "UseMac");
    EXPECT_EQ(state_.qrPayloadFormat, "new");
    EXPECT_EQ(host_.customerID, "123456789012345678901234567890123");
    EXPECT_EQ(host_.domain, "https://srv-0123456789.example");
    EXPECT_EQ(host_.saved.size(), 1u);

    const std::vector<ui::TextRange> label = {{0, 13}};
    EXPECT_EQ(model().accoutIdQRdata().text, "Account ID   : 123456789012345678901234567890123");
    EXPECT_EQ(model().accoutIdQRdata().boldRanges, label);
    EXPECT_EQ(model().serverPathQRData().text, "Server Path  : https://srv-0123456789.example");
    EXPECT_EQ(model().serverPathQRData().toolTip, "https://srv-0123456789.example");
    EXPECT_EQ(model().serverPathQRData().boldRanges, label);
    EXPECT_EQ(model().groupPathQRData().text, "Group Path   : /Corp/Engineering/Build-Machin...");
    EXPECT_EQ(model().groupPathQRData().toolTip, "/Corp/Engineering/Build-Machine");
    const std::vector<ui::TextRange> instruction = {{6, 7}, {27, 4}};
    EXPECT_EQ(model().instructionQRData().text,
              "Click Proceed to enroll or Back to re-upload the QR Code.");
    EXPECT_EQ(model().instructionQRData().boldRanges, instruction);

    EXPECT_FALSE(model().displayQRInfoView().hidden);
    EXPECT_TRUE(model().qrEnrollmentView().hidden);
    EXPECT_EQ(model().imageView().height, kQrAreaExpanded);
    EXPECT_TRUE(host_.proceedEnabled);
    EXPECT_TRUE(host_.proceedColored);
    EXPECT_EQ(host_.cancelTitle, "Back");
    EXPECT_TRUE(host_.manualEntryHidden);
    EXPECT_EQ(model().uploadQRBtn().text, "code.png");
    EXPECT_GT(changes_[QrEnrollmentModel::kServerPathQRData], 0);

    // The next accepted code overwrites the values; a path of 31 is cut, 30 is whole.
    ASSERT_TRUE(model().cancelButton());
    ASSERT_TRUE(model().performDrop({payloadImage(
        R"({"QRCodeId":"qr-8","CustomerId":"1","ServerPath":"srv-01234567890.example",)"
        R"("GroupPath":"/Corp/Engineering/Build-Machin","IsAndroidAllowed":0})",
        "second.jpg")}));
    EXPECT_EQ(state_.qrCodeID, "qr-8");
    EXPECT_EQ(state_.qrGroupID, "");
    EXPECT_EQ(state_.qrDeviceNameType, "");
    EXPECT_EQ(state_.qrPayloadFormat, "old");
    EXPECT_EQ(model().serverPathQRData().text, "Server Path  : https://srv-01234567890.exampl...");
    EXPECT_EQ(model().groupPathQRData().text, "Group Path   : /Corp/Engineering/Build-Machin");
}

TEST_F(QrEnrollmentModelTest, RejectedCodesShowTheirMessage) {
    // `format`: the payload format recorded, also for a rejected code once its platform was
    // examined.
    struct Case {
        const char* what;
        fs::path image;
        const char* message;
        const char* format;
    };
    const Case cases[] = {
        {"bar code only", barCodeImage("bar.png"), kNotEnrollmentCode, "unset"},
        {"not Base64", codeImage("plain text, not a payload", "plain.png"), kNotEnrollmentCode,
         "unset"},
        {"not JSON", payloadImage("not json", "notjson.png"), kNotEnrollmentCode, "unset"},
        {"not UTF-8", payloadImage("{\"CustomerId\":\"\xff\"}", "latin.png"), kNotEnrollmentCode,
         "unset"},
        {"JSON array", payloadImage("[]", "array.png"), kNotEnrollmentCode, "unset"},
        {"platform case", payloadImage(R"({"Platform":"macos"})", "lower.png"),
         kUnsupportedPlatform, "new"},
        {"old form for Android", payloadImage(R"({"IsAndroidAllowed":1})", "android.png"),
         kUnsupportedPlatform, "old"},
        {"old form without flag", payloadImage(R"({"CustomerId":"1"})", "noflag.png"),
         kUnsupportedPlatform, "old"},
    };
    model().selectQREnrollment();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host_.manualButtonEnabled = false;
        state_.qrPayloadFormat = "unset";
        EXPECT_TRUE(model().performDrop({c.image}));
        EXPECT_EQ(model().uploadQRError().text, c.message);
        EXPECT_EQ(state_.qrPayloadFormat, c.format);
        EXPECT_FALSE(model().isUploadedQRValid());
        EXPECT_TRUE(model().qrCodeAlreadySelected());
        EXPECT_TRUE(host_.manualButtonEnabled);
        EXPECT_FALSE(host_.proceedEnabled);
        EXPECT_TRUE(model().displayQRInfoView().hidden);
    }
    EXPECT_TRUE(host_.saved.empty());
}

TEST_F(QrEnrollmentModelTest, DropsOfOtherThanOneImageFileAreRefused) {
    root_.writeFile("images/fake.png", "no image in here");
    root_.writeFile("images/code.gif", "GIF89a");
    struct Case {
        const char* what;
        std::vector<fs::path> files;
        bool taken;
        const char* message;
    };
    const Case cases[] = {
        {"nothing readable", {}, false, ""},
        {"two files",
         {payloadImage(kSystemGeneratedCode, "a.png"), payloadImage(kSystemGeneratedCode, "b.png")},
         false,
         "Only one QR code file can be uploaded at a time. Please select a single file."},
        {"GIF",
         {images_ / "code.gif"},
         false,
         "Unsupported file type. Only jpg, jpeg, png are allowed."},
        {"no extension",
         {images_ / "fake"},
         false,
         "Unsupported file type. Only jpg, jpeg, png are allowed."},
        {"no image", {images_ / "fake.png"}, false, "Failed to load image from file."},
    };
    model().selectQREnrollment();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(model().performDrop(c.files), c.taken);
        EXPECT_EQ(model().uploadQRError().text, c.message);
        EXPECT_FALSE(model().qrCodeAlreadySelected());
        EXPECT_EQ(model().uploadQRBtn().text, kBrowseTitle);
        EXPECT_FALSE(model().imageView().bordered);
    }

    // Extensions are compared in lower case.
    EXPECT_TRUE(model().performDrop({payloadImage(kSystemGeneratedCode, "CODE.PNG")}));
    EXPECT_TRUE(model().isUploadedQRValid());
}

TEST_F(QrEnrollmentModelTest, UploadButtonCutsLongFileNames) {
    model().selectQREnrollment();
    model().performDrop({barCodeImage("abcdefghijklmnop.png")});  // 20 characters
    EXPECT_EQ(model().uploadQRBtn().text, "abcdefghijklmnop.png");
    model().performDrop({barCodeImage("abcdefghijklmnopq.png")});  // 21
    EXPECT_EQ(model().uploadQRBtn().text, "abcdefghijklmnopq.pn...");
    model().performDrop({barCodeImage("ééééééééééééééééé.png")});  // 21, two bytes each é
    EXPECT_EQ(model().uploadQRBtn().text, "ééééééééééééééééé.pn...");
}

TEST_F(QrEnrollmentModelTest, FilePanelOpensOnceAndADropClosesIt) {
    model().selectQREnrollment();
    model().browseQRImage();
    EXPECT_EQ(presenter_.panelsOpened, 1);
    EXPECT_EQ(presenter_.panelTypes, (std::vector<std::string>{"jpg", "jpeg", "png"}));
    EXPECT_FALSE(host_.manualButtonEnabled);

    model().browseQRImage();
    EXPECT_EQ(presenter_.panelsOpened, 1);
    EXPECT_EQ(presenter_.panelFronted, 1);

    const fs::path code = payloadImage(kSystemGeneratedCode);
    EXPECT_TRUE(model().performDrop({code}));
    EXPECT_EQ(presenter_.panelsClosed, 1);
    EXPECT_FALSE(model().isFileBrowsePanelOpen());
    EXPECT_TRUE(host_.manualButtonEnabled);
    EXPECT_EQ(host_.windowFronted, 1);

    // The closed panel's late answer changes nothing.
    ASSERT_TRUE(model().cancelButton());
    model().filePanelDidEnd(code);
    EXPECT_FALSE(model().qrCodeAlreadySelected());
}

TEST_F(QrEnrollmentModelTest, FilePanelAnswers) {
    model().selectQREnrollment();
    root_.writeFile("images/fake.png", "no image in here");

    // Cancelled, and a file that is no image: nothing is shown.
    for (const std::optional<fs::path>& answer :
         {std::optional<fs::path>(), std::optional<fs::path>(images_ / "fake.png")}) {
        model().browseQRImage();
        model().filePanelDidEnd(answer);
        EXPECT_FALSE(model().isFileBrowsePanelOpen());
        EXPECT_TRUE(host_.manualButtonEnabled);
        EXPECT_FALSE(model().qrCodeAlreadySelected());
        EXPECT_EQ(model().uploadQRError().text, "");
        EXPECT_EQ(model().uploadQRBtn().text, kBrowseTitle);
    }

    model().browseQRImage();
    model().filePanelDidEnd(payloadImage(kSystemGeneratedCode, "chosen.jpg"));
    EXPECT_TRUE(model().isUploadedQRValid());
    EXPECT_EQ(model().uploadQRBtn().text, "chosen.jpg");
    EXPECT_TRUE(host_.manualButtonEnabled);
    EXPECT_EQ(presenter_.panelsOpened, 3);
}

TEST_F(QrEnrollmentModelTest, BackAndModeChanges) {
    accept(kSystemGeneratedCode);

    model().leaveQREnrollment();
    EXPECT_FALSE(model().hasKeyDownMonitor());
    EXPECT_EQ(state_.selectedEnrollmentOption, EnrollmentPromptOptions::Manual);
    EXPECT_TRUE(model().displayQRInfoView().hidden);
    EXPECT_TRUE(model().qrEnrollmentView().hidden);

    // Coming back shows the accepted code again.
    model().selectQREnrollment();
    EXPECT_FALSE(model().displayQRInfoView().hidden);
    EXPECT_TRUE(host_.proceedEnabled);
    EXPECT_EQ(host_.cancelTitle, "Back");

    host_.progress = true;
    host_.qrButtonEnabled = false;
    EXPECT_TRUE(model().cancelButton());
    EXPECT_FALSE(model().qrEnrollmentView().hidden);
    EXPECT_TRUE(model().displayQRInfoView().hidden);
    EXPECT_EQ(model().imageView().height, kQrAreaCollapsed);
    EXPECT_EQ(model().uploadQRBtn().text, kBrowseTitle);
    EXPECT_EQ(model().uploadQRError().text, "");
    EXPECT_FALSE(host_.proceedEnabled);
    EXPECT_FALSE(host_.proceedColored);
    EXPECT_EQ(host_.cancelTitle, "Cancel");
    EXPECT_FALSE(host_.progress);
    EXPECT_TRUE(host_.qrButtonEnabled);
    EXPECT_EQ(host_.profileWatchStops, 1);
    EXPECT_FALSE(model().qrCodeAlreadySelected());

    // Cancel in the upload state is the window's: it closes.
    EXPECT_FALSE(model().cancelButton());
    model().leaveQREnrollment();
    model().selectQREnrollment();
    EXPECT_TRUE(model().displayQRInfoView().hidden);
    EXPECT_FALSE(host_.proceedEnabled);

    // While the panel is open Cancel only brings it to the front.
    model().browseQRImage();
    EXPECT_TRUE(model().cancelButton());
    EXPECT_EQ(presenter_.panelFronted, 1);
}

TEST_F(QrEnrollmentModelTest, KeyMonitorAndReturn) {
    model().selectQREnrollment();
    model().selectQREnrollment();
    EXPECT_TRUE(model().hasKeyDownMonitor());
    EXPECT_EQ(changes_[QrEnrollmentModel::kKeyDownMonitor], 1);

    // Return clicks Proceed; other keys pass on.
    host_.proceedEnabled = true;
    EXPECT_TRUE(model().keyDownFromMonitor(ui::kReturnKeyCode));
    EXPECT_EQ(host_.proceedClicks, 1);
    EXPECT_FALSE(model().keyDownFromMonitor(0));
    host_.keyWindow = false;
    model().keyDown(ui::kReturnKeyCode);
    EXPECT_EQ(host_.proceedClicks, 1);

    // Alerts in QR mode: Return closes every one, newest first, and nothing else.
    for (const char* text : {"first", "second", "third"}) {
        model().showPopupOnRequiredView(text, "");
    }
    EXPECT_FALSE(presenter_.alerts.front().okTakesReturn);
    EXPECT_EQ(state_.qrModeAlerts, (std::vector<AlertId>{1, 2, 3}));
    host_.keyWindow = true;
    model().keyDown(ui::kReturnKeyCode);
    EXPECT_EQ(presenter_.closedAlerts, (std::vector<AlertId>{3, 2, 1}));
    EXPECT_TRUE(state_.qrModeAlerts.empty());
    EXPECT_EQ(host_.proceedClicks, 1);

    // One alert answered by its button closes the others.
    model().showPopupOnRequiredView("fourth", "");
    model().showPopupOnRequiredView("fifth", "");
    model().alertDidEnd(4, true);
    EXPECT_EQ(presenter_.closedAlerts, (std::vector<AlertId>{3, 2, 1, 5}));
    EXPECT_TRUE(state_.qrModeAlerts.empty());

    // In Manual mode the alert's "OK" takes Return and the window's Return does nothing.
    model().leaveQREnrollment();
    EXPECT_FALSE(model().hasKeyDownMonitor());
    model().showPopupOnRequiredView("manual", "");
    EXPECT_TRUE(presenter_.alerts.back().okTakesReturn);
    EXPECT_TRUE(state_.qrModeAlerts.empty());
    model().keyDown(ui::kReturnKeyCode);
    EXPECT_EQ(host_.proceedClicks, 1);

    model().selectQREnrollment();
    model().viewWillDisappear();
    EXPECT_FALSE(model().hasKeyDownMonitor());
}

TEST_F(QrEnrollmentModelTest, ProceedFollowsFormatAndNamingRule) {
    const DeviceNameSources without(sysfs_ / "missing", std::make_shared<NoSerialNumber>());
    using Enroll = RecordingQrHost::Enroll;
    struct Case {
        const char* what;
        const char* fields;  // members besides QRCodeId and GroupId
        const DeviceNameSources* sources;
        int deviceNameSteps;
        std::vector<Enroll> enrolls;
    };
    const Case cases[] = {
        {"old form", R"("IsAndroidAllowed":0,"DeviceNameType":"UseMac")", &sources_, 1, {}},
        {"set manually", R"("Platform":"macOS","DeviceNameType":"SetManually")", &sources_, 1, {}},
        {"MAC",
         R"("Platform":"macOS","DeviceNameType":"UseMac")",
         &sources_,
         0,
         {{"a4:83:e7:00:11:22", "g-9", "qr-9"}}},
        {"serial",
         R"("Platform":"macOS","DeviceNameType":"UseSerialNumber")",
         &sources_,
         0,
         {{"C02XK1ABJGH5", "g-9", "qr-9"}}},
        {"system",
         R"("Platform":"macOS","DeviceNameType":"UseSystemGenerated")",
         &sources_,
         0,
         {{"", "g-9", "qr-9"}}},
        {"no MAC",
         R"("Platform":"macOS","DeviceNameType":"UseMac")",
         &without,
         0,
         {{"", "g-9", "qr-9"}}},
        {"no serial",
         R"("Platform":"macOS","DeviceNameType":"UseSerialNumber")",
         &without,
         0,
         {{"", "g-9", "qr-9"}}},
        {"unknown", R"("Platform":"macOS","DeviceNameType":"usemac")", &sources_, 0, {}},
        {"none", R"("Platform":"macOS")", &sources_, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host_ = RecordingQrHost();
        state_ = EnrollmentUiState();
        auto model = makeModel(*c.sources);
        model->selectQREnrollment();
        ASSERT_TRUE(model->performDrop({payloadImage(
            std::string(R"({"QRCodeId":"qr-9","GroupId":"g-9",)") + c.fields + "}")}));
        model->proceedButtonPressed();
        EXPECT_EQ(host_.deviceNameSteps, c.deviceNameSteps);
        EXPECT_EQ(host_.enrolls, c.enrolls);
        EXPECT_EQ(host_.progress, !c.enrolls.empty());
        EXPECT_FALSE(host_.proceedEnabled);
        EXPECT_FALSE(host_.manualButtonEnabled);
        EXPECT_EQ(model->uploadQRError().text, "");
    }
}

TEST_F(QrEnrollmentModelTest, ProceedNeedsAnAcceptedCode) {
    model().selectQREnrollment();
    model().proceedButtonPressed();
    EXPECT_EQ(model().uploadQRError().text, kNotSelected);
    EXPECT_TRUE(host_.manualButtonEnabled);

    accept(kSystemGeneratedCode);
    ASSERT_TRUE(model().cancelButton());
    EXPECT_TRUE(model().performDrop(
        {payloadImage(R"({"QRCodeId":"other","GroupId":"g-2","Platform":"macos"})")}));
    EXPECT_EQ(state_.qrGroupID, "g-1");
    EXPECT_EQ(state_.qrCodeID, "qr-1");
    EXPECT_EQ(state_.qrDeviceNameType, "UseSystemGenerated");

    model().proceedButtonPressed();
    EXPECT_EQ(model().uploadQRError().text, kNotEnrollmentCode);
    EXPECT_TRUE(host_.enrolls.empty());

    // An open panel is brought to the front and nothing else happens.
    model().browseQRImage();
    model().proceedButtonPressed();
    EXPECT_EQ(presenter_.panelFronted, 1);
    EXPECT_TRUE(host_.enrolls.empty());
}

TEST_F(QrEnrollmentModelTest, NoNetworkStopsProceedAndEnrollment) {
    accept(kSystemGeneratedCode);
    host_.reachable = false;
    host_.errorMessage = "old error";

    for (int attempt = 0; attempt < 2; ++attempt) {
        host_.proceedEnabled = false;
        host_.manualButtonEnabled = false;
        host_.qrButtonEnabled = false;
        if (attempt == 0) {
            model().proceedButtonPressed();
            EXPECT_EQ(host_.errorMessage, "");
        } else {
            model().enrollWithDeviceName("typed");
        }
        ASSERT_EQ(presenter_.alerts.size(), static_cast<std::size_t>(attempt + 1));
        EXPECT_EQ(presenter_.alerts.back().messageText, "Unable to connect to the internet.");
        EXPECT_EQ(presenter_.alerts.back().informativeText,
                  "Your device is currently unable to establish an internet connection. Kindly "
                  "verify Network Settings and try again.");
        EXPECT_TRUE(host_.proceedEnabled);
        EXPECT_TRUE(host_.manualButtonEnabled);
        EXPECT_TRUE(host_.qrButtonEnabled);
        EXPECT_FALSE(host_.progress);
    }
    EXPECT_TRUE(host_.enrolls.empty());
    EXPECT_EQ(state_.qrModeAlerts.size(), 2u);

    host_.reachable = true;
    model().enrollWithDeviceName("typed");
    EXPECT_EQ(host_.enrolls, (std::vector<RecordingQrHost::Enroll>{{"typed", "g-1", "qr-1"}}));
}

}  // namespace
}  // namespace corvane
