#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "Corvane_Agent/accounts/AccountNames.h"
#include "Corvane_Agent/accounts/UserHandler.h"
#include "Corvane_Agent/script_jobs/RunScriptTags.h"
#include "Corvane_Agent/server/APNSService.h"
#include "tests/Corvane_Agent/accounts/AccountScriptsTestBed.h"
#include "tests/Corvane_Agent/accounts/IdentityProviderFakes.h"
#include "tests/Corvane_Agent/server/PushTestSupport.h"

namespace corvane {
namespace {

TEST(UserHandlerTexts, AccountNamesKeepOnlyTheAllowedCharactersLowerCased) {
    const std::vector<std::pair<std::string, std::string>> names = {
        {"John Smith", "johnsmith"},
        {"Mary-Ann O'Neil", "mary-annoneil"},
        {"J.R. Smith 2", "j.r.smith2"},
        {"Zoe Smith-Jones", "zoesmith-jones"},
        {"\xC3\x9Cnal \xC3\x96z", "nalz"},
        {"under_score", "under_score"},
        {"'! ?", ""}};
    for (const auto& [fullName, expected] : names) {
        EXPECT_EQ(accountNameFromFullName(fullName), expected) << fullName;
    }
}

TEST(UserHandlerTexts, RightsLinesGiveOneNamePerKeywordAndLine) {
    struct Case {
        std::vector<std::string> lines;
        std::string admin;
        std::string standard;
    };
    const std::vector<Case> cases = {
        {{"setUserRightsToAdmin(alice)", "setUserRightsToStandard(bob)"}, "alice,", "bob,"},
        {{"setUserRightsToAdmin(alice) setUserRightsToStandard(bob)"}, "alice,", "bob,"},
        {{"setUserRightsToAdmin(alice)setUserRightsToAdmin(carol)"}, "alice,", ""},
        {{"setUserRightsToAdmin( a b )"}, " a b ,", ""},
        {{"setUserRightsToAdmin()", "setUserRightsToAdmin (x)", "setUserRightsToStandard(y"},
         "",
         ""},
        {{"echo hello", "<br/>"}, "", ""},
        {{"!#corvane setUserRightsToAdmin(\"q\")"}, "\"q\",", ""}};
    for (const auto& [lines, admin, standard] : cases) {
        const auto lists = userRightsLists(lines);
        EXPECT_EQ(lists.admin, admin) << lines.front();
        EXPECT_EQ(lists.standard, standard) << lines.front();
    }
}

class UserHandlerTest : public testing::AccountScriptsTest {
  protected:
    struct Ack {
        std::string rowId;
        std::string jobId;
        bool success = false;
        std::optional<std::string> message;
    };

    UserHandler handler() {
        UserHandlerEnvironment environment;
        auto accounts = scriptEnvironment();
        accounts.consoleUser = [] { return std::string("zed"); };
        fakes_.passwords->setCachedPassword("svc pw");
        accounts.identityProvider = fakes_.services();
        accounts.secureTokenGrantPassword =
            [](std::function<void(std::optional<std::string>)> done) { done(std::nullopt); };
        environment.accounts = accounts;
        environment.scheduleJobAck = [this](const std::string& rowId, const std::string& jobId,
                                            bool success,
                                            const std::optional<std::string>& message) {
            std::lock_guard lock(mutex_);
            acks_.push_back({rowId, jobId, success, message});
        };
        return UserHandler(std::move(environment));
    }
    std::vector<Ack> acks() {
        std::lock_guard lock(mutex_);
        return acks_;
    }
    std::size_t logCount(const std::string& prefix) const {
        const auto entries = log_->entries();
        return static_cast<std::size_t>(std::count_if(
            entries.begin(), entries.end(),
            [&](const LogEntry& entry) { return entry.message.starts_with(prefix); }));
    }

    testing::FakeIdpServices fakes_;
    std::mutex mutex_;
    std::vector<Ack> acks_;  // guarded by mutex_
};

TEST_F(UserHandlerTest, AccountCreationDerivesTheNameAndAnswersUnderUsableIds) {
    handler().macOSUserCreation("Standard", "John Smith", "pw", "", " J1 ", "R1\n");
    ASSERT_TRUE(testing::pumpMainUntil([&] { return acks().size() == 1; }));
    const auto runs = this->runs("UserCreation.sh");
    ASSERT_EQ(runs.size(), 1U);
    EXPECT_EQ(runs.front()[2], "-u");
    EXPECT_EQ(runs.front()[3], "johnsmith");
    EXPECT_TRUE(log_->has(LogLevel::INFO, "username - >johnsmith"));
    EXPECT_EQ(acks().front().rowId, "R1\n");
    EXPECT_EQ(acks().front().jobId, " J1 ");
    EXPECT_TRUE(acks().front().success);
    EXPECT_EQ(acks().front().message, std::nullopt);

    // Blank row IDs send nothing, whatever the outcome.
    handler().macOSUserCreation("Standard", "Mary Major", "pw", "", "J2", " \t ");
    // Its run has ended when its output is logged.
    EXPECT_TRUE(testing::pumpMainUntil([&] {
        const auto entries = log_->entries();
        return std::count_if(entries.begin(), entries.end(), [](const LogEntry& entry) {
                   return entry.message.starts_with("Output : ");
               }) == 2;
    }));
    EXPECT_EQ(this->runs("UserCreation.sh").size(), 1U);
    handler().macOSUserCreation("Standard", "!!!", "pw", "", "J3", " ");
    testing::pumpMainUntilIdle();
    EXPECT_EQ(acks().size(), 1U);

    // A full name without any allowed character runs nothing and fails the job.
    handler().macOSUserCreation("Standard", "\xC3\x9C '", "pw", "", "J4", "R4");
    EXPECT_TRUE(this->runs("UserCreation.sh").empty());
    ASSERT_EQ(acks().size(), 2U);
    EXPECT_FALSE(acks().back().success);
    EXPECT_EQ(acks().back().message, "No valid account name could be derived from the full name.");
}

TEST_F(UserHandlerTest, RightsLinesMakeOneTypeChangeAndOnlyLogItsOutcome) {
    handler().changeUserTypeRunScriptCommandSeperateUser(
        {"setUserRightsToAdmin(alice)", "setUserRightsToStandard(bob)"});
    ASSERT_TRUE(testing::pumpMainUntil([&] {
        return log_->contains("User Modify called by runscript Output  nil as ack in not sent");
    }));
    EXPECT_EQ(runs("UserTypeChange.sh"), (std::vector<Lines>{{"-s", "bob,", "-a", "alice,"}}));
    // The demoted account's shells are ended afterwards, without being waited for.
    ASSERT_TRUE(testing::pumpMainUntil([&] { return log_->contains("Successfully killed"); }));

    // Lines without a rights command still make the (empty) type change, whose refusal is logged.
    handler().changeUserTypeRunScriptCommandSeperateUser({"echo nothing to change"});
    ASSERT_TRUE(testing::pumpMainUntil([&] {
        return log_->contains(
            "User Modify called by runscript Output as ack in not sent based on response: ");
    }));
    EXPECT_TRUE(acks().empty());
}

// The push's account neighbour as the agent has it: the rights lines go to the handler.
class HandlerPushAccounts : public LocalAccounts {
  public:
    explicit HandlerPushAccounts(UserHandler handler) : handler_(std::move(handler)) {}
    void createUserTask(const std::string&, const std::string&, const std::string&,
                        const std::string&, const std::string&,
                        std::function<void(std::optional<std::string>)>) override {
        ADD_FAILURE() << "no account creation here";
    }
    void changeUserTypeRunScriptCommandSeperateUser(
        const std::vector<std::string>& lines) override {
        handler_.changeUserTypeRunScriptCommandSeperateUser(lines);
    }

  private:
    const UserHandler handler_;
};

// Each table line reaches the account script the same way from a run-script job's tag lines and
// from a "RunScript" push; nothing is ever acknowledged.
TEST_F(UserHandlerTest, RightsLinesFromTagsAndPushesMakeTheSameTypeChange) {
    struct Case {
        Lines lines;
        std::optional<Lines> run;  // none: no script run, the refusal is logged
        bool demotes;
    };
    const std::vector<Case> cases = {
        {{"setUserRightsToAdmin(alice)", "setUserRightsToStandard(bob)"},
         Lines{"-s", "bob,", "-a", "alice,"},
         true},
        {{"setUserRightsToAdmin(alice) setUserRightsToStandard(bob)"},
         Lines{"-s", "bob,", "-a", "alice,"},
         true},
        {{"setUserRightsToAdmin(alice)setUserRightsToAdmin(carol)"}, Lines{"-a", "alice,"}, false},
        {{"setUserRightsToAdmin( a b )"}, Lines{"-a", " a b ,"}, false},
        {{"setUserRightsToAdmin()", "setUserRightsToAdmin (x)", "setUserRightsToStandard(y"},
         std::nullopt,
         false},
    };
    const auto handled = [&] { return logCount("User Modify called by runscript Output"); };
    const auto killed = [&] { return logCount("Resume JIT: "); };
    testing::FakePushNeighbours fakes;
    HandlerPushAccounts accounts(handler());
    NotificationCenter notifications;
    APNSService push(
        {fakes, fakes, fakes.remote, fakes, accounts, fakes, fakes, fakes.transfers, fakes},
        notifications);
    RunScriptTagActions actions;
    actions.changeUserTypeRunScriptCommandSeperateUser =
        [handler = handler()](const std::vector<std::string>& lines) {
            handler.changeUserTypeRunScriptCommandSeperateUser(lines);
        };
    const RunScriptTagProcessor tags(std::move(actions));

    std::size_t expectedKills = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines.front());
        Lines tagLines;
        std::string payload;
        for (const auto& line : c.lines) {
            tagLines.push_back("!#corvane " + line);
            payload += line + "<br/>";
        }
        for (const bool fromPush : {false, true}) {
            SCOPED_TRACE(fromPush ? "push" : "tags");
            const auto before = handled();
            if (fromPush) {
                push.onApnsReceived(
                    {{"aps", {{"PushType", "RunScript"}, {"payload", payload}, {"rowid", "9"}}}});
            } else {
                std::optional<std::string> polling;
                tags.processCorvaneTags(tagLines, polling);
            }
            expectedKills += c.demotes ? 1 : 0;
            ASSERT_TRUE(testing::pumpMainUntil(
                [&] { return handled() == before + 1 && killed() == expectedKills; }));
            // Read once: reading clears the record.
            const auto runs = this->runs("UserTypeChange.sh");
            if (c.run) {
                EXPECT_EQ(runs, std::vector<Lines>{*c.run});
            } else {
                EXPECT_TRUE(runs.empty());
                EXPECT_TRUE(
                    log_->contains("User Modify called by runscript Output as ack in not "
                                   "sent based on response: No userName recieved."));
            }
        }
    }
    // A push without any rights line still makes the (empty) change.
    const auto before = handled();
    push.onApnsReceived({{"aps", {{"PushType", "RunScript"}, {"payload", "echo hi<br/>"}}}});
    ASSERT_TRUE(testing::pumpMainUntil([&] { return handled() == before + 1; }));
    EXPECT_TRUE(this->runs("UserTypeChange.sh").empty());
    EXPECT_TRUE(acks().empty());
}

TEST_F(UserHandlerTest, UserListErrorsAreOnlyLogged) {
    uninstall("UserDetails.sh");
    handler().updateUserDetailsToServer("DJ1");
    EXPECT_TRUE(
        testing::pumpMainUntil([&] { return log_->contains("Error retrieving user data: "); }));
}

TEST_F(UserHandlerTest, AllowedUsersActionsMatchTheWordsExactlyAndAnswerTheirOutcome) {
    // Each action's outcomes, in the order they came.
    struct Outcomes {
        void push(std::optional<std::string> outcome) {
            std::lock_guard lock(mutex);
            items.push_back(std::move(outcome));
        }
        std::size_t size() {
            std::lock_guard lock(mutex);
            return items.size();
        }
        std::optional<std::string> take() {
            std::lock_guard lock(mutex);
            auto first = items.front();
            items.erase(items.begin());
            return first;
        }
        std::mutex mutex;
        std::vector<std::optional<std::string>> items;
    };
    auto outcomes = std::make_shared<Outcomes>();
    const auto act = [&](const std::string& word, const std::string& value) {
        handler().handleAllowedUsersAction(
            word, value,
            [outcomes](const std::optional<std::string>& failure) { outcomes->push(failure); });
    };
    const std::vector<std::pair<std::string, std::vector<std::string>>> lists = {
        {" alice , bob,,\tcarol ,\xC2\xA0", {"alice", "bob", "carol"}},
        {"a\n", {"a\n"}},
        {"Bob,bob,Bob", {"Bob", "bob", "Bob"}},
        {"", {}},
        {", \t,", {}}};
    for (const auto& [value, expected] : lists) {
        act("AllowedUsers", value);
        // The profile was updated, and the job answered, before the call returned.
        ASSERT_FALSE(fakes_.profile->lists().empty());
        EXPECT_EQ(fakes_.profile->lists().back(), expected) << value;
        // Stored, but nothing on Linux reads it: never a bare success.
        ASSERT_EQ(outcomes->size(), 1U);
        EXPECT_EQ(outcomes->take(),
                  "The allowed users were stored for the login plug-in, but this machine has no "
                  "login plug-in: the list is not enforced on this machine.")
            << value;
    }
    EXPECT_EQ(fakes_.profile->lists().size(), lists.size());
    fakes_.profile->failSavesWith("Failed to save profile data: disk full");
    act("AllowedUsers", "dave");
    ASSERT_EQ(outcomes->size(), 1U);
    EXPECT_EQ(outcomes->take(), "Failed to save profile data: disk full");

    auto ann = testing::fakeUser("ann", "501");
    ann.attributes["dsAttrTypeNative:_VornAuth_IDPFullName"] = {"Ann Smith"};
    directory_->records = {ann, testing::fakeGroup(account_names::adminGroup(), {"carol"})};
    for (const std::string_view word :
         {"enableuser", "DeleteUser", "DisableUser", "EnableUser", "None"}) {
        const auto before = fakes_.visibility->calls().size();
        act(std::string(word), "Ann Smith");
        // The directory refuses every mark write here, so no action succeeds.
        ASSERT_TRUE(testing::pumpMainUntil([&] { return outcomes->size() == 1; })) << word;
        const auto outcome = outcomes->take();
        ASSERT_TRUE(outcome.has_value()) << word;
        if (word == "enableuser") {
            EXPECT_EQ(*outcome, "Unknown user action: enableuser");
        }
        // The mark comes first: refused, it leaves the login screen as it was.
        EXPECT_EQ(fakes_.visibility->calls().size(), before) << word;
    }
    // Each mark write reached the directory, which refused it.
    const auto entries = log_->entries();
    EXPECT_EQ(std::count_if(entries.begin(), entries.end(),
                            [](const LogEntry& entry) {
                                return entry.message.starts_with(
                                    "[IDP] ODError while finding local users.");
                            }),
              4);
    // A name that finds no account changes nothing and says so, before the call returns.
    act("EnableUser", "Nobody");
    ASSERT_EQ(outcomes->size(), 1U);
    EXPECT_EQ(outcomes->take(), "No matching user record found.");
}

}  // namespace
}  // namespace corvane
