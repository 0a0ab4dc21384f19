#include "Corvane_Agent/shell/MainTabViewController.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Corvane_Agent/core/UninstallerPassword.h"
#include "tests/Corvane_Agent/core/SettingsTestSupport.h"
#include "tests/support/MainLoop.h"

namespace corvane {
namespace {

using Labels = std::vector<std::string>;

const Labels kFixedTabs = {"Status", "Settings", "App Store"};
const Labels kWithJIT = {"Status", "Settings", "App Store", "Corvane JIT Admin"};

class FakePresenter : public MainTabPresenter {
  public:
    bool hasKeyWindow() const override { return keyWindow; }
    void presentPasswordSheet(const TabAlert& alert) override { sheets.push_back(alert); }
    void presentAlert(const TabAlert& alert) override { alerts.push_back(alert); }

    bool keyWindow = true;
    std::vector<TabAlert> sheets;
    std::vector<TabAlert> alerts;
};

// The stored form of the test's uninstaller password, derived once: the derivation is slow on
// purpose.
const std::string& storedPassword() {
    static const std::string hash = uninstaller_password::hashText("s3cret").value();
    return hash;
}

class MainTabTest : public testing::SettingsTest {
  protected:
    ~MainTabTest() override {
        tabs_.reset();
        testing::pumpMainUntilIdle();
    }

    // The window as it opens: the tab view loaded, Status selected. Selections are recorded from
    // here on.
    MainTabViewController& open(PageFactory pages = placeholderPages()) {
        tabs_ = MainTabViewController::make(
            {presenter, std::move(pages), preferences(), DispatchQueue::main()});
        tabs_->viewDidLoad();
        tabs_->setChangeObserver([this](const std::string& name) {
            if (name == MainTabViewController::kSelectedTabViewItem) {
                selections.push_back(tabs_->selectedTabViewItem()->label);
            }
        });
        return *tabs_;
    }
    MainTabViewController& tabs() { return *tabs_; }

    Labels labels() const {
        Labels all;
        for (const auto& item : tabs_->tabViewItems()) {
            all.push_back(item->label);
        }
        return all;
    }
    std::string selected() const {
        return tabs_->selectedTabViewItem() ? tabs_->selectedTabViewItem()->label : "";
    }
    void enablePassword() {
        preferences().set("EnableUninstallerPassword", PlistValue(true));
        preferences().set("Password", PlistValue(storedPassword()));
    }
    bool chooseSettings() { return tabs_->selectTabViewItem(tabs_->tabSettings()); }
    bool chooseAppStore() { return tabs_->selectTabViewItem(tabs_->tabAppStore()); }

    FakePresenter presenter;
    Labels selections;

  private:
    std::shared_ptr<MainTabViewController> tabs_;
};

TEST_F(MainTabTest, JustInTimeTabFollowsIsJITAccesHiddenAtOpening) {
    const struct {
        const char* name;
        std::optional<PlistValue> stored;
        Labels tabs;
    } cases[] = {
        {"absent", std::nullopt, kWithJIT},           {"False", PlistValue("False"), kWithJIT},
        {"True", PlistValue("True"), kFixedTabs},     {"false", PlistValue("false"), kFixedTabs},
        {"other text", PlistValue("no"), kFixedTabs}, {"empty text", PlistValue(""), kFixedTabs},
    };
    for (const auto& each : cases) {
        if (each.stored) {
            preferences().set("IsJITAccesHidden", *each.stored);
        } else {
            preferences().remove("IsJITAccesHidden");
        }
        open();
        EXPECT_EQ(labels(), each.tabs) << each.name;
        EXPECT_EQ(selected(), "Status") << each.name;
        EXPECT_EQ(tabs().indexOfSelectedTabViewItem(), 0u) << each.name;
    }
}

TEST_F(MainTabTest, JustInTimeTabFollowsPreferenceChangesWhileOpen) {
    open();
    ASSERT_TRUE(tabs().selectTabViewItemAtIndex(3));
    const TabPage* page = tabs().jitAccess()->page.get();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->identifier(), "CorvaneJITAdminController");

    std::thread([] { preferences().set("IsJITAccesHidden", PlistValue("True")); }).join();
    ASSERT_TRUE(testing::pumpMainUntil([this] { return labels() == kFixedTabs; }));
    EXPECT_EQ(selected(), "Status");
    EXPECT_EQ(selections, (Labels{"Corvane JIT Admin", "Status"}));
    EXPECT_EQ(tabs().jitAccess(), nullptr);

    std::thread([] { preferences().set("IsJITAccesHidden", PlistValue("False")); }).join();
    ASSERT_TRUE(testing::pumpMainUntil([this] { return labels() == kWithJIT; }));
    EXPECT_EQ(selected(), "Status");

    tabs().addJITTab();
    tabs().addJITTab();
    EXPECT_EQ(labels(), kWithJIT);
}

TEST_F(MainTabTest, JustInTimePageThatCannotBeMadeLeavesAnEmptyTab) {
    const PageFactory fixedOnly = [](std::string_view identifier) -> std::shared_ptr<TabPage> {
        if (identifier == "CorvaneJITAdminController") {
            return nullptr;
        }
        return placeholderPages()(identifier);
    };
    open(fixedOnly);
    EXPECT_EQ(labels(), kWithJIT);
    EXPECT_EQ(tabs().jitAccess()->page, nullptr);
    EXPECT_EQ(tabs().tabSettings()->page->identifier(), "SettingsTabViewController");
}

TEST_F(MainTabTest, SettingsAsksForThePasswordOnEveryEntry) {
    enablePassword();
    open();
    EXPECT_FALSE(chooseSettings());
    EXPECT_EQ(selected(), "Status");
    ASSERT_EQ(presenter.sheets.size(), 1u);
    const TabAlert& sheet = presenter.sheets.front();
    EXPECT_EQ(sheet.messageText, "Password Required");
    EXPECT_EQ(sheet.informativeText, "Please enter correct password to access the settings.");
    EXPECT_EQ(sheet.buttons, (std::vector<std::string>{"OK", "Cancel"}));
    ASSERT_TRUE(sheet.secureField);
    EXPECT_EQ(sheet.secureField->width, 240);
    EXPECT_EQ(sheet.secureField->height, 22);
    EXPECT_EQ(sheet.secureField->placeholder, "Enter password");

    tabs().handlePasswordResponse(main_tab::kFirstButtonResponse, "s3cret");
    EXPECT_EQ(selected(), "Settings");
    EXPECT_TRUE(tabs().isAllowToEnterSettingScreen());
    EXPECT_TRUE(presenter.alerts.empty());

    EXPECT_TRUE(chooseAppStore());
    EXPECT_FALSE(chooseSettings());
    EXPECT_EQ(presenter.sheets.size(), 2u);
    EXPECT_EQ(selected(), "App Store");
    EXPECT_FALSE(log_->contains("s3cret"));
}

TEST_F(MainTabTest, WrongPasswordReturnsToTheTabTheUserCameFrom) {
    enablePassword();
    open();
    ASSERT_TRUE(chooseAppStore());
    ASSERT_FALSE(chooseSettings());
    selections.clear();

    tabs().handlePasswordResponse(main_tab::kFirstButtonResponse, "S3cret");
    ASSERT_EQ(presenter.alerts.size(), 1u);
    EXPECT_EQ(presenter.alerts.front().messageText, "Incorrect Password");
    EXPECT_EQ(presenter.alerts.front().informativeText,
              "The password you entered is incorrect.\nPlease try again.");
    EXPECT_EQ(presenter.alerts.front().buttons, std::vector<std::string>{"OK"});
    EXPECT_FALSE(presenter.alerts.front().secureField);
    EXPECT_EQ(selections, (Labels{"App Store", "Status", "App Store"}));
    EXPECT_FALSE(tabs().isAllowToEnterSettingScreen());
}

TEST_F(MainTabTest, PasswordStoredAsClearTextIsNotAccepted) {
    preferences().set("EnableUninstallerPassword", PlistValue(true));
    preferences().set("Password", PlistValue("s3cret"));
    open();
    ASSERT_FALSE(chooseSettings());
    tabs().handlePasswordResponse(main_tab::kFirstButtonResponse, "s3cret");
    EXPECT_EQ(presenter.alerts.size(), 1u);
    EXPECT_EQ(selected(), "Status");
}

TEST_F(MainTabTest, CancelFromStatusWalksBackToStatus) {
    enablePassword();
    open();
    ASSERT_FALSE(chooseSettings());
    tabs().handlePasswordResponse(1001, "");
    EXPECT_EQ(selections, (Labels{"App Store", "Status", "Status"}));
    EXPECT_TRUE(log_->has(LogLevel::INFO, "Dismissed password alert."));
    EXPECT_TRUE(presenter.alerts.empty());
}

TEST_F(MainTabTest, NoSheetUnlessTheFlagIsTrueAndAPasswordIsStored) {
    const struct {
        const char* name;
        std::optional<PlistValue> flag;
        std::optional<PlistValue> password;
    } cases[] = {
        {"nothing stored", std::nullopt, std::nullopt},
        {"flag without password", PlistValue(true), std::nullopt},
        {"flag stored as text", PlistValue("true"), PlistValue(storedPassword())},
        {"flag false", PlistValue(false), PlistValue(storedPassword())},
    };
    for (const auto& each : cases) {
        for (const auto& [key, value] : {std::pair{"EnableUninstallerPassword", each.flag},
                                         std::pair{"Password", each.password}}) {
            if (value) {
                preferences().set(key, *value);
            } else {
                preferences().remove(key);
            }
        }
        open();
        EXPECT_TRUE(chooseSettings()) << each.name;
        EXPECT_EQ(selected(), "Settings") << each.name;
    }
    EXPECT_TRUE(presenter.sheets.empty());
}

TEST_F(MainTabTest, PasswordRemovedWhileTheSheetIsOpenAcceptsAnyEntry) {
    enablePassword();
    open();
    ASSERT_FALSE(chooseSettings());
    preferences().remove("Password");
    tabs().handlePasswordResponse(main_tab::kFirstButtonResponse, "anything");
    EXPECT_EQ(selected(), "Settings");
    EXPECT_TRUE(presenter.alerts.empty());
}

TEST_F(MainTabTest, WithoutKeyWindowTheSelectionIsRefusedSilently) {
    enablePassword();
    presenter.keyWindow = false;
    open();
    EXPECT_FALSE(chooseSettings());
    EXPECT_EQ(selected(), "Status");
    EXPECT_TRUE(presenter.sheets.empty());
    EXPECT_TRUE(presenter.alerts.empty());
}

TEST_F(MainTabTest, ChoosingSettingsWhileSelectedKeepsLastTab) {
    enablePassword();
    open();
    ASSERT_TRUE(chooseAppStore());
    ASSERT_FALSE(chooseSettings());
    tabs().handlePasswordResponse(main_tab::kFirstButtonResponse, "s3cret");
    ASSERT_EQ(selected(), "Settings");
    EXPECT_EQ(tabs().lastTab(), tabs().tabAppStore());

    EXPECT_TRUE(chooseSettings());
    EXPECT_EQ(tabs().lastTab(), tabs().tabAppStore());
    EXPECT_EQ(presenter.sheets.size(), 1u);
}

}  // namespace
}  // namespace corvane
