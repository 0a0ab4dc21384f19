#include <gtest/gtest.h>

#include "Corvane_Agent/core/UninstallerPassword.h"
#include "Corvane_Agent/jobs/VornSettingsHandler.h"
#include "tests/Corvane_Agent/jobs/JobServiceTestSupport.h"

namespace corvane::testing {
namespace {

using Calls = std::vector<RecordedCall>;

class SettingsJobTest : public JobServiceFixture {
  protected:
    void apply(bool passwordEnabled, const std::string& password, bool hideIcon,
               const std::string& remote, const std::string& jobId = "J1",
               const std::string& rowId = "Q1") {
        VornSettingsHandler(*defaults, notifications, acks, fakes.remoteService)
            .macOSVornSettings(passwordEnabled, password, hideIcon, remote, jobId, rowId);
    }
    std::string settingsJob(const std::string& passwordEnabled, const std::string& taskBar) {
        return jobDocument(
            "<Type>MacOS Vorn Settings</Type><isPasswordEnabled>" + passwordEnabled +
            "</isPasswordEnabled><Password>pw</Password><isEnabledForVornTaskBar>" + taskBar +
            "</isEnabledForVornTaskBar><UnAttendedRemoteSupport>allow</UnAttendedRemoteSupport>");
    }
};

TEST_F(SettingsJobTest, UninstallerPasswordIsStoredHashedUntrimmedAndRemovedWhenBlankOrOff) {
    struct Case {
        bool enabled;
        const char* password;
        std::optional<std::string> stored;  // the password the stored hash must match
    };
    const std::vector<Case> cases = {
        {true, " secret ", " secret "},
        {true, "   ", std::nullopt},
        {false, "secret", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.password);
        defaults->set("Password", PlistValue("old"));
        apply(c.enabled, c.password, false, "");
        EXPECT_EQ(defaults->boolean("EnableUninstallerPassword"), c.enabled);
        const auto stored = defaults->string("Password");
        ASSERT_EQ(stored.has_value(), c.stored.has_value());
        if (c.stored) {
            EXPECT_NE(*stored, *c.stored);
            EXPECT_TRUE(uninstaller_password::matches(*c.stored, *stored));
            EXPECT_FALSE(uninstaller_password::matches("secret", *stored)) << "trimmed";
        }
    }
}

TEST_F(SettingsJobTest, OnlyExactTrueTurnsFlagsOn) {
    dispatch(settingsJob("true", "True"));
    EXPECT_EQ(defaults->boolean("EnableUninstallerPassword"), false);
    EXPECT_FALSE(defaults->string("Password"));
    EXPECT_EQ(defaults->boolean("EnableHideIcon"), true);
    dispatch(settingsJob("True", "TRUE"));
    EXPECT_EQ(defaults->boolean("EnableUninstallerPassword"), true);
    EXPECT_EQ(defaults->boolean("EnableHideIcon"), false);
}

TEST_F(SettingsJobTest, RemoteSupportOptionComesFromTheExactText) {
    struct Case {
        const char* text;
        int option;
        bool denyByAdmin;
    };
    const std::vector<Case> cases = {
        {"deny", 1, true},   {"Deny", 0, false},   {" deny", 0, false},
        {"allow", 0, false}, {"prompt", 2, false}, {"Allow Silently", 3, false},
        {"", 0, false},      {"   ", 0, false},    {"whatever", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        defaults->remove("DenyByAdmin");
        fakes.log->clear();
        apply(false, "", false, c.text, "", "");
        EXPECT_EQ(calls(),
                  (Calls{{"RemoteService::setRemoteSupportOption", {std::to_string(c.option)}}}));
        EXPECT_EQ(defaults->boolean("DenyByAdmin").value_or(false), c.denyByAdmin);
    }
    // An allow after a deny changes the option but never clears "DenyByAdmin".
    apply(false, "", false, "deny", "", "");
    apply(false, "", false, "allow", "", "");
    EXPECT_EQ(defaults->boolean("DenyByAdmin"), true);
}

TEST_F(SettingsJobTest, IconUpdateIsPostedBeforeTheAcknowledgementAndTheOptionAfterIt) {
    std::optional<bool> hiddenWhenPosted;
    notifications.addObserver("updateStatusIcon", nullptr, [&](const Notification&) {
        hiddenWhenPosted = defaults->boolean("EnableHideIcon");
        fakes.log->add("updateStatusIcon");
    });
    apply(false, "", true, "prompt");
    EXPECT_EQ(hiddenWhenPosted, true);
    EXPECT_EQ(calls(), (Calls{{"updateStatusIcon", {}},
                              {"directAck", {"Q1", "J1", "true", "<none>", "{}"}},
                              {"removeJobRow", {"Q1", "J1"}},
                              {"RemoteService::setRemoteSupportOption", {"2"}}}));
}

TEST_F(SettingsJobTest, BlankJobIdentifiersSendNoAcknowledgement) {
    for (const auto& [jobId, rowId] :
         std::vector<std::pair<std::string, std::string>>{{" ", "Q1"}, {"J1", ""}, {"", ""}}) {
        fakes.log->clear();
        apply(false, "", true, "", jobId, rowId);
        EXPECT_EQ(calls(), (Calls{{"RemoteService::setRemoteSupportOption", {"0"}}}));
        EXPECT_EQ(defaults->boolean("EnableHideIcon"), true);
    }
}

}  // namespace
}  // namespace corvane::testing
