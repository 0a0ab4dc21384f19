#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Corvane_Agent/core/Utility.h"
#include "Corvane_Agent/enrollment/DeviceNameHelper.h"
#include "Corvane_Agent/enrollment/DeviceNameSources.h"
#include "Corvane_Agent/server/HMACService.h"
#include "Corvane_Agent/server/MDMService.h"
#include "Corvane_Agent/server/UuidSource.h"
#include "Corvane_Agent/shell/SettingsTabViewController.h"
#include "platform/syslog/SystemLog.h"
#include "tests/Corvane_Agent/enrollment/DeviceNameTestSupport.h"
#include "tests/Corvane_Agent/server/ServerTestSupport.h"
#include "tests/Corvane_Agent/shell/ShellTestSupport.h"
#include "tests/support/RecordingSystemLogSink.h"

// The Settings tab on the real enrollment service, whose deregistration goes to the loopback
// server, with fakes for the views, the consent option and each permission source.
namespace corvane::testing {

class SettingsTabFakes : public SettingsTabPresenter,
                         public ConsentOption,
                         public screen::ScreenAccess {
  public:
    void presentRenameSheet(std::weak_ptr<EditDeviceNameDelegate> delegate) override {
        add("sheet EditDeviceNameViewController");
        sheetDelegate = std::move(delegate);
    }
    void runAlert(const SettingsAlert& alert, std::function<void(int)> completion) override {
        alerts.push_back(alert);
        completion(alertResponse);
    }
    int getCurrentRemoteSupportOption() override { return option; }
    void setRemoteSupportOption(int value) override {
        add("setRemoteSupportOption " + std::to_string(value));
    }
    std::optional<screen::WindowNames> windowNames() override { return windows; }
    bool isTrustedForAccessibility() override { return trusted; }

    std::vector<std::string> calls() const { return log_.calls(); }

    std::weak_ptr<EditDeviceNameDelegate> sheetDelegate;
    std::vector<SettingsAlert> alerts;
    int alertResponse = kSettingsFirstButton;
    int option = 0;
    std::optional<screen::WindowNames> windows = screen::WindowNames{};
    bool trusted = true;
    std::atomic<bool> reachable{true};
    std::atomic<bool> locationAuthorized{false};

  private:
    void add(std::string call) { log_.add(std::move(call)); }
    CallLog log_;
};

class SettingsTabTest : public ShellTest {
  protected:
    SettingsTabTest()
        : keychain_(std::make_shared<FakeKeychain>()),
          hmac_(
              keychain_,
              [](const std::string&, const std::string&, HMACService::HandshakeCompletion done) {
                  done(Error{"test", 0, "no handshake in this test"});
              },
              clock_),
          mdm_(
              hmac_, http::Session::shared(),
              [](EncryptedSettingKey key) { return Utility::getValue(key); },
              UuidSource::random()) {
        post_ = [this](const std::string& endpoint, const std::string& body,
                       const std::string& source,
                       std::function<void(Result<std::string>)> completion) {
            mdm_.post(endpoint, body, source, std::move(completion));
        };
        storeIdentity(server_.serverPath());
        storeEnciphered("deviceId", "DEV-9");
        // Again, now with the device-service client: the wiring lets go of the first one.
        deps_.setEnrollment(nullptr);
        makeService();
        deps_.setEnrollment(service_);
        previousSink_ = systemlog::installSink(systemLog_);
    }
    ~SettingsTabTest() override {
        systemlog::installSink(previousSink_);
        if (tab_) {
            const std::weak_ptr<SettingsTabViewController> last = tab_;
            tab_.reset();
            pumpMainUntil([&] { return last.expired(); });
        }
    }

    SettingsTabViewController& loadTab() {
        makeTab()->viewDidLoad();
        pumpMainUntilIdle();
        return *tab_;
    }
    // The tab, not loaded yet.
    std::shared_ptr<SettingsTabViewController> makeTab() {
        SettingsSources sources;
        sources.isLocationAuthorized = [this] { return fakes_->locationAuthorized.load(); };
        sources.screen = fakes_;
        sources.application = application_;
        sources.userNotifications = userNotifications_;
        sources.isNetworkReachable = [this] { return fakes_->reachable.load(); };
        sources.appVersion = [] { return std::string("4.2.1"); };
        tab_ =
            SettingsTabViewController::make({service_, preferences(), DispatchQueue::main(), clock_,
                                             notifications_, *fakes_, fakes_, std::move(sources)});
        return tab_;
    }
    // The real rename sheet, as the tab's presenter would make it.
    std::shared_ptr<EditDeviceNameViewController> renameSheet() {
        return EditDeviceNameViewController::create(
            {sheets_, nameSources_, nameHelper_,
             DeviceNameState{
                 [this] { return service_->deviceNameString(); },
                 [this](const std::string& name) { service_->setDeviceNameString(name); },
                 [this] { return service_->isEnrolled(); }},
             notifications_, preferences()});
    }
    // The tab shown, with the main-loop work it queued done.
    void appear() {
        tab_->viewWillAppear();
        pumpMainUntilIdle();
    }

    std::shared_ptr<FakeKeychain> keychain_;
    HMACService hmac_;
    MDMService mdm_;
    RecordingSheetPresenter sheets_;
    DeviceNameSources nameSources_{bed_.root.path() / "sys"};
    DeviceNameHelper nameHelper_{mdm_,
                                 [](EncryptedSettingKey key) { return Utility::getValue(key); },
                                 [this] { return service_->isEnrolled(); }};
    std::shared_ptr<SettingsTabFakes> fakes_ = std::make_shared<SettingsTabFakes>();
    std::shared_ptr<ui::RecordingNotificationCenter> userNotifications_ =
        std::make_shared<ui::RecordingNotificationCenter>(clock_);
    std::shared_ptr<RecordingSystemLogSink> systemLog_ = std::make_shared<RecordingSystemLogSink>();
    std::shared_ptr<systemlog::Sink> previousSink_;
    std::shared_ptr<SettingsTabViewController> tab_;
};

}  // namespace corvane::testing
