#include <gtest/gtest.h>

#include "Corvane_Agent/accounts/UserManager.h"
#include "tests/Corvane_Agent/accounts/AccountScriptsTestBed.h"
#include "tests/support/StubTools.h"

// `sysadminctl` is the generic stub on the helper's search path, run as root by the real helper.
namespace corvane {
namespace {

using TokenMessage = std::optional<std::string>;
using TokenRuns = std::vector<std::vector<std::string>>;

constexpr const char* kNotPermitted = "Operation is not permitted without secure token unlock.";
constexpr const char* kNotAuthorized =
    "Authentication server refused operation because the current credentials are not authorized "
    "for the requested operation";

class SecureTokenTest : public testing::AccountScriptsTest {
  protected:
    SecureTokenTest() { testing::putStubToolsOnPath(); }

    UserManager tokenManager(bool envExecutable = true, bool reachable = true) {
        auto environment = scriptEnvironment(envExecutable, reachable);
        environment.cachedServiceAccountPassword = [this] { return cachedPassword_; };
        return UserManager(environment);
    }
    void toolExits(int status) const {
        helper_.root.writeFile("tmp/stubs/sysadminctl.status", std::to_string(status));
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

TEST_F(SecureTokenTest, ChangeRunsTheToolWithBothPasswordsHidden) {
    EXPECT_EQ(change(true), std::nullopt);
    EXPECT_EQ(change(false), std::nullopt);
    EXPECT_EQ(runs("sysadminctl"),
              (TokenRuns{{"-secureTokenOn", "alice", "-password", "target-secret", "-adminUser",
                          "admin", "-adminPassword", "admin-secret"},
                         {"-secureTokenOff", "alice", "-password", "target-secret", "-adminUser",
                          "admin", "-adminPassword", "admin-secret"}}));
    EXPECT_TRUE(log_->has(LogLevel::INFO, "SecureToken enabled successfully for user alice"));
    expectNoPasswordInHelperLog();
    EXPECT_NE(helper_.helperLog().find("****"), std::string::npos);

    stubPrints("sysadminctl", kNotPermitted);
    EXPECT_EQ(change(true),
              TokenMessage("Failed to enable/disable the Secure Token for user alice due to an "
                           "incorrect admin username/password."));

    // Without a helper the job's answer is the bare description.
    testing::CallWaiter<TokenMessage> unreachable;
    tokenManager(true, false)
        .changeSecureTokenStatus(true, "alice", "p", "admin", "q", unreachable.completion());
    ASSERT_TRUE(unreachable.onCallerThread());
    const auto description = unreachable.wait().value_or(std::nullopt).value_or("");
    EXPECT_EQ(description.rfind("Failed to enable", 0), std::string::npos) << description;
    EXPECT_TRUE(log_->has(LogLevel::ERROR, "Error : " + description));
}

TEST_F(SecureTokenTest, StatusIsTheToolsOutputAsItStands) {
    stubPrints("sysadminctl", "Secure token is DISABLED for user alice\n");
    testing::CallWaiter<std::string> status;
    tokenManager().checkSecureTokenStatus("alice", status.completion());
    EXPECT_EQ(status.wait(), "Secure token is DISABLED for user alice\n");
    EXPECT_EQ(runs("sysadminctl"), (TokenRuns{{"-secureTokenStatus", "alice"}}));
    ASSERT_TRUE(testing::pumpMainUntil([&] {
        return log_->has(LogLevel::INFO,
                         "Utility checkUsersSecureTokenStatus Output: success(Secure token is "
                         "DISABLED for user alice\n)");
    }));

    testing::CallWaiter<std::string> refused;
    tokenManager(false).checkSecureTokenStatus("alice", refused.completion());
    EXPECT_EQ(refused.wait(), "Invalid shell command");
    testing::CallWaiter<std::string> unreachable;
    tokenManager(true, false).checkSecureTokenStatus("alice", unreachable.completion());
    const std::string description = unreachable.wait().value_or("");
    EXPECT_TRUE(
        log_->has(LogLevel::INFO, "Utility checkUsersSecureTokenStatus Error: " + description));
    EXPECT_EQ(runs("sysadminctl"), TokenRuns{});
}

TEST_F(SecureTokenTest, EnableGrantsThroughTheServiceAccountAndFailsOnARefusal) {
    EXPECT_EQ(enable(), false);
    EXPECT_TRUE(log_->has(LogLevel::ERROR, "Service account password is nil."));
    EXPECT_EQ(runs("sysadminctl"), TokenRuns{});

    cachedPassword_ = "svc-secret";
    EXPECT_EQ(enable(), true);
    EXPECT_EQ(runs("sysadminctl"),
              (TokenRuns{{"-secureTokenOn", "alice", "-password", "target-secret", "-adminUser",
                          "_corvaneserviceaccount", "-adminPassword", "svc-secret"}}));
    expectNoPasswordInHelperLog();

    stubPrints("sysadminctl", kNotAuthorized);
    EXPECT_EQ(enable(), false);
    EXPECT_TRUE(log_->has(LogLevel::ERROR,
                          "Error enabling SecureToken for user alice: Failed to enable/disable the "
                          "Secure Token for user alice as the specified admin account does not "
                          "have the Secure Token enabled."));
    stubPrints("sysadminctl", "env: 'sysadminctl': No such file or directory");
    toolExits(127);
    EXPECT_EQ(enable(), false);
}

}  // namespace
}  // namespace corvane
