#include <gtest/gtest.h>

#include "Corvane_Agent/accounts/UserManager.h"
#include "tests/Corvane_Agent/accounts/AccountScriptsTestBed.h"

namespace corvane {
namespace {

using TokenMessage = std::optional<std::string>;
constexpr const char* kNoSecureToken = "Linux has no secure token";

constexpr const char* kNotPermitted = "Operation is not permitted without secure token unlock.";
constexpr const char* kNotAuthorized =
    "Authentication server refused operation because the current credentials are not authorized "
    "for the requested operation";

class SecureTokenTest : public testing::AccountScriptsTest {
  protected:
    UserManager tokenManager(bool envExecutable = true, bool reachable = true) {
        auto environment = scriptEnvironment(envExecutable, reachable);
        environment.cachedServiceAccountPassword = [this] { return cachedPassword_; };
        return UserManager(environment);
    }
    TokenMessage change(bool isEnable, bool reachable = true) {
        testing::CallWaiter<TokenMessage> waiter;
        tokenManager(true, reachable)
            .changeSecureTokenStatus(isEnable, "alice", "target-secret", "admin", "admin-secret",
                                     waiter.completion());
        return waiter.wait().value_or("no answer");
    }
    std::optional<bool> enable() {
        testing::CallWaiter<bool> waiter;
        tokenManager().enableSecureToken("alice", "target-secret", waiter.completion());
        return waiter.wait();
    }
    void expectNoPasswordInHelperLog() const {
        const std::string log = helper_.helperLog();
        for (const char* secret : {"target-secret", "admin-secret", "svc-secret"}) {
            EXPECT_EQ(log.find(secret), std::string::npos) << secret;
        }
    }

    std::optional<std::string> cachedPassword_;
};

TEST(SecureTokenRules, ChangeOutcomes) {
    const std::string opening = "Failed to enable/disable the Secure Token for user alice";
    const struct {
        Result<std::string> outcome;
        std::optional<int> status;
        TokenMessage message;
    } cases[] = {
        {std::string("Incorrect password for user alice"), 0,
         opening + " due to an incorrect password for the target user account."},
        {std::string("Incorrect password for user bob"), 0, std::nullopt},
        {std::string(kNotPermitted), 1, opening + " due to an incorrect admin username/password."},
        {std::string(kNotAuthorized) + "\n" + kNotPermitted, 0,
         opening + " due to an incorrect admin username/password."},
        {std::string(kNotAuthorized), 0,
         opening + " as the specified admin account does not have the Secure Token enabled."},
        {std::string("done"), 0, std::nullopt},
        {std::string(), 1, std::nullopt},
        {std::string("env: 'sysadminctl': No such file or directory"), 127,
         std::string("env: 'sysadminctl': No such file or directory")},
        {Error{"Helper", 4, "connection lost"}, std::nullopt, std::string("connection lost")},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.outcome ? test.outcome.value() : test.outcome.error().description);
        EXPECT_EQ(secureTokenChangeMessage(test.outcome, test.status, "alice"), test.message);
    }
}

// The real helper answers every secure-token call itself: Linux accounts have none, so each one
// fails with that text and no call reads as done.
TEST_F(SecureTokenTest, ChangeFailsSayingLinuxHasNoSecureToken) {
    for (const bool isEnable : {true, false}) {
        const auto message = change(isEnable);
        ASSERT_TRUE(message.has_value());
        EXPECT_NE(message->find(kNoSecureToken), std::string::npos) << *message;
        EXPECT_TRUE(
            log_->has(LogLevel::ERROR, "Error enabling SecureToken for user alice: " + *message));
    }
    EXPECT_FALSE(log_->contains("SecureToken enabled successfully"));
    expectNoPasswordInHelperLog();
    EXPECT_NE(helper_.helperLog().find("****"), std::string::npos);

    // Without a helper the job's answer is the bare description.
    testing::CallWaiter<TokenMessage> unreachable;
    tokenManager(true, false)
        .changeSecureTokenStatus(true, "alice", "p", "admin", "q", unreachable.completion());
    ASSERT_TRUE(unreachable.onCallerThread());
    const auto description = unreachable.wait().value_or(std::nullopt).value_or("");
    EXPECT_EQ(description.rfind("Failed to enable", 0), std::string::npos) << description;
    EXPECT_TRUE(log_->has(LogLevel::ERROR, "Error : " + description));
}

TEST_F(SecureTokenTest, StatusIsTheFailuresTextAsItStands) {
    testing::CallWaiter<std::string> status;
    tokenManager().checkSecureTokenStatus("alice", status.completion());
    const std::string text = status.wait().value_or("");
    EXPECT_NE(text.find(kNoSecureToken), std::string::npos) << text;
    EXPECT_EQ(text.find("ENABLED"), std::string::npos);
    ASSERT_TRUE(testing::pumpMainUntil([&] {
        return log_->has(LogLevel::INFO,
                         "Utility checkUsersSecureTokenStatus Output: failure(" + text + ")");
    }));

    testing::CallWaiter<std::string> refused;
    tokenManager(false).checkSecureTokenStatus("alice", refused.completion());
    EXPECT_EQ(refused.wait(), "Invalid shell command");
    testing::CallWaiter<std::string> unreachable;
    tokenManager(true, false).checkSecureTokenStatus("alice", unreachable.completion());
    const std::string description = unreachable.wait().value_or("");
    EXPECT_TRUE(
        log_->has(LogLevel::INFO, "Utility checkUsersSecureTokenStatus Error: " + description));
}

TEST_F(SecureTokenTest, EnableThroughTheServiceAccountNeverReportsAToken) {
    EXPECT_EQ(enable(), false);
    EXPECT_TRUE(log_->has(LogLevel::ERROR, "Service account password is nil."));

    cachedPassword_ = "svc-secret";
    EXPECT_EQ(enable(), false);
    EXPECT_TRUE(
        log_->contains("Error enabling SecureToken for user alice: Linux has no secure "
                       "token"));
    expectNoPasswordInHelperLog();
}

}  // namespace
}  // namespace corvane
