#include "Corvane_Agent/enrollment/DeviceNameEditSheet.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <atomic>
#include <mutex>

#include "Corvane_Agent/server/HMACService.h"
#include "Corvane_Agent/server/MDMService.h"
#include "tests/Corvane_Agent/enrollment/DeviceNameTestSupport.h"
#include "tests/Corvane_Agent/server/ServerTestSupport.h"
#include "tests/fixtures/FakeManagementServer.h"
#include "tests/support/MainLoop.h"
#include "tests/support/TempRoot.h"

namespace corvane::testing {
namespace {

using Reply = FakeManagementServer::Reply;
constexpr const char* kDeviceServices = FakeManagementServer::kDeviceServicesPath;
constexpr const char* kSheet = EditDeviceNameViewController::kIdentifier;

struct Answer {
    std::string deviceName;
    bool passed = false;
};

class RecordingEditDelegate : public EditDeviceNameDelegate {
  public:
    void editDeviceNameVC(EditDeviceNameViewController&, const std::string& deviceName,
                          bool settingNamePassed) override {
        answer.set({deviceName, settingNamePassed});
    }
    Outcome<Answer> answer;
};

// The rename sheet wired to the real device-service client and a management server on
// 127.0.0.1; the machine has no Wi-Fi interface and the serial number "SN-42".
class EditDeviceNameSheetTest : public ::testing::Test {
  protected:
    EditDeviceNameSheetTest()
        : hmac_(std::make_shared<FakeKeychain>(),
                [](const std::string&, const std::string&, HMACService::HandshakeCompletion) {}),
          mdm_(hmac_, http::Session::shared(), settings_.reader(), UuidSource::seeded(3), clock_),
          helper_(mdm_, settings_.reader(), [this] { return enrolled_.load(); }),
          sources_(root_.path() / "sys", std::make_shared<FixedSerial>("SN-42")),
          defaults_("com.brimlow.Corvane-Vorn"),
          delegate_(std::make_shared<RecordingEditDelegate>()) {
        settings_.set(EncryptedSettingKey::serverPath, server_.serverPath());
        settings_.set(EncryptedSettingKey::deviceId, "DEV-7");
        sheet_ = EditDeviceNameViewController::create(
            {presenter_, sources_, helper_,
             DeviceNameState{[this] { return deviceName(); },
                             [this](const std::string& name) {
                                 std::lock_guard lock(mutex_);
                                 deviceNameString_ = name;
                             },
                             [this] { return enrolled_.load(); }},
             notifications_, defaults_});
        sheet_->setEditDeviceNameDelegate(delegate_);
        sheet_->viewDidLoad();
        sheet_->viewWillAppear();
        pumpMainUntilIdle();
    }

    std::string deviceName() {
        std::lock_guard lock(mutex_);
        return deviceNameString_;
    }

    // The elements of the one request the server received.
    pugi::xml_node sentRequest(pugi::xml_document& document) {
        EXPECT_TRUE(server_.waitForRequests(kDeviceServices, 1));
        const auto requests = server_.requests(kDeviceServices);
        EXPECT_EQ(requests.size(), 1u);
        EXPECT_TRUE(document.load_string(requests.at(0).plainBody.c_str()));
        return document.child("Request");
    }

    TempRoot root_;
    FakeManagementServer server_;
    FakeSettings settings_;
    ManualClock clock_;
    HMACService hmac_;
    MDMService mdm_;
    std::atomic<int> enrolled_{1};
    DeviceNameHelper helper_;
    DeviceNameSources sources_;
    UserDefaults defaults_;
    NotificationCenter notifications_;
    NotificationRecorder posted_{notifications_, {"refresh"}};
    RecordingSheetPresenter presenter_;
    std::shared_ptr<RecordingEditDelegate> delegate_;
    std::mutex mutex_;
    std::string deviceNameString_ = "Old Mac";  // guarded by mutex_
    std::shared_ptr<EditDeviceNameViewController> sheet_;
};

TEST_F(EditDeviceNameSheetTest, OpensOnTheCurrentNameAndTypingDrivesTheSetButton) {
    EXPECT_EQ(sheet_->selectedButton(), SetDeviceNameOptions::Manual);
    EXPECT_EQ(sheet_->deviceNameTextField().control.text, "Old Mac");
    EXPECT_TRUE(sheet_->deviceNameTextField().editable);
    EXPECT_EQ(sheet_->firstResponder(), EditDeviceNameViewController::kDeviceNameTextField);
    EXPECT_TRUE(sheet_->setNameBtn().enabled);
    EXPECT_EQ(sheet_->setNameBtn().colorHex, "ed4041");

    sheet_->controlTextDidChange(EditDeviceNameViewController::kDeviceNameTextField, " \n ");
    EXPECT_FALSE(sheet_->setNameBtn().enabled);
    EXPECT_EQ(sheet_->setNameBtn().colorHex, std::nullopt);
}

TEST_F(EditDeviceNameSheetTest, AcceptedNameIsSentEncodedAndEscapedThenStoredPlain) {
    sheet_->controlTextDidChange(EditDeviceNameViewController::kDeviceNameTextField, "  R&D a b  ");
    sheet_->setDeviceNameBtnPressed();
    EXPECT_EQ(presenter_.dismissed(), std::vector<std::string>{kSheet});

    const Answer answer = delegate_->answer.get();
    EXPECT_EQ(answer.deviceName, "R&D a b");
    EXPECT_TRUE(answer.passed);
    pugi::xml_document document;
    const auto request = sentRequest(document);
    EXPECT_STREQ(request.child_value("MsgType"), "DeviceInfo");
    EXPECT_STREQ(request.child_value("SubMsgType"), "UpdateDeviceName");
    EXPECT_STREQ(request.child_value("DeviceName"), "R&D%20a%20b");
    EXPECT_STREQ(request.child_value("DeviceID"), "DEV-7");
    EXPECT_STREQ(request.child_value("UpdateSettings"), "0");
    EXPECT_NE(server_.requests(kDeviceServices)[0].plainBody.find("R&amp;D"), std::string::npos);

    EXPECT_EQ(defaults_.string("DeviceName"), "R&D a b");
    EXPECT_EQ(deviceName(), "R&D a b");
    EXPECT_EQ(posted_.posted(), std::vector<std::string>{"refresh"});
}

TEST_F(EditDeviceNameSheetTest, AnyReplyTextOrFailedPostKeepsTheOldName) {
    for (const Reply& reply :
         {Reply::with(200, "<Response>taken</Response>"), Reply::with(500, ""), Reply::dropped()}) {
        server_.enqueueReply(kDeviceServices, reply);
        auto delegate = std::make_shared<RecordingEditDelegate>();
        sheet_->setEditDeviceNameDelegate(delegate);
        sheet_->setDeviceNameBtnPressed();
        const Answer answer = delegate->answer.get();
        EXPECT_EQ(answer.deviceName, "");
        EXPECT_FALSE(answer.passed);
    }
    EXPECT_EQ(server_.requestCount(kDeviceServices), 3u);
    EXPECT_EQ(defaults_.string("DeviceName"), std::nullopt);
    EXPECT_EQ(deviceName(), "Old Mac");
    EXPECT_TRUE(posted_.posted().empty());
}

TEST_F(EditDeviceNameSheetTest, NothingIsSentUnlessEnrolledWithADeviceId) {
    enrolled_ = 2;
    sheet_->setDeviceNameBtnPressed();
    EXPECT_FALSE(delegate_->answer.get().passed);

    Outcome<std::string> offline;
    helper_.sendDeviceNameToServer("x", false, [&](const std::string& text) { offline.set(text); });
    EXPECT_EQ(offline.get(), "Device is offline or Not Enrolled");
    enrolled_ = 1;
    settings_.set(EncryptedSettingKey::deviceId, "");
    Outcome<std::string> noDevice;
    helper_.sendDeviceNameToServer("x", false,
                                   [&](const std::string& text) { noDevice.set(text); });
    EXPECT_EQ(noDevice.get(), "DeviceId not found");
    EXPECT_EQ(server_.requestCount(), 0u);
}

TEST_F(EditDeviceNameSheetTest, RefusedNameKeepsTheSheetOpenAndSendsNothing) {
    sheet_->controlTextDidChange(EditDeviceNameViewController::kDeviceNameTextField, "<b>x</b>");
    sheet_->setDeviceNameBtnPressed();
    EXPECT_EQ(sheet_->errorMsgField().text, "HTML tags are not permitted");
    EXPECT_TRUE(presenter_.dismissed().empty());

    // No Wi-Fi interface: the source has no value to send.
    sheet_->radioBtnSelected(SetDeviceNameOptions::MAC);
    EXPECT_EQ(sheet_->errorMsgField().text, "");
    EXPECT_EQ(sheet_->deviceNameTextField().control.text, "");
    sheet_->setDeviceNameBtnPressed();
    EXPECT_EQ(sheet_->errorMsgField().text, "Device name cannot be empty");
    EXPECT_TRUE(presenter_.dismissed().empty());
    EXPECT_EQ(server_.requestCount(), 0u);
}

TEST_F(EditDeviceNameSheetTest, SerialSourceShowsAGreyReadOnlyValueAndManualRestoresTheName) {
    sheet_->radioBtnSelected(SetDeviceNameOptions::SerialNumber);
    NameFieldState field = sheet_->deviceNameTextField();
    EXPECT_EQ(field.control.text, "SN-42");
    EXPECT_TRUE(field.greyText);
    EXPECT_FALSE(field.editable);
    EXPECT_FALSE(field.control.enabled);
    EXPECT_EQ(sheet_->selectedButton(), SetDeviceNameOptions::SerialNumber);
    EXPECT_TRUE(sheet_->setNameBtn().enabled);

    sheet_->radioBtnSelected(SetDeviceNameOptions::Manual);
    field = sheet_->deviceNameTextField();
    EXPECT_EQ(field.control.text, "Old Mac");
    EXPECT_FALSE(field.greyText);
    EXPECT_TRUE(field.editable);

    sheet_->radioBtnSelected(SetDeviceNameOptions::SerialNumber);
    sheet_->setDeviceNameBtnPressed();
    EXPECT_EQ(delegate_->answer.get().deviceName, "SN-42");
    pugi::xml_document document;
    EXPECT_STREQ(sentRequest(document).child_value("DeviceName"), "SN-42");
}

}  // namespace
}  // namespace corvane::testing
