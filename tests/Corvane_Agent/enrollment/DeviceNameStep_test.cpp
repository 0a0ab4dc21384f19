#include "Corvane_Agent/enrollment/DeviceNameStep.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>

#include "tests/Corvane_Agent/enrollment/DeviceNameTestSupport.h"
#include "tests/support/MainLoop.h"
#include "tests/support/TempRoot.h"

namespace corvane::testing {
namespace {

using Radio = ConfigureDeviceNameRadioOptions;
using Sheet = ConfigureDeviceNameController;

struct Answer {
    std::string deviceName;
    bool back = false;
};

class RecordingStepDelegate : public ConfigureDeviceNameDelegate {
  public:
    void configureDeviceNameVC(Sheet&, const std::string& deviceName,
                               bool backBtnPressed) override {
        answers.push_back({deviceName, backBtnPressed});
    }
    std::vector<Answer> answers;
};

std::string hostName() {
    char name[HOST_NAME_MAX + 1] = {};
    ::gethostname(name, sizeof(name) - 1);
    return name;
}

// The device-name step as the window opens it; the machine has no Wi-Fi interface and the
// serial number "SN-42".
class DeviceNameStepTest : public ::testing::Test {
  protected:
    DeviceNameStepTest() : sources_(root_.path() / "sys", std::make_shared<FixedSerial>("SN-42")) {}

    std::shared_ptr<Sheet> open() {
        auto sheet = Sheet::create({presenter_, sources_, ui_,
                                    [this](const std::string& name) { deviceNameString_ = name; },
                                    [this] { return dark_; }});
        sheet->setConfigureDeviceNameDelegate(delegate_);
        sheet->viewDidLoad();
        sheet->viewWillAppear();
        pumpMainUntilIdle();
        return sheet;
    }

    TempRoot root_;
    DeviceNameSources sources_;
    EnrollmentUiState ui_;
    RecordingSheetPresenter presenter_;
    std::shared_ptr<RecordingStepDelegate> delegate_ = std::make_shared<RecordingStepDelegate>();
    std::string deviceNameString_;
    bool dark_ = false;
};

TEST_F(DeviceNameStepTest, OpensOnSystemNameAndEnrollSendsAnEmptyNameKeepingTheHostName) {
    const auto sheet = open();
    EXPECT_EQ(sheet->selectedRadioOption(), Radio::System);
    EXPECT_TRUE(sheet->enrollBtn().enabled);
    EXPECT_EQ(sheet->enrollBtn().colorHex, "ed4041");
    EXPECT_TRUE(sheet->setManualView().hidden);
    EXPECT_EQ(sheet->setManualView().height, 0);
    EXPECT_TRUE(sheet->setSystemGeneratedRadioBtn().bordered);
    EXPECT_TRUE(sheet->hasKeyDownMonitor());

    sheet->enrollBtnPressed();
    ASSERT_EQ(delegate_->answers.size(), 1u);
    EXPECT_EQ(delegate_->answers[0].deviceName, "");
    EXPECT_FALSE(delegate_->answers[0].back);
    EXPECT_EQ(deviceNameString_, hostName());
    EXPECT_EQ(presenter_.dismissed(), std::vector<std::string>{Sheet::kIdentifier});
}

TEST_F(DeviceNameStepTest, NewQrCodeSetManuallyForcesATypedNameOnly) {
    ui_.selectedEnrollmentOption = EnrollmentPromptOptions::QR;
    ui_.qrDeviceNameType = "SetManually";
    ui_.qrPayloadFormat = "new";
    const auto forced = open();
    EXPECT_EQ(forced->selectedRadioOption(), Radio::Manual);
    EXPECT_FALSE(forced->setSystemGeneratedRadioBtn().enabled);
    EXPECT_FALSE(forced->useMAC().enabled);
    EXPECT_FALSE(forced->useSerialNumber().enabled);
    EXPECT_FALSE(forced->enrollBtn().enabled);
    EXPECT_EQ(forced->setManualView().height, 146);
    EXPECT_FALSE(forced->setManualView().hidden);
    EXPECT_EQ(forced->firstResponder(), Sheet::kDeviceNameTextField);

    forced->controlTextDidChange(Sheet::kDeviceNameTextField, "  Lab 4 ");
    forced->enrollBtnPressed();
    ASSERT_EQ(delegate_->answers.size(), 1u);
    EXPECT_EQ(delegate_->answers[0].deviceName, "Lab 4");
    EXPECT_EQ(deviceNameString_, "Lab 4");

    // The old payload form never forces the name.
    ui_.qrPayloadFormat = "old";
    EXPECT_EQ(open()->selectedRadioOption(), Radio::System);
}

TEST_F(DeviceNameStepTest, RefusedNameStaysWithItsMessageUntilTheNextChoice) {
    const auto sheet = open();
    sheet->selectedRadioBtn(Radio::Manual);
    sheet->controlTextDidChange(Sheet::kDeviceNameTextField, std::string(129, 'a'));
    sheet->enrollBtnPressed();
    EXPECT_EQ(sheet->errorMsgField().text, "Device name cannot have more than 128 characters");
    EXPECT_TRUE(delegate_->answers.empty());
    EXPECT_TRUE(presenter_.dismissed().empty());

    sheet->useSerialNumberPressed();
    EXPECT_EQ(sheet->errorMsgField().text, "");
}

TEST_F(DeviceNameStepTest, DeviceValueSourcesFillAGreyFieldThatManualEmptiesAgain) {
    const auto sheet = open();
    sheet->selectedRadioBtn(Radio::Manual);
    sheet->controlTextDidChange(Sheet::kDeviceNameTextField, "Typed");
    sheet->useSerialNumberPressed();
    NameFieldState field = sheet->deviceNameTextField();
    EXPECT_EQ(field.control.text, "SN-42");
    EXPECT_TRUE(field.greyText);
    EXPECT_FALSE(field.editable);
    EXPECT_FALSE(field.control.enabled);
    EXPECT_EQ(ui_.selectedDeviceNameOption, SetDeviceNameOptions::SerialNumber);
    EXPECT_EQ(sheet->useSerialNumber().colorHex, "aaaaaa");
    EXPECT_EQ(sheet->enterManually().colorHex, "ffffff");

    // No Wi-Fi interface: the field and the colours stay as they were.
    sheet->useMACAddressPressed();
    EXPECT_EQ(sheet->deviceNameTextField().control.text, "SN-42");
    EXPECT_EQ(sheet->useSerialNumber().colorHex, "aaaaaa");

    sheet->selectedRadioBtn(Radio::Manual);
    field = sheet->deviceNameTextField();
    EXPECT_EQ(field.control.text, "");
    EXPECT_TRUE(field.editable);
    EXPECT_FALSE(sheet->enrollBtn().enabled);

    // A typed name survives choosing the manual radio again.
    sheet->controlTextDidChange(Sheet::kDeviceNameTextField, "Typed");
    sheet->selectedRadioBtn(Radio::System);
    sheet->selectedRadioBtn(Radio::Manual);
    EXPECT_EQ(sheet->deviceNameTextField().control.text, "Typed");
}

TEST_F(DeviceNameStepTest, SourceColoursFollowTheAppearance) {
    dark_ = true;
    const auto sheet = open();
    sheet->enterManuallyPressed();
    EXPECT_EQ(sheet->enterManually().colorHex, "565655");
    EXPECT_EQ(sheet->useMAC().colorHex, "21201d");
    EXPECT_EQ(sheet->useSerialNumber().colorHex, "21201d");

    dark_ = false;
    sheet->viewDidChangeEffectiveAppearance();
    EXPECT_EQ(sheet->enterManually().colorHex, "aaaaaa");
    EXPECT_EQ(sheet->useMAC().colorHex, "ffffff");
    EXPECT_EQ(customButtonBackground("Use MAC Address", SetDeviceNameOptions::MAC, true), "555555");
    EXPECT_EQ(customButtonBackground(std::nullopt, SetDeviceNameOptions::MAC, true), "21201d");
}

TEST_F(DeviceNameStepTest, ReturnClicksEnrollOnlyWhileEnabledAndBackAnswersWithoutName) {
    const auto sheet = open();
    sheet->selectedRadioBtn(Radio::Manual);
    sheet->keyDown(ui::kReturnKeyCode, true);
    EXPECT_TRUE(delegate_->answers.empty());

    sheet->controlTextDidChange(Sheet::kDeviceNameTextField, "Desk");
    sheet->keyDown(ui::kReturnKeyCode, false);
    sheet->keyDown(53, true);
    EXPECT_TRUE(delegate_->answers.empty());
    sheet->keyDown(ui::kReturnKeyCode, true);
    ASSERT_EQ(delegate_->answers.size(), 1u);
    EXPECT_EQ(delegate_->answers[0].deviceName, "Desk");

    const auto second = open();
    second->backBtnPressed();
    ASSERT_EQ(delegate_->answers.size(), 2u);
    EXPECT_EQ(delegate_->answers[1].deviceName, "");
    EXPECT_TRUE(delegate_->answers[1].back);
    second->viewWillDisappear();
    EXPECT_FALSE(second->hasKeyDownMonitor());
}

}  // namespace
}  // namespace corvane::testing
