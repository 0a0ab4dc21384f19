#include <gtest/gtest.h>

#include "Corvane_Agent/enrollment/EnrollmentService.h"
#include "tests/Corvane_Agent/shell/SettingsTabTestSupport.h"

namespace corvane {
namespace {

using SettingsReply = testing::FakeManagementServer::Reply;

class SettingsTabCases : public testing::SettingsTabTest {};

TEST_F(SettingsTabCases, AppearanceFollowsTheStateAndTheUnenrollFlag) {
    preferences().set("IsUnenrollButtonVisible", PlistValue("true"));
    service_->setDeviceNameString("Mac-1");
    loadTab();
    EXPECT_EQ(tab_->version(), "4.2.1");
    EXPECT_EQ(tab_->serverPath(), server_.serverPath());
    struct Case {
        int state;
        double renameHeight;
        bool editable;
        double unenrollHeight;
    };
    for (const Case& c : std::vector<Case>{
             {0, 0, true, 0}, {1, 82, false, 104}, {2, 82, false, 0}, {3, 82, false, 0}}) {
        SCOPED_TRACE(c.state);
        service_->setIsEnrolled(c.state);
        appear();
        EXPECT_EQ(tab_->renameRowHeight(), c.renameHeight);
        EXPECT_EQ(tab_->isServerPathEditable(), c.editable);
        EXPECT_EQ(tab_->unenrollRowHeight(), c.unenrollHeight);
        EXPECT_EQ(tab_->deviceName(), "Mac-1");
    }

    // Only the exact text "true" shows the row, and the notification re-reads it.
    service_->setIsEnrolled(1);
    for (const char* flag : {"True", "1", "true"}) {
        preferences().set("IsUnenrollButtonVisible", PlistValue(flag));
        notifications_.post("showOrHideUnenrollmentInSettingTab");
        testing::pumpMainUntilIdle();
        EXPECT_EQ(tab_->isUnenrollRowShown(), std::string(flag) == "true") << flag;
    }
    service_->setDeviceNameString("Mac-2");
    notifications_.post("changeDeviceNameInSettingTab");
    testing::pumpMainUntilIdle();
    EXPECT_EQ(tab_->deviceName(), "Mac-2");
}

TEST_F(SettingsTabCases, ServerPathIsStoredNormalisedOnlyWhenEditableAsShown) {
    loadTab();
    struct Case {
        const char* typed;
        const char* stored;
    };
    for (const Case& c : std::vector<Case>{{"  host.test  ", "https://host.test"},
                                           {"https://h.test/x ", "https://h.test/x"},
                                           {" \n\t ", ""}}) {
        SCOPED_TRACE(c.typed);
        service_->setIsEnrolled(0);
        appear();
        tab_->setServerPathText(c.typed);
        tab_->viewWillDisappear();
        const auto stored = preferences().string("ServerPath");
        ASSERT_TRUE(stored);
        EXPECT_NE(*stored, c.stored);  // enciphered
        EXPECT_EQ(decipheredPreference("ServerPath"), std::optional<std::string>(c.stored));
    }

    storeIdentity(server_.serverPath());
    const auto before = preferences().string("ServerPath");
    for (int state : {1, 2, 3}) {
        SCOPED_TRACE(state);
        service_->setIsEnrolled(state);
        appear();
        tab_->setServerPathText("evil.test");
        EXPECT_EQ(tab_->serverPath(), server_.serverPath());
        tab_->viewWillDisappear();
        EXPECT_EQ(preferences().string("ServerPath"), before);
    }
}

TEST_F(SettingsTabCases, ConsentChoicesAreStoredAndHandedToRemoteSupport) {
    loadTab();
    struct Case {
        int index;
        const char* silently;
        std::optional<bool> denyByAdmin;
    };
    for (const Case& c : std::vector<Case>{{0, "", std::nullopt},
                                           {1, "RemoteSupportSilently", false},
                                           {2, "RemoteSupportSilently", std::nullopt},
                                           {3, "RemoteSupportSilently", std::nullopt}}) {
        SCOPED_TRACE(c.index);
        preferences().remove("DenyByAdmin");
        preferences().remove("RemoteSupportSilently");
        tab_->onChangeRemoteSupportAlertPopup(c.index);
        EXPECT_EQ(preferences().string("RemoteSupportSilently"),
                  std::optional<std::string>(c.silently));
        EXPECT_EQ(preferences().boolean("DenyByAdmin"), c.denyByAdmin);
        EXPECT_EQ(fakes_->calls().back(), "setRemoteSupportOption " + std::to_string(c.index));
        const auto lines = systemLog_->lines();
        EXPECT_EQ(lines.back(), "Index of Selected Item " + std::to_string(c.index));
    }

    // The pop-up shows the stored option; anything else selects the first item.
    for (const auto& [option, shown] : std::vector<std::pair<int, int>>{{2, 2}, {3, 3}, {7, 0}}) {
        fakes_->option = option;
        appear();
        EXPECT_EQ(tab_->selectedConsentIndex(), shown) << option;
    }
}

TEST_F(SettingsTabCases, RenameSheetNeedsTheNetworkOnlyFromTheButton) {
    loadTab();
    fakes_->reachable = false;
    tab_->editDeviceNameBtnPressed();
    testing::pumpMainUntilIdle();
    ASSERT_EQ(fakes_->alerts.size(), 1u);
    EXPECT_EQ(fakes_->alerts[0].messageText, "Unable to connect to the internet.");
    EXPECT_EQ(fakes_->alerts[0].informativeText,
              "Your device is currently unable to establish an internet connection. Kindly "
              "verify Network Settings and try again.");
    EXPECT_EQ(fakes_->alerts[0].buttons, (std::vector<std::string>{"OK"}));
    EXPECT_TRUE(log_->contains("OK clicked loadNoInternetPopup"));
    EXPECT_TRUE(fakes_->calls().empty());

    tab_->handleGesture();
    fakes_->reachable = true;
    tab_->editDeviceNameBtnPressed();
    EXPECT_EQ(fakes_->calls(), (std::vector<std::string>{"sheet EditDeviceNameViewController",
                                                         "sheet EditDeviceNameViewController"}));
    EXPECT_EQ(fakes_->sheetDelegate.lock().get(), tab_.get());
}

TEST_F(SettingsTabCases, RenameAnswerSetsTheNameOrShowsTheNoInternetAlert) {
    loadTab();
    std::size_t refreshes = 0;
    notifications_.addObserver("refresh", nullptr, [&](const Notification&) { refreshes += 1; });
    auto sheet = renameSheet();
    tab_->editDeviceNameVC(*sheet, "Mac-New", true);
    testing::pumpMainUntilIdle();
    EXPECT_EQ(tab_->deviceName(), "Mac-New");
    EXPECT_EQ(service_->deviceNameString(), "Mac-New");
    EXPECT_EQ(preferences().string("DeviceName"), std::optional<std::string>("Mac-New"));
    EXPECT_EQ(refreshes, 1u);

    tab_->editDeviceNameVC(*sheet, "", false);
    testing::pumpMainUntilIdle();
    EXPECT_TRUE(log_->contains("edit name failed in EditDeviceNameViewController"));
    ASSERT_EQ(fakes_->alerts.size(), 1u);
    EXPECT_EQ(fakes_->alerts[0].messageText, "Unable to connect to the internet.");
    EXPECT_EQ(tab_->deviceName(), "Mac-New");
}

TEST_F(SettingsTabCases, UnenrollConfirmationSendsTheDeregistrationOnlyOnOK) {
    preferences().set("OrganisationName", PlistValue("Acme"));
    loadTab();
    fakes_->alertResponse = kSettingsFirstButton + 1;
    tab_->unenrollBtnPressed();
    ASSERT_EQ(fakes_->alerts.size(), 1u);
    const auto& confirmation = fakes_->alerts[0];
    EXPECT_EQ(confirmation.messageText, "Are you sure want to proceed with this action?");
    EXPECT_EQ(confirmation.buttons, (std::vector<std::string>{"OK", "Cancel"}));
    EXPECT_EQ(confirmation.accessoryWidth, 250);
    EXPECT_EQ(confirmation.accessoryHeight, 65);
    ASSERT_EQ(confirmation.accessory.size(), 3u);
    EXPECT_EQ(confirmation.accessory[1].text, "Acme");
    EXPECT_TRUE(confirmation.accessory[1].bold);
    EXPECT_EQ(confirmation.accessory[1].size, 12);
    EXPECT_FALSE(confirmation.accessory[0].bold);
    EXPECT_EQ(confirmation.accessory[0].size, 11);
    EXPECT_EQ(confirmation.accessory[0].text + "Acme" + confirmation.accessory[2].text,
              "By unenrolling device, your device will no longer be managed by Acme and may "
              "remove access to organization data, managed apps,and deployed profiles.");

    fakes_->reachable = false;
    fakes_->alertResponse = kSettingsFirstButton;
    tab_->unenrollBtnPressed();
    ASSERT_EQ(fakes_->alerts.size(), 2u);
    EXPECT_EQ(fakes_->alerts[1].messageText, "");
    EXPECT_EQ(fakes_->alerts[1].accessoryHeight, 45);
    EXPECT_EQ(fakes_->alerts[1].buttons, (std::vector<std::string>{"OK"}));
    testing::pumpMainUntilIdle();
    EXPECT_EQ(server_.requestCount(testing::FakeManagementServer::kDeviceServicesPath), 0u);

    server_.enqueueReply(testing::FakeManagementServer::kDeviceServicesPath,
                         SettingsReply::with(200, "<Response><Result>True</Result></Response>"));
    fakes_->reachable = true;
    tab_->unenrollBtnPressed();
    ASSERT_TRUE(server_.waitForRequests(testing::FakeManagementServer::kDeviceServicesPath, 1));
    // The reply has been handled: nothing of the client runs on after the test.
    ASSERT_TRUE(testing::pumpMainUntil([&] { return log_->contains("Unenrolling Ack: "); }));
    testing::pumpMainUntilIdle();
    EXPECT_NE(
        server_.requests(testing::FakeManagementServer::kDeviceServicesPath)[0].plainBody.find(
            "<SubMsgType>DeregisterVorn</SubMsgType>"),
        std::string::npos);
}

TEST_F(SettingsTabCases, PermissionsReadEachSourceNowAndOneSecondLater) {
    loadTab();
    struct Case {
        const char* name;
        std::function<void()> arrange;
        Permission which;
        bool enabled;
    };
    const std::vector<Case> cases = {
        {"location off", [] {}, Permission::location, false},
        {"location on", [&] { fakes_->locationAuthorized = true; }, Permission::location, true},
        {"every window named and trusted",
         [&] {
             fakes_->windows = screen::WindowNames{"Terminal", "Files"};
         },
         Permission::remoteSupport, true},
        {"one unnamed window",
         [&] {
             fakes_->windows = screen::WindowNames{"Terminal", std::nullopt};
         },
         Permission::remoteSupport, false},
        {"no window list", [&] { fakes_->windows = std::nullopt; }, Permission::remoteSupport,
         false},
        {"input not trusted",
         [&] {
             fakes_->windows = screen::WindowNames{"Terminal"};
             fakes_->trusted = false;
         },
         Permission::remoteSupport, false},
        {"remote app allowed",
         [&] { preferences().set("RemotePermissionStatusForFlutterAgent", PlistValue(true)); },
         Permission::modernRemoteSupport, true},
        {"full disk denied",
         [&] { application_->setFullDiskAccessStatus(ui::FullDiskAccessStatus::denied); },
         Permission::fullDiskAccess, false},
        {"full disk authorised",
         [&] { application_->setFullDiskAccessStatus(ui::FullDiskAccessStatus::authorized); },
         Permission::fullDiskAccess, true},
        {"notifications denied",
         [&] {
             userNotifications_->setAuthorizationStatus(
                 ui::NotificationAuthorizationStatus::denied);
         },
         Permission::notification, false},
        {"notifications authorised",
         [&] {
             userNotifications_->setAuthorizationStatus(
                 ui::NotificationAuthorizationStatus::authorized);
         },
         Permission::notification, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        appear();
        ASSERT_TRUE(
            testing::pumpMainUntil([&] { return tab_->permission(c.which).enabled == c.enabled; }));
    }
    EXPECT_EQ(tab_->permission(Permission::location).tooltip,
              "Location Tracking will utilize Location Services. To enable it - System Settings "
              "> Privacy & Security > Location Services > Corvane Agent > Enable");

    // Shown with location off, switched on before the second read a second later.
    fakes_->locationAuthorized = false;
    appear();
    EXPECT_FALSE(tab_->permission(Permission::location).enabled);
    fakes_->locationAuthorized = true;
    clock_.advance(std::chrono::milliseconds(999));
    testing::pumpMainUntilIdle();
    EXPECT_FALSE(tab_->permission(Permission::location).enabled);
    clock_.advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(
        testing::pumpMainUntil([&] { return tab_->permission(Permission::location).enabled; }));
}

}  // namespace
}  // namespace corvane
