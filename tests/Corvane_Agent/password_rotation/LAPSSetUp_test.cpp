#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

#include "tests/Corvane_Agent/password_rotation/LAPSRotationTestSupport.h"

namespace corvane::laps {
namespace {

using testing::FakeLAPSAccounts;
using testing::LAPSOutcome;

constexpr const char* kPolicyPassword = "Policy-Pw-1";

class LAPSSetUpTest : public testing::LAPSRotationTest {
  protected:
    JLAPSModel policyFor(std::vector<JLAPSModel::User> users, bool create) {
        JLAPSModel policy;
        policy.enabled = true;
        policy.createAccountIfNotPresent = create;
        policy.users = std::move(users);
        return policy;
    }
    // The managed list read from the store, then the set-up of `policy`.
    LAPSOutcome setUp(const JLAPSModel& policy) {
        complete([&](auto done) {
            service().config().getLatestConfig([done](bool) { done(true, ""); });
        });
        return complete([&](auto done) { service().configure(policy, done); });
    }
    std::optional<LAPSUsersTable> row(const std::string& name) {
        for (const auto& stored : rows()) {
            if (stored.username == name) {
                return stored;
            }
        }
        return std::nullopt;
    }
    // An administrator "bob" (user ID 601) on the Mac with `password`.
    void addBob(const std::string& password) {
        accounts_->createAccount({"bob", "bob", "601", true}, password, "",
                                 [](std::optional<std::string>) {});
        accounts_->setUid("bob", "601");
    }
};

struct ExpectedRow {
    std::string status;
    std::string password;
    bool isConvertedFromLocal = false;
    std::string uid;
};

TEST_F(LAPSSetUpTest, EachPolicyAccountEndsAsItsSituationRequires) {
    const struct {
        const char* name;
        std::function<void()> arrange;
        bool create;
        std::optional<ExpectedRow> row;
        std::string message;
        std::vector<std::string> userNames;
        std::vector<std::string> changes;  // creations and deletions on the Mac
        std::vector<std::string> calls;    // calls of the fake that must have happened
    } cases[] = {
        {"admin already with the policy password",
         [this] { addBob(kPolicyPassword); },
         false,
         ExpectedRow{"Updated", kPolicyPassword, true, "601"},
         "",
         {},
         {},
         {"checkPassword bob"}},
        {"admin set through the service account",
         [this] { addBob("bob-old"); },
         false,
         ExpectedRow{"Updated", kPolicyPassword, true, "601"},
         "",
         {},
         {},
         {"resetPasswordAsServiceAccount bob"}},
        {"service account failing",
         [this] {
             addBob("bob-old");
             accounts_->set({.serviceAccount = FakeLAPSAccounts::ServiceAccount::disabled});
         },
         false,
         std::nullopt,
         "",
         {"bob"},
         {},
         {"resetPasswordAsServiceAccount bob"}},
        {"managed with the policy password stored",
         [this] {
             addBob(kPolicyPassword);
             insertAccount("601", "bob", kPolicyPassword);
         },
         false,
         ExpectedRow{"New", kPolicyPassword, false, "601"},
         "",
         {},
         {},
         {}},
        {"managed with another password",
         [this] {
             addBob("bob-old");
             insertAccount("601", "bob", "bob-old");
         },
         false,
         ExpectedRow{"Changed", kPolicyPassword, false, "601"},
         "",
         {},
         {},
         {"changePassword bob Password changed by Corvane"}},
        {"standard account",
         [this] {
             addBob("bob-old");
             accounts_->setListing("bob", "bob", false);
         },
         true,
         std::nullopt,
         "bob already present and not an admin user",
         {},
         {},
         {}},
        {"missing, creation off", [] {}, false, std::nullopt, "", {}, {}, {}},
        {"missing, created",
         [this] { accounts_->setNextUserId(777); },
         true,
         ExpectedRow{"New", kPolicyPassword, false, "777"},
         "",
         {},
         {"createAccount bob"},
         {"enableSecureToken bob"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        resetService();
        accounts_ = std::make_shared<FakeLAPSAccounts>();
        run([](store::Context& context) {
            sqlite3_exec(context.connection(), "DELETE FROM LAPSUsersTable", nullptr, nullptr,
                         nullptr);
        });
        post_ = nullptr;  // reports fail, so the rows keep the statuses the set-up wrote
        clock_.advance(std::chrono::hours(1));
        c.arrange();
        const auto changedAt = clock_.now();
        const auto seeded = accounts_->accountChanges().size();

        setUp(policyFor({{"bob", kPolicyPassword}}, c.create));
        if (c.row && c.row->status == "Changed") {
            // The changed row is written without being waited for.
            EXPECT_TRUE(testing::pumpMainUntil([&] {
                const auto found = row("bob");
                return found && found->status == "Changed";
            }));
        }
        const auto found = row("bob");
        ASSERT_EQ(found.has_value(), c.row.has_value());
        if (c.row) {
            EXPECT_EQ(found->status, c.row->status);
            EXPECT_EQ(found->password, c.row->password);
            EXPECT_EQ(found->isConvertedFromLocal, c.row->isConvertedFromLocal);
            EXPECT_EQ(found->uid, c.row->uid);
            if (c.row->status == "Changed") {
                EXPECT_EQ(found->updatedAt, changedAt);
            }
        }
        EXPECT_EQ(service().message(), c.message);
        EXPECT_EQ(service().userNames(), c.userNames);
        EXPECT_TRUE(service().userNamePWDFailed().empty());
        const auto changes = accounts_->accountChanges();
        EXPECT_EQ(
            std::vector<std::string>(changes.begin() + static_cast<long>(seeded), changes.end()),
            c.changes);
        const auto calls = accounts_->calls();
        for (const auto& call : c.calls) {
            EXPECT_NE(std::find(calls.begin(), calls.end(), call), calls.end()) << call;
        }
        if (c.row && c.row->status != "Changed") {
            for (const auto& call : calls) {
                EXPECT_EQ(call.find("changePassword"), std::string::npos) << call;
            }
        }
    }
}

TEST_F(LAPSSetUpTest, CreationGetsNameFullNamePasswordAndAdministratorWithoutHint) {
    accounts_->setNextUserId(777);
    setUp(policyFor({{"bob", kPolicyPassword}}, true));
    const auto creations = accounts_->creations();
    ASSERT_EQ(creations.size(), 1u);
    EXPECT_EQ(creations[0].account, (LocalAccount{"bob", "bob", "777", true}));
    EXPECT_EQ(creations[0].password, kPolicyPassword);
    EXPECT_EQ(creations[0].passwordHint, "");
    EXPECT_TRUE(logged(LogLevel::INFO, "Secure token enabled for user bob"));
    expectLogFreeOf({kPolicyPassword});
}

TEST_F(LAPSSetUpTest, MissingAccountsCountUserIdsAndReuseStoredOnes) {
    // Two unknown accounts: the next free ID and that + 1, also when the first creation fails.
    accounts_->setNextUserId(700);
    accounts_->failCreation("dave", "Error: eDSAuthPasswordQualityCheckFailed");
    setUp(policyFor({{"dave", "d-pw"}, {"erin", "e-pw"}}, true));
    auto creations = accounts_->creations();
    ASSERT_EQ(creations.size(), 2u);
    EXPECT_EQ(creations[0].account.uid, "700");
    EXPECT_EQ(creations[1].account.uid, "701");
    EXPECT_FALSE(row("dave"));
    EXPECT_EQ(row("erin")->uid, "701");
    EXPECT_TRUE(logged(LogLevel::ERROR,
                       "Creating user had an error: Error: eDSAuthPasswordQualityCheckFailed"));
    EXPECT_EQ(service().userNamePWDFailed(), std::vector<std::string>{"dave"});
    // The failed attempt left nothing behind, so nothing is deleted.
    EXPECT_EQ(accounts_->accountChanges(),
              (std::vector<std::string>{"createAccount dave", "createAccount erin"}));
}

TEST_F(LAPSSetUpTest, MissingAccountKnownToTheStoreIsCreatedWithItsStoredId) {
    post_ = nullptr;
    insertAccount("640", "frank", "frank-old");
    insertAccount("x64", "gina", "gina-old");
    accounts_->setNextUserId(700);
    setUp(policyFor({{"frank", "f-pw"}, {"gina", "g-pw"}}, true));
    // frank's creation waits for its pending password to be kept, so the two may come in any order.
    std::map<std::string, std::string> createdIds;
    for (const auto& creation : accounts_->creations()) {
        createdIds[creation.account.username] = creation.account.uid;
    }
    EXPECT_EQ(createdIds, (std::map<std::string, std::string>{{"frank", "640"}, {"gina", "701"}}));
    EXPECT_EQ(row("frank")->password, "f-pw");
    // The write after the creation promoted the pending password.
    EXPECT_EQ(row("frank")->pendingPassword, std::nullopt);
    // Not a decimal number: the next free ID, and the row is left as it was.
    EXPECT_EQ(row("gina")->password, "gina-old");
    EXPECT_EQ(row("gina")->pendingPassword, std::nullopt);
    EXPECT_EQ(row("gina")->uid, "x64");
    EXPECT_EQ(rows().size(), 2u);
}

TEST_F(LAPSSetUpTest, RecreatedStoredAccountKeepsThePolicyPasswordPendingBeforeTheCreation) {
    post_ = nullptr;
    insertAccount("640", "frank", "frank-old");
    // The creation fails after making the account, which is deleted again: the row still holds
    // the old password and the new one pending, for the account's next change to settle.
    accounts_->failCreation("frank", "script failed", true);
    setUp(policyFor({{"frank", "f-pw"}}, true));
    ASSERT_EQ(accounts_->creations().size(), 1u);
    EXPECT_EQ(row("frank")->password, "frank-old");
    EXPECT_EQ(row("frank")->pendingPassword, "f-pw");

    // A pending value that cannot be kept stops the creation before it starts.
    run([](store::Context& context) {
        sqlite3_exec(context.connection(),
                     "CREATE TRIGGER fail_pending BEFORE UPDATE ON LAPSUsersTable BEGIN SELECT "
                     "RAISE(ABORT, 'disk full'); END",
                     nullptr, nullptr, nullptr);
    });
    setUp(policyFor({{"frank", "f-pw2"}}, true));
    EXPECT_EQ(accounts_->creations().size(), 1u);
    EXPECT_TRUE(logged(LogLevel::ERROR, "Creating user had an error: Update failed"));
    EXPECT_EQ(service().userNamePWDFailed(), (std::vector<std::string>{"frank", "frank"}));
    EXPECT_EQ(row("frank")->pendingPassword, "f-pw");
    expectLogFreeOf({"frank-old", "f-pw"});
}

TEST_F(LAPSSetUpTest, FullNameOfOneAccountIsTriedBeforeShortNameOfTheNext) {
    accounts_->createAccount({"aaron", "", "610", true}, "a", "",
                             [](std::optional<std::string>) {});
    accounts_->createAccount({"zed", "", "611", true}, "z", "", [](std::optional<std::string>) {});
    accounts_->setUid("aaron", "610");
    accounts_->setUid("zed", "611");
    // "zed" is aaron's full name and zed's short name; aaron comes first in the listing.
    accounts_->setListing("aaron", "zed", true);
    setUp(policyFor({{"zed", "zed-pw"}}, false));
    EXPECT_EQ(row("aaron")->uid, "610");
    EXPECT_EQ(accounts_->passwordOf("aaron"), "zed-pw");
    EXPECT_EQ(accounts_->passwordOf("zed"), "z");
}

TEST_F(LAPSSetUpTest, FailedCreationDeletesOnlyWhatItMadeAndHiddenNamesAreLeftAlone) {
    accounts_->failCreation("harry", "script failed", true);
    accounts_->failCreation("ivy", "script failed", false);
    accounts_->createAccount({"root2", "", "0", true}, "r", "", [](std::optional<std::string>) {});
    accounts_->addHidden("root2");
    setUp(policyFor({{"harry", "h"}, {"ivy", "i"}, {"root2", "x"}}, true));
    EXPECT_EQ(accounts_->accountChanges(),
              (std::vector<std::string>{"createAccount root2", "createAccount harry",
                                        "deleteAccount harry", "createAccount ivy"}));
    EXPECT_TRUE(accounts_->accountExists("root2"));
    EXPECT_EQ(accounts_->passwordOf("root2"), "r");
    EXPECT_TRUE(rows().empty());
    EXPECT_EQ(service().userNamePWDFailed(), (std::vector<std::string>{"harry", "ivy", "root2"}));
}

TEST_F(LAPSSetUpTest, UnreadableDirectoryStopsBeforeAnyChange) {
    insertAccount("601", "bob", "bob-old");
    accounts_->set({.directoryDown = true});
    EXPECT_EQ(setUp(policyFor({{"zoe", "z"}}, true)),
              (LAPSOutcome{false, "Local accounts could not be read: directory down"}));
    EXPECT_TRUE(accounts_->creations().empty());
    EXPECT_EQ(rows().size(), 1u);
    EXPECT_TRUE(posts().empty());
}

TEST_F(LAPSSetUpTest, StoredAccountsAreReportedNewAndLeftAccountsReleased) {
    addBob("bob-old");
    setUp(policyFor({{"bob", kPolicyPassword}, {"carl", "c-pw"}}, true));
    ASSERT_EQ(posts().size(), 1u);
    EXPECT_NE(posts()[0].find("<Status>New</Status>"), std::string::npos);
    EXPECT_NE(posts()[0].find("carl"), std::string::npos);
    EXPECT_NE(posts()[0].find("bob"), std::string::npos);

    // Every managed account still named: "No user deleted" and (true, "").
    EXPECT_EQ(setUp(policyFor({{"bob", kPolicyPassword}, {"carl", "c-pw"}}, true)),
              (LAPSOutcome{true, ""}));
    EXPECT_TRUE(logged(LogLevel::ERROR, "No user deleted"));

    // carl leaves the policy: its row goes and it is reported deleted; the account stays.
    const auto outcome = setUp(policyFor({{"bob", kPolicyPassword}}, true));
    EXPECT_TRUE(outcome.success);
    EXPECT_FALSE(row("carl"));
    EXPECT_TRUE(row("bob"));
    EXPECT_TRUE(accounts_->accountExists("carl"));
    EXPECT_NE(posts().back().find("<Status>Deleted</Status>"), std::string::npos);
    EXPECT_NE(posts().back().find("carl"), std::string::npos);
}

}  // namespace
}  // namespace corvane::laps
