#include <gtest/gtest.h>

#include "Corvane_Agent/core/Encoding.h"
#include "Corvane_Agent/password_rotation/LAPSHandler.h"
#include "tests/Corvane_Agent/password_rotation/LAPSRotationTestSupport.h"

namespace corvane::laps {
namespace {

using testing::LAPSOutcome;

class LAPSJobsTest : public testing::LAPSRotationTest {
  protected:
    std::shared_ptr<LAPSService> shared() {
        return std::shared_ptr<LAPSService>(std::shared_ptr<void>(), &service());
    }
    bool triggerRegistered() const {
        for (const auto& [name, trigger] : scheduler_->schedules()) {
            if (name == "LAPSScheduler") {
                return true;
            }
        }
        return false;
    }
    // The position of the first log line holding `text`, -1 when none does.
    int lineOf(const std::string& text) const {
        const auto entries = log_->entries();
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (entries[i].message.find(text) != std::string::npos) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }
};

TEST_F(LAPSJobsTest, RotationPayloadsGiveTheirIdsOrTheirFailure) {
    const struct {
        std::string payload;
        std::optional<std::vector<std::string>> ids;
        std::string failure;
    } cases[] = {
        {base64Encode(R"(["501"],["502"])"), std::vector<std::string>{"501", "502"}, ""},
        {base64Encode(R"(["501","502"])"), std::vector<std::string>{"501"}, ""},
        {base64Encode("[]"), std::nullopt, "No valid IDs found in the result"},
        {base64Encode("5"), std::nullopt, "No valid IDs found in the result"},
        {base64Encode(R"(["501"])") + "\n", std::nullopt, "Failed to decode base64"},
        {"!" + base64Encode(R"(["501"])"), std::nullopt, "Failed to decode base64"},
        {base64Encode("[\"\xff\xfe\"]"), std::nullopt, "Failed to decode base64"},
        {base64Encode(R"(["5)"), std::nullopt, "Failed to parse"},
    };
    LAPSHandler handler(shared());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payload);
        const auto ids = LAPSHandler::rotationUserIds(c.payload);
        ASSERT_EQ(ids.ok(), c.ids.has_value());
        if (c.ids) {
            EXPECT_EQ(ids.value(), *c.ids);
            continue;
        }
        EXPECT_EQ(ids.error().description, c.failure);
        // A failure completes once, before the call returns.
        int calls = 0;
        LAPSOutcome outcome;
        handler.handleLapRotatePassword(c.payload, [&](bool success, const std::string& text) {
            ++calls;
            outcome = {success, text};
        });
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(outcome, (LAPSOutcome{false, c.failure}));
    }
    EXPECT_TRUE(logged(LogLevel::INFO, "Rotate Password LAPS Account triggered with data: [[]]"));
    EXPECT_TRUE(logged(LogLevel::INFO,
                       R"(Rotate Password LAPS Account triggered with data: [["501"], ["502"]])"));
}

TEST_F(LAPSJobsTest, RotationJobRotatesTheNamedAccounts) {
    storePolicy();
    storeManagedAccounts();
    LAPSHandler handler(shared());
    EXPECT_EQ(complete([&](auto done) {
                  handler.handleLapRotatePassword(base64Encode(R"(["501"],["502"])"), done);
              }),
              (LAPSOutcome{true, "Passwords rotated successfully"}));
    EXPECT_NE(accounts_->passwordOf("alice"), "alice-old");
    EXPECT_NE(accounts_->passwordOf("bob"), "bob-old");
    EXPECT_EQ(accounts_->passwordOf("carol"), "carol-old");
}

TEST_F(LAPSJobsTest, DisabledPolicyTearsDownAndCompletesWithItsResult) {
    storeManagedAccounts();
    storePolicy();
    service().start();
    auto policy = policy_->load();
    policy.enabled = false;
    LAPSHandler handler(shared());
    EXPECT_EQ(complete([&](auto done) { handler.applyLapsPolicy(policy, done); }),
              (LAPSOutcome{true, ""}));
    EXPECT_FALSE(triggerRegistered());
    EXPECT_FALSE(preference("Corvane-LAPS"));
    EXPECT_TRUE(stored().empty());
    EXPECT_NE(posts().back().find("<Status>Deleted</Status>"), std::string::npos);
}

TEST_F(LAPSJobsTest, EnabledPolicyIsStoredRearmedObservedLaunchedThenConfigured) {
    setConsoleUser("alice", "Mon Dec 14 09:00");
    const auto before = observers();
    JLAPSModel policy;
    policy.enabled = true;
    policy.rotationFrequency = 3;
    policy.frequencyPeriod = JLAPSModel::FrequencyPeriodModel::hours;
    policy.createAccountIfNotPresent = true;
    policy.users = {{"zoe", "zoe-pw"}};
    LAPSHandler handler(shared());
    EXPECT_EQ(complete([&](auto done) { handler.applyLapsPolicy(policy, done); }),
              (LAPSOutcome{true, ""}));
    EXPECT_EQ(policy_->load().rotationFrequency, 3);
    EXPECT_TRUE(policy_->load().enabled);
    EXPECT_TRUE(triggerRegistered());
    EXPECT_GT(observers(), before);
    const auto scheduled = lineOf("Scheduling LAPSScheduler");
    const auto launched = lineOf("LAPSService login success alice");
    const auto configured = lineOf("All users processed for LAPS configuration");
    ASSERT_GE(scheduled, 0);
    EXPECT_LT(scheduled, launched);
    EXPECT_LT(launched, configured);
    ASSERT_EQ(stored().size(), 1u);
    EXPECT_EQ(stored()[0].username, "zoe");
}

TEST_F(LAPSJobsTest, UnreadableUserListChangesNothing) {
    storeManagedAccounts();
    const auto before = storePolicy();
    JLAPSModel policy;
    policy.enabled = true;
    policy.rotationFrequency = 7;
    policy.userListUnreadable = true;
    LAPSHandler handler(shared());
    EXPECT_EQ(complete([&](auto done) { handler.applyLapsPolicy(policy, done); }),
              (LAPSOutcome{false, "Invalid UserJSON"}));
    EXPECT_EQ(policy_->load().rotationFrequency, before.rotationFrequency);
    EXPECT_EQ(stored().size(), 3u);
    EXPECT_FALSE(triggerRegistered());
    EXPECT_TRUE(posts().empty());
}

TEST_F(LAPSJobsTest, FailedReportWithoutTextIsReportedAsSuch) {
    post_ = nullptr;
    JLAPSModel policy;
    policy.enabled = true;
    policy.createAccountIfNotPresent = true;
    policy.users = {{"zoe", "zoe-pw"}};
    LAPSHandler handler(shared());
    EXPECT_EQ(complete([&](auto done) { handler.applyLapsPolicy(policy, done); }),
              (LAPSOutcome{false, "update to server failed"}));
}

TEST_F(LAPSJobsTest, AccountListJobReportsStoredAccountsWithoutChangingPasswords) {
    LAPSServiceJobsAdapter adapter(shared());
    // No enabled policy: nothing is set up.
    storeManagedAccounts();
    EXPECT_FALSE(adapter.config());
    bool configured = false;
    adapter.configure(adapter.config(), stored(), [&] { configured = true; });
    EXPECT_TRUE(configured);
    EXPECT_TRUE(posts().empty());

    storePolicy([](JLAPSModel& policy) { policy.users = {{"alice", "first-password"}}; });
    auto users = stored();
    complete(
        [&](auto done) { adapter.configure(adapter.config(), users, [done] { done(true, ""); }); });
    EXPECT_EQ(accounts_->passwordOf("alice"), "alice-old");
    EXPECT_EQ(accounts_->passwordOf("bob"), "bob-old");
    EXPECT_EQ(storedPasswords(),
              (std::map<std::string, std::string>{
                  {"alice", "alice-old"}, {"bob", "bob-old"}, {"carol", "carol-old"}}));
    ASSERT_EQ(posts().size(), 1u);
    EXPECT_NE(posts()[0].find("<Status>New</Status>"), std::string::npos);
    complete([&](auto done) { adapter.checkAllLapsUsersExist([done] { done(true, ""); }); });
    ASSERT_EQ(posts().size(), 2u);
    EXPECT_NE(posts()[1].find("<Status>Unchanged</Status>"), std::string::npos);
    EXPECT_NE(posts()[1].find("alice-old"), std::string::npos);
}

}  // namespace
}  // namespace corvane::laps
