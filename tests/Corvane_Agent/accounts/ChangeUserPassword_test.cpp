#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "Corvane_Agent/accounts/ChangeUserPassword.h"
#include "Corvane_Agent/accounts/ServiceAccountService.h"
#include "platform/directory/UserDatabaseDirectory.h"
#include "tests/Corvane_Agent/accounts/AccountScriptsTestBed.h"
#include "tests/Corvane_Agent/accounts/ServiceAccountTestBed.h"
#include "tests/support/StubTools.h"

// The password routes over the real directory layer (the fixture user database and the directory
// tool's stateful stub) and the real helper tool, which runs `sysadminctl`, "ChangePassword.sh"
// and `dscl` as stubs; "root" and "daemon" are accounts every Debian has, for "/usr/bin/id".
namespace corvane {
namespace {

using PasswordRuns = std::vector<std::vector<std::string>>;

// Every answer as "static ROW JOB true|false TEXT" or "dynamic DJOB true|false TEXT".
class PasswordAnswers {
  public:
    void add(std::string line) {
        std::lock_guard lock(mutex_);
        lines_.push_back(std::move(line));
        changed_.notify_all();
    }
    std::vector<std::string> waitFor(std::size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(30), [&] { return lines_.size() >= count; });
        auto taken = std::move(lines_);
        lines_.clear();
        return taken;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
};

std::string answerText(bool success, const std::optional<std::string>& message) {
    return std::string(success ? "true" : "false") + (message ? " " + *message : "");
}

class PasswordChangeTest : public testing::AccountScriptsTest {
  protected:
    PasswordChangeTest() {
        testing::putStubToolsOnPath();
        install("ChangePassword.sh");
        helper_.root.writeFile("etc/passwd",
                               "root:x:0:0:root:/root:/bin/bash\n"
                               "daemon:x:1:1:daemon:/usr/sbin:/usr/sbin/nologin\n"
                               "_corvaneserviceaccount:x:400:20::/var/empty:/usr/bin/false\n");
        helper_.root.writeFile("etc/group", "admin:x:80:root\n");
        helper_.root.writeFile("tmp/stubs/dscl.state",
                               "password root admin-secret\npassword daemon old-secret\n"
                               "password _corvaneserviceaccount svc-secret\n");
    }

    ChangeUserPassword passwords(bool envExecutable = true, bool reachable = true) {
        ChangeUserPasswordEnvironment environment;
        auto accounts = scriptEnvironment(envExecutable, reachable);
        accounts.directory = std::make_shared<directory::UserDatabaseDirectory>(
            directory::UserDatabaseSources{helper_.root.path() / "etc/passwd",
                                           helper_.root.path() / "etc/group"},
            runner_, std::chrono::seconds(30));
        accounts.serviceAccount = serviceAccount_;
        environment.accounts = std::move(accounts);
        environment.answerStatic = [this](const std::string& rowId, const std::string& jobId,
                                          bool success, const std::optional<std::string>& text) {
            answers_.add("static " + rowId + " " + jobId + " " + answerText(success, text));
        };
        environment.answerDynamic = [this](bool success, const std::optional<std::string>& text,
                                           const std::string& dJobId) {
            answers_.add("dynamic " + dJobId + " " + answerText(success, text));
        };
        return ChangeUserPassword(std::move(environment));
    }
    std::string dsclState() const {
        return testing::readFile(helper_.root.path() / "tmp/stubs/dscl.state");
    }
    // No argument vector of a stub and no log line holds any of the passwords.
    void expectNoPasswordShown() {
        const std::string seen =
            testing::readFile(helper_.root.path() / "tmp/stubs/dscl.args") +
            testing::readFile(helper_.root.path() / "tmp/stubs/ChangePassword.sh.args") +
            testing::readFile(helper_.root.path() / "tmp/stubs/sysadminctl.args") +
            helper_.helperLog();
        for (const char* secret : {"admin-secret", "old-secret", "new-secret", "svc-secret"}) {
            EXPECT_EQ(seen.find(secret), std::string::npos) << secret;
            EXPECT_FALSE(log_->contains(secret)) << secret;
        }
    }
    void serviceAccountIs(std::optional<ServiceAccountStatus> status,
                          std::optional<std::string> password) {
        accountBed_.keychain->removeString(kServiceAccountStateItem, [](auto&&...) {});
        accountBed_.keychain->removeString(kServiceAccountPasswordItem, [](auto&&...) {});
        if (status) {
            ServiceAccountState state;
            state.status = *status;
            accountBed_.storeState(state);
        }
        if (password) {
            accountBed_.keychain->setItem(
                kServiceAccountPasswordItem,
                serviceAccount_->encryptServiceAccountPassword(*password));
        }
    }

    process::SystemProcessRunner runner_{clock_};
    testing::ServiceAccountBed accountBed_;
    std::shared_ptr<ServiceAccountService> serviceAccount_ = accountBed_.make();
    PasswordAnswers answers_;
};

PasswordChangeRequestModel administratorRequest() {
    PasswordChangeRequestModel request;
    request.fullName = "daemon";
    request.newPassword = "new-secret";
    request.passwordHint = "";
    request.changePasswordWith = "Administrator";
    request.adminUserName = "root";
    request.adminPassword = "admin-secret";
    request.rowId = "7";
    request.jobId = "J7";
    return request;
}

TEST(PasswordRules, ToolOutputAndAdministratorTables) {
    const struct {
        Result<std::string> outcome;
        std::optional<int> status;
        std::optional<std::string> message;
    } tool[] = {
        {std::string("eDSAuthFailed"), 1, "Current password is wrong."},
        {std::string("DS Error: eDSUnknownNodeName"), 1, "User bob does not exist."},
        {std::string("env: 'ChangePassword.sh: No such file or directory"), 127,
         "ChangePassword script missing."},
        {std::string("Failed to change the password\nPermission denied"), 1,
         "Failed to change the password for the user."},
        {std::string("Permission denied"), 1,
         "Permission denied. Ensure you have the necessary privileges."},
        {std::string("Operation is not permitted without secure token unlock"), 1,
         "Operation is not permitted without secure token unlock bob."},
        {std::string(), 0, std::nullopt},
        {std::string("env: 'sysadminctl': No such file or directory"), 127,
         "env: 'sysadminctl': No such file or directory"},
        {Error{"Helper", 4, "connection lost"}, std::nullopt, "connection lost"},
    };
    for (const auto& test : tool) {
        SCOPED_TRACE(test.outcome ? test.outcome.value() : test.outcome.error().description);
        EXPECT_EQ(passwordToolMessage(test.outcome, test.status, "bob"), test.message);
    }

    const std::string wrong =
        "Password reset was failed as the specified username or password is wrong.";
    const std::pair<std::string, std::string> administrator[] = {
        {"Secure Token DISABLED For Admin User",
         "Password reset failed as SecureToken is not enabled for the admin account.\nTo reset "
         "the password of any standard user account using admin credentials,\nensure that "
         "SecureToken is enabled for the administrator account."},
        {"AdminUser does not exist.", wrong},
        {"TargetUser does not exist.",
         "Password reset failed as the specified username is not found in target device(s)."},
        {"The operation couldn\u2019t be completed. (eDSAuthFailed)", wrong},
        {"The operation couldn't be completed.", "The operation couldn't be completed."},
        {"TargetUser does not exist. DISABLED", administratorResetAnswer("DISABLED", "admin")},
    };
    for (const auto& [message, text] : administrator) {
        EXPECT_EQ(administratorResetAnswer(message, "admin"), text) << message;
    }
}

TEST_F(PasswordChangeTest, AdministratorRouteChecksAccountsAndTokenBeforeTheReset) {
    auto request = administratorRequest();
    request.adminPassword.reset();
    passwords().processPasswordChangeRequest(request);
    EXPECT_EQ(answers_.waitFor(1),
              std::vector<std::string>{
                  "static 7 J7 false Missing required fields for administrator password reset."});

    const struct {
        std::string admin, target, status, answer;
    } refusals[] = {
        {"zed", "daemon", "ENABLED",
         "Password reset was failed as the specified username or password is wrong."},
        {"root", "zed", "ENABLED",
         "Password reset failed as the specified username is not found in target device(s)."},
        {"root", "daemon", "Secure token is DISABLED for user root",
         "Password reset failed as SecureToken is not enabled for the root account.\nTo reset "
         "the password of any standard user account using admin credentials,\nensure that "
         "SecureToken is enabled for the administrator account."},
        {"root", "daemon", "", administratorResetAnswer("DISABLED", "root")},
    };
    for (const auto& each : refusals) {
        SCOPED_TRACE(each.admin + " " + each.target + " " + each.status);
        stubPrints("sysadminctl", each.status);
        request = administratorRequest();
        request.adminUserName = each.admin;
        request.fullName = each.target;
        passwords().processPasswordChangeRequest(request);
        EXPECT_EQ(answers_.waitFor(1),
                  std::vector<std::string>{"static 7 J7 false " + each.answer});
    }
    EXPECT_EQ(dsclState().find("password daemon new-secret"), std::string::npos);

    // A wrong administrator password is the directory's refusal.
    stubPrints("sysadminctl", "Secure token is ENABLED for user root");
    request = administratorRequest();
    request.adminPassword = "wrong";
    passwords().processPasswordChangeRequest(request);
    const auto refused = answers_.waitFor(1);
    ASSERT_EQ(refused.size(), 1U);
    EXPECT_NE(refused[0].find("eDSAuthFailed"), std::string::npos) << refused[0];

    // Another case of the selector is not this route.
    request.changePasswordWith = "administrator";
    passwords().processPasswordChangeRequest(request);
    EXPECT_EQ(answers_.waitFor(0), std::vector<std::string>{});
}

TEST_F(PasswordChangeTest, AdministratorResetAnswersByTheIdsThenSetsTheHint) {
    stubPrints("sysadminctl", "Secure token is ENABLED for user root");
    const struct {
        std::optional<std::string> rowId, jobId, dJobId;
        std::vector<std::string> answers;
    } cases[] = {
        {"7", "J7", std::nullopt, {"static 7 J7 true"}},
        {std::nullopt, std::nullopt, "D7", {"dynamic D7 true"}},
        {"7", "J7", "D7", {"static 7 J7 true", "dynamic D7 true"}},
        {"7", std::nullopt, "D7", {"dynamic D7 true"}},
    };
    for (const auto& each : cases) {
        auto request = administratorRequest();
        request.rowId = each.rowId;
        request.jobId = each.jobId;
        request.dJobId = each.dJobId;
        passwords().processPasswordChangeRequest(request);
        EXPECT_EQ(answers_.waitFor(each.answers.size()), each.answers);
    }
    EXPECT_NE(dsclState().find("password daemon new-secret\n"), std::string::npos);
    EXPECT_EQ(runs("sysadminctl"), PasswordRuns(4, {"-secureTokenStatus", "root"}));
    expectNoPasswordShown();
    EXPECT_EQ(dsclState().find("hint"), std::string::npos);

    // The hint step runs after the answer, which it never changes; its outcome is logged on the
    // reply's thread and its output line on the main queue.
    const auto hintStepsLogged = [&](long count) {
        const auto entries = log_->entries();
        const auto starting = [&](const std::string& prefix) {
            return std::count_if(entries.begin(), entries.end(), [&](const LogEntry& entry) {
                return entry.message.rfind(prefix, 0) == 0;
            });
        };
        return starting("Password hint change status: ") == count &&
               starting("Utility changeUserHint Output: ") == count;
    };
    const struct {
        bool hintRefused;
        std::string outcome;
    } hintSteps[] = {
        {false, ""},
        {true, "DS Error: -14120 (eDSPermissionError)\n"},
    };
    auto request = administratorRequest();
    request.passwordHint = "my hint";
    long steps = 0;
    for (const auto& each : hintSteps) {
        SCOPED_TRACE(each.outcome);
        helper_.root.writeFile("tmp/stubs/dscl.state",
                               "password root admin-secret\npassword daemon old-secret\n");
        if (each.hintRefused) {
            // Refuses the record's attribute writes only: its password still changes.
            helper_.root.writeFile("tmp/stubs/dscl.failwrite.daemon", "");
        }
        passwords().processPasswordChangeRequest(request);
        EXPECT_EQ(answers_.waitFor(1), std::vector<std::string>{"static 7 J7 true"});
        ++steps;
        ASSERT_TRUE(testing::pumpMainUntil([&] { return hintStepsLogged(steps); },
                                           std::chrono::seconds(30)));
        EXPECT_TRUE(log_->has(LogLevel::INFO, "Password hint change status: " + each.outcome));
        EXPECT_TRUE(log_->has(LogLevel::INFO,
                              "Utility changeUserHint Output: success(" + each.outcome + ")"));
        EXPECT_NE(dsclState().find("password daemon new-secret\n"), std::string::npos);
        EXPECT_EQ(dsclState().find("value daemon hint string my hint") == std::string::npos,
                  each.hintRefused);
        const auto dscl = runs("dscl");
        EXPECT_NE(
            std::find(dscl.begin(), dscl.end(),
                      std::vector<std::string>{".", "-create", "/Users/daemon", "hint", "my hint"}),
            dscl.end());
    }

    // A refused directory write fails the reset: the refusal is the answer and no hint step runs.
    helper_.root.writeFile("tmp/stubs/dscl.failwrite", "");
    helper_.root.writeFile("tmp/stubs/dscl.state",
                           "password root admin-secret\n"
                           "password daemon old-secret\n");
    passwords().processPasswordChangeRequest(request);
    const auto refused = answers_.waitFor(1);
    ASSERT_EQ(refused.size(), 1U);
    EXPECT_EQ(refused[0].rfind("static 7 J7 false ", 0), 0U) << refused[0];
    EXPECT_TRUE(hintStepsLogged(steps));
}

TEST_F(PasswordChangeTest, ServiceAccountRouteByStateThenDirectoryThenTool) {
    const std::string unavailable =
        "Password reset failed as the Service Account is not available on the target device.";
    const struct {
        std::optional<ServiceAccountStatus> status;
        std::optional<std::string> password;
        std::string answer;
    } refusals[] = {
        {std::nullopt, std::nullopt, unavailable},
        {ServiceAccountStatus::pending, std::nullopt, unavailable},
        {ServiceAccountStatus::failed, std::nullopt, unavailable},
        {ServiceAccountStatus::canceled, std::nullopt, unavailable},
        {ServiceAccountStatus::disabled, std::nullopt,
         "Password reset failed as the Service Account is Disable on the target device."},
        {ServiceAccountStatus::successwithsecuretoken, std::string(),
         "Password reset failed as the Service Account Password is not available on the target "
         "device."},
    };
    PasswordChangeRequestModel request;
    request.fullName = "daemon";
    request.newPassword = "new-secret";
    request.dJobId = "D9";
    for (const auto& each : refusals) {
        serviceAccountIs(each.status, each.password);
        passwords().handlePasswordChangeWithServiceAccount(request);
        EXPECT_EQ(answers_.waitFor(1), std::vector<std::string>{"dynamic D9 false " + each.answer});
    }

    serviceAccountIs(ServiceAccountStatus::successwithsecuretoken, "svc-secret");
    passwords().handlePasswordChangeWithServiceAccount(request);
    EXPECT_EQ(answers_.waitFor(1), std::vector<std::string>{"dynamic D9 true"});
    EXPECT_TRUE(log_->has(LogLevel::INFO, "Password changed successfully for user daemon"));
    EXPECT_NE(dsclState().find("password daemon new-secret\n"), std::string::npos);
    EXPECT_EQ(runs("sysadminctl"), PasswordRuns{});

    // The directory refuses: the tool resets, and the hint step's refusal fails the job.
    helper_.root.writeFile("tmp/stubs/dscl.failwrite", "");
    request.passwordHint = "my hint";
    passwords().handlePasswordChangeWithServiceAccount(request);
    const auto answered = answers_.waitFor(1);
    EXPECT_EQ(answered,
              std::vector<std::string>{"dynamic D9 false DS Error: -14120 (eDSPermissionError)\n"});
    EXPECT_TRUE(log_->contains("Failed to change password: "));
    EXPECT_EQ(runs("sysadminctl"),
              (PasswordRuns{{"-adminUser", "_corvaneserviceaccount", "-adminPassword", "svc-secret",
                             "-resetPasswordFor", "daemon", "-newPassword", "new-secret"}}));
    EXPECT_NE(helper_.helperLog().find("****"), std::string::npos);
    EXPECT_EQ(helper_.helperLog().find("svc-secret"), std::string::npos);
    EXPECT_EQ(helper_.helperLog().find("new-secret"), std::string::npos);

    stubPrints("sysadminctl", "Permission denied");
    passwords().handlePasswordChangeWithServiceAccount(request);
    EXPECT_EQ(answers_.waitFor(1),
              std::vector<std::string>{
                  "dynamic D9 false Permission denied. Ensure you have the necessary privileges."});
}

TEST_F(PasswordChangeTest, UserRouteRunsTheScriptAndAnswersByRowId) {
    passwords().changePasswordUsingHelperTool("daemon", "old-secret", "new-secret", "", "7", "J7",
                                              "");
    EXPECT_EQ(answers_.waitFor(1), std::vector<std::string>{"static 7 J7 true"});
    EXPECT_EQ(runs("ChangePassword.sh"),
              (PasswordRuns{{"-u", "daemon", "-o", "old-secret", "-n", "new-secret", "-h", ""}}));
    EXPECT_EQ(helper_.helperLog().find("old-secret"), std::string::npos);
    EXPECT_EQ(helper_.helperLog().find("new-secret"), std::string::npos);

    stubPrints("ChangePassword.sh", "passwd: eDSAuthFailed");
    passwords().changePasswordUsingHelperTool("daemon", "old", "new", "hint", "", "J7", "D7");
    EXPECT_EQ(answers_.waitFor(1),
              std::vector<std::string>{"dynamic D7 false Current password is wrong."});
    EXPECT_TRUE(log_->has(LogLevel::INFO, "Dynamic job failure ack for changePassword"));
    EXPECT_EQ(runs("ChangePassword.sh"),
              (PasswordRuns{{"-u", "daemon", "-o", "old", "-n", "new", "-h", "hint"}}));

    // No script, no env program, no helper.
    uninstall("ChangePassword.sh");
    passwords().changePasswordUsingHelperTool("daemon", "o", "n", "", "", "", "D8");
    const auto missing = answers_.waitFor(1);
    ASSERT_EQ(missing.size(), 1U);
    EXPECT_EQ(missing[0].rfind("dynamic D8 false ", 0), 0U) << missing[0];
    passwords(false).changePasswordUsingHelperTool("daemon", "o", "n", "", "3", "J3", "");
    EXPECT_EQ(answers_.waitFor(1),
              std::vector<std::string>{"static 3 J3 false Invalid shell command"});
    passwords(true, false).changePasswordUsingHelperTool("daemon", "o", "n", "", "3", "J3", "");
    EXPECT_EQ(answers_.waitFor(1).size(), 1U);
    EXPECT_TRUE(log_->contains("Error changePasswordUsingHelperTool: "));
}

TEST_F(PasswordChangeTest, AccountCheckAndHintNames) {
    EXPECT_TRUE(passwords().userExists("root"));
    EXPECT_FALSE(passwords().userExists("zed"));
    ChangeUserPasswordEnvironment broken;
    broken.idProgram = (helper_.root.path() / "no-such-id").string();
    EXPECT_FALSE(ChangeUserPassword(broken).userExists("root"));
    EXPECT_TRUE(log_->contains("Error running process: "));

    for (const std::string name : {"../x", "a/b", ".", ""}) {
        testing::CallWaiter<std::string> hint;
        passwords().updateUserHint(name, "h", hint.completion());
        EXPECT_EQ(hint.wait(), "Invalid account name: " + name);
    }
    EXPECT_EQ(runs("dscl"), PasswordRuns{});
}

}  // namespace
}  // namespace corvane
