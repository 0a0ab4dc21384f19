#include <gtest/gtest.h>

#include "Corvane_Agent/login_plugin/ZentridUtil.h"
#include "tests/Corvane_Agent/login_plugin/ConditionalAccessTestSupport.h"
#include "tests/support/MainLoop.h"

namespace corvane::login {
namespace {

using corvane::testing::pumpMainUntil;
using corvane::testing::pumpMainUntilIdle;

class FakeIDPUsers : public IDPUserDirectory {
  public:
    bool isAnIDPUser(const std::string& name) override { return name == "ada"; }
    void findIDPUserAndUpdate(const std::string& name, bool wantToHide, bool userHandle) override {
        std::lock_guard lock(mutex);
        calls.push_back("find " + name + (wantToHide ? " true" : " false") +
                        (userHandle ? " true" : " false"));
    }
    void needToDoCACheckForThis(const std::string&, std::function<void(bool)> completion) override {
        completion(needed);
    }
    std::mutex mutex;
    std::vector<std::string> calls;  // guarded by mutex
    bool needed = true;
};

class ZentridUsers : public ::testing::Test {
  protected:
    std::shared_ptr<ZentridUtil> make() {
        ZentridUtil::UserServices u;
        u.helper = [this]() -> HelperProxySource& { return bed_.helper; };
        u.conditionalAccess = ca_;
        u.users = users_;
        u.consoleUser = [this] { return console_; };
        u.atLeastOS13 = [this] { return os13_; };
        u.sendDeviceNameToServer = [this](const std::string& name, bool updateSettings,
                                          std::function<void(std::optional<std::string>)> done) {
            {
                std::lock_guard lock(mutex_);
                renames_.push_back(name + (updateSettings ? " true" : " false"));
            }
            done(renameReply_);
        };
        u.preferences = bed_.preferences;
        u.setDeviceNameString = [this](const std::string& name) {
            std::lock_guard lock(mutex_);
            deviceNameString_ = name;
        };
        u.postNotification = [this](const std::string& name) {
            std::lock_guard lock(mutex_);
            notifications_.push_back(name);
        };
        u.systemKeychainPath = "/Library/Keychains/System.keychain";
        u.userVisibilityScriptPath = "/data/components/launchhd/UserVisibility.sh";
        u.completionQueue = &DispatchQueue::main();
        return std::make_shared<ZentridUtil>(ZentridUtil::Collaborators{}, std::move(u));
    }
    std::vector<std::string> renames() {
        std::lock_guard lock(mutex_);
        return renames_;
    }
    // Runs the refresh with the item's text and waits for the rename's answer to be handled.
    void refreshWith(std::optional<std::string> item, std::optional<HostNameConfig> config) {
        if (item) {
            bed_.helper.setReply({*item, std::nullopt, 0});
        } else {
            bed_.helper.setReply({std::nullopt, Error{"security", 44, "item not found"}, 44});
        }
        zentrid_->setHostNameConfig(std::move(config));
        zentrid_->refreshDeviceName();
        pumpMainUntilIdle();
    }
    static HostNameConfig config(std::string templateText, std::optional<std::int64_t> length) {
        return HostNameConfig{std::move(templateText), length, true};
    }

    testing::ConditionalAccessBed bed_;
    std::shared_ptr<OSLoginConditionalAccess> ca_ = bed_.make();
    std::shared_ptr<FakeIDPUsers> users_ = std::make_shared<FakeIDPUsers>();
    std::string console_ = "ada";
    bool os13_ = true;
    std::optional<std::string> renameReply_ = std::string();
    std::shared_ptr<ZentridUtil> zentrid_ = make();

    std::mutex mutex_;
    std::vector<std::string> renames_;        // guarded by mutex_
    std::string deviceNameString_;            // guarded by mutex_
    std::vector<std::string> notifications_;  // guarded by mutex_
};

TEST_F(ZentridUsers, DeviceNamesFromTheTemplate) {
    struct Row {
        std::optional<std::string> item;
        std::optional<HostNameConfig> config;
        std::vector<std::string> sent;
    };
    const std::vector<Row> rows = {
        {"Ada++Lovelace++alovelace",
         config("MAC-{zentrid_firstname}-{zentrid_lastname}", 0),
         {"MAC-Ada-Lovelace true"}},
        {"Ada++Lovelace++alovelace",
         config("MAC-{zentrid_firstname}-{zentrid_lastname}", 8),
         {"MAC-Ada- true"}},
        {"Ada++Lovelace++alovelace",
         config("{zentrid_firstname} {zentrid_lastname}", 0),
         {"Ada%20Lovelace true"}},
        {"Ada++Lovelace", config("MAC-{zentrid_firstname}", 0), {}},
        {std::nullopt, config("LAB-MAC-01", 0), {"LAB-MAC-01 true"}},
        {"Ada++Lovelace++alovelace", config("MAC-{zentrid_username}", std::nullopt), {}},
    };
    for (const auto& row : rows) {
        renames_.clear();
        ca_->setUpdateHostNameUsingOSLoginProfile(true);
        refreshWith(row.item, row.config);
        EXPECT_EQ(renames(), row.sent) << row.config->customHostnameConfiguration.value_or("");
    }
    const auto calls = bed_.helper.calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(),
              (std::vector<std::string>{"security", "find-generic-password", "-a", "username", "-s",
                                        "username", "-w", "/Library/Keychains/System.keychain"}));
}

TEST_F(ZentridUsers, DoneRenameStoresTheNameAndDeletesTheItem) {
    ca_->setUpdateHostNameUsingOSLoginProfile(true);
    refreshWith("Ada++Lovelace++alovelace", config("{zentrid_firstname} {zentrid_lastname}", 0));
    EXPECT_EQ(bed_.preferences->string("DeviceName"), "Ada Lovelace");
    EXPECT_EQ(deviceNameString_, "Ada Lovelace");
    EXPECT_EQ(notifications_, std::vector<std::string>{"refresh"});
    EXPECT_FALSE(ca_->updateHostNameUsingOSLoginProfile());
    ASSERT_TRUE(pumpMainUntil([&] { return bed_.log->contains("[SYSTEM] Output : "); }));
    EXPECT_EQ(bed_.helper.calls().back(),
              (std::vector<std::string>{"security", "delete-generic-password", "-a", "username",
                                        "-s", "username", "/Library/Keychains/System.keychain"}));
}

TEST_F(ZentridUsers, RefusedRenameChangesNothing) {
    renameReply_ = "Not enrolled or offline";
    ca_->setUpdateHostNameUsingOSLoginProfile(true);
    refreshWith("Ada++Lovelace++alovelace", config("MAC-{zentrid_firstname}", 0));
    EXPECT_TRUE(bed_.log->has(LogLevel::INFO, "[DEVICENAME] Failed to set device name"));
    EXPECT_FALSE(bed_.preferences->string("DeviceName").has_value());
    EXPECT_TRUE(ca_->updateHostNameUsingOSLoginProfile());
    EXPECT_EQ(bed_.helper.calls().size(), 1u);  // the read only; the item stays
}

TEST_F(ZentridUsers, OlderSystemsOnlyLog) {
    os13_ = false;
    refreshWith("Ada++Lovelace++alovelace", config("MAC-{zentrid_firstname}", 0));
    EXPECT_TRUE(bed_.log->has(LogLevel::INFO, "[DEVICENAME] Its lower than 13 macOS version"));
    EXPECT_TRUE(renames().empty());
}

TEST_F(ZentridUsers, ComplianceIsCheckedForIdentityProviderConsoleUsers) {
    bed_.setConditional(ConditionalAccess{true, {}, {}, {}, {}, {}});
    bed_.replies = {testing::ipReply("203.0.113.7")};
    zentrid_->checkItsAnOSLoginCompliance();
    pumpMainUntilIdle();
    EXPECT_EQ(users_->calls, std::vector<std::string>{"find ada false true"});
    EXPECT_TRUE(bed_.log->has(LogLevel::INFO, "Need to check for compliance"));
    EXPECT_EQ(bed_.postCount(), 1u);

    users_->needed = false;
    zentrid_->checkItsAnOSLoginCompliance();
    pumpMainUntilIdle();
    EXPECT_TRUE(bed_.log->has(LogLevel::INFO, "No need to check for compliance"));
    EXPECT_EQ(bed_.postCount(), 1u);

    // Another user: the device-name refresh when it is due.
    console_ = "bob";
    ca_->setUpdateHostNameUsingOSLoginProfile(true);
    bed_.helper.setReply({std::string("Ada++Lovelace++alovelace"), std::nullopt, 0});
    zentrid_->setHostNameConfig(config("MAC-{zentrid_firstname}", 0));
    zentrid_->checkItsAnOSLoginCompliance();
    pumpMainUntilIdle();
    EXPECT_EQ(renames(), std::vector<std::string>{"MAC-Ada true"});
}

TEST_F(ZentridUsers, UserVisibilityRunsTheScriptAndReportsAMissingOne) {
    struct Row {
        bool hide;
        HelperScriptReply reply;
        std::optional<std::string> error;
    };
    const std::string missing =
        "env: /data/components/launchhd/UserVisibility.sh: No such file "
        "or directory";
    const std::vector<Row> rows = {
        {true, {std::string("hidden"), std::nullopt, 0}, std::nullopt},
        {false, {missing, std::nullopt, 127}, missing},
    };
    for (const auto& row : rows) {
        bed_.helper.setReply(row.reply);
        std::optional<std::optional<std::string>> outcome;
        zentrid_->handleUserVisibility("ada", row.hide,
                                       [&](std::optional<std::string> error) { outcome = error; });
        ASSERT_TRUE(outcome.has_value());
        EXPECT_EQ(*outcome, row.error);
        EXPECT_EQ(bed_.helper.calls().back(),
                  (std::vector<std::string>{"/data/components/launchhd/UserVisibility.sh",
                                            row.hide ? "hide" : "unhide", "ada"}));
    }
    pumpMainUntilIdle();
}

}  // namespace
}  // namespace corvane::login
