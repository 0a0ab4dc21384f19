#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "Corvane_Agent/accounts/ChangeUserPassword.h"
#include "Corvane_Agent/accounts/ServiceAccountService.h"
#include "platform/directory/AttributeStore.h"
#include "platform/directory/UserDatabaseDirectory.h"
#include "platform/paths/Paths.h"
#include "tests/Corvane_Agent/accounts/AccountScriptsTestBed.h"
#include "tests/Corvane_Agent/accounts/ServiceAccountTestBed.h"
#include "tests/Corvane_Agent/shell/LocalAccountFiles.h"
#include "tests/support/StubTools.h"

// The password routes over the real directory layer (the account files of the throw-away root,
// changed by the real chpasswd) and the real helper tool, which serves the `sysadminctl` and
// `dscl` vectors itself and runs "ChangePassword.sh" as the stub; "root" and "daemon" are
// accounts every Debian has, for "/usr/bin/id".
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
                               "_corvaneserviceaccount:x:400:27::/var/empty:/usr/bin/false\n");
        helper_.root.writeFile("etc/group", "root:x:0:\ndaemon:x:1:\nsudo:x:27:root\n");
        helper_.root.writeFile("etc/gshadow", "root:*::\ndaemon:*::\nsudo:*::root\n");
        passwordsAre("admin-secret", "old-secret", "svc-secret");
    }

    // The shadow file of the root's three accounts, hashing these passwords.
    void passwordsAre(const std::string& root, const std::string& daemon,
                      const std::string& service) const {
        const auto line = [](const std::string& name, const std::string& password) {
            return name + ":" + testing::shadowHashOf(password) + ":19700:0:99999:7:::\n";
        };
        helper_.root.writeFile("etc/shadow", line("root", root) + line("daemon", daemon) +
                                                 line("_corvaneserviceaccount", service));
    }
    bool daemonPasswordIs(const std::string& password) const {
        return testing::passwordVerifies(helper_.root.path(), "daemon", password);
    }
    // The hint the directory keeps for "daemon"; "" without one.
    std::string daemonHint() const {
        const directory::AttributeStore store(paths::resolve(directory::kAttributeStoreFolder));
        const auto values = store.read("daemon", "dsAttrTypeNative:hint");
        return values ? directory::allTexts(values.value())->front() : "";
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
    // No argument vector of a stub and no log line holds any of the passwords.
    void expectNoPasswordShown() {
        const std::string seen =
            testing::readFile(helper_.root.path() / "tmp/stubs/ChangePassword.sh.args") +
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

// The route's gate is the administrator's secure token, which no Linux account has: past the
// account checks every request fails with that text, and no password changes.
TEST_F(PasswordChangeTest, AdministratorRouteChecksAccountsThenFailsWithoutASecureToken) {
    auto request = administratorRequest();
    request.adminPassword.reset();
    passwords().processPasswordChangeRequest(request);
    EXPECT_EQ(answers_.waitFor(1),
              std::vector<std::string>{
                  "static 7 J7 false Missing required fields for administrator password reset."});

    const std::string noToken =
        "Linux has no secure token: -secureTokenStatus cannot be served on this system.";
    const struct {
        std::string admin, target, answer;
    } refusals[] = {
        {"zed", "daemon",
         "Password reset was failed as the specified username or password is wrong."},
        {"root", "zed",
         "Password reset failed as the specified username is not found in target device(s)."},
        {"root", "daemon", noToken},
    };
    for (const auto& each : refusals) {
        SCOPED_TRACE(each.admin + " " + each.target);
        request = administratorRequest();
        request.adminUserName = each.admin;
        request.fullName = each.target;
        request.passwordHint = "my hint";
        passwords().processPasswordChangeRequest(request);
        EXPECT_EQ(answers_.waitFor(1),
                  std::vector<std::string>{"static 7 J7 false " + each.answer});
    }
    EXPECT_TRUE(daemonPasswordIs("old-secret"));
    EXPECT_EQ(daemonHint(), "");

    // Each answer goes by the request's IDs.
    const struct {
        std::optional<std::string> rowId, jobId, dJobId;
        std::vector<std::string> answers;
    } routes[] = {
        {"7", "J7", std::nullopt, {"static 7 J7 false " + noToken}},
        {std::nullopt, std::nullopt, "D7", {"dynamic D7 false " + noToken}},
        {"7", "J7", "D7", {"static 7 J7 false " + noToken, "dynamic D7 false " + noToken}},
        {"7", std::nullopt, "D7", {"dynamic D7 false " + noToken}},
    };
    for (const auto& each : routes) {
        request = administratorRequest();
        request.rowId = each.rowId;
        request.jobId = each.jobId;
        request.dJobId = each.dJobId;
        passwords().processPasswordChangeRequest(request);
        EXPECT_EQ(answers_.waitFor(each.answers.size()), each.answers);
    }
    expectNoPasswordShown();

    // Another case of the selector is not this route.
    request.changePasswordWith = "administrator";
    passwords().processPasswordChangeRequest(request);
    EXPECT_EQ(answers_.waitFor(0), std::vector<std::string>{});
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
    EXPECT_TRUE(daemonPasswordIs("new-secret"));
    EXPECT_FALSE(daemonPasswordIs("old-secret"));

    // With a hint, the helper keeps it for the account; a hint it cannot keep fails the job.
    request.passwordHint = "my hint";
    passwords().handlePasswordChangeWithServiceAccount(request);
    EXPECT_EQ(answers_.waitFor(1), std::vector<std::string>{"dynamic D9 true"});
    EXPECT_EQ(daemonHint(), "my hint");
    const auto hintFile = paths::resolve(directory::kAttributeStoreFolder) / "daemon";
    std::filesystem::remove(hintFile);
    std::filesystem::create_symlink(helper_.root.path() / "etc/passwd", hintFile);
    passwords().handlePasswordChangeWithServiceAccount(request);
    const auto refusedHint = answers_.waitFor(1);
    ASSERT_EQ(refusedHint.size(), 1U);
    EXPECT_EQ(refusedHint[0].rfind("dynamic D9 false dscl: ", 0), 0U) << refusedHint[0];
    std::filesystem::remove(hintFile);

    // The directory refuses the service account's password: the `sysadminctl` reset is tried and
    // refuses it too.
    passwordsAre("admin-secret", "old-secret", "changed-elsewhere");
    request.passwordHint = "";
    passwords().handlePasswordChangeWithServiceAccount(request);
    EXPECT_EQ(answers_.waitFor(1),
              std::vector<std::string>{
                  "dynamic D9 false Permission denied. Ensure you have the necessary privileges."});
    EXPECT_TRUE(log_->contains("Failed to change password: "));
    EXPECT_TRUE(daemonPasswordIs("old-secret"));
    EXPECT_NE(helper_.helperLog().find("serving [\"sysadminctl\", \"-adminUser\", "
                                       "\"_corvaneserviceaccount\", \"-adminPassword\", \"****\""),
              std::string::npos)
        << helper_.helperLog();
    expectNoPasswordShown();
}

TEST_F(PasswordChangeTest, UserRouteRunsTheScriptAndAnswersByRowId) {
    passwords().changePasswordUsingHelperTool("daemon", "old-secret", "new-secret", "", "7", "J7",
                                              "");
    EXPECT_EQ(answers_.waitFor(1), std::vector<std::string>{"static 7 J7 true"});
    EXPECT_EQ(runs("ChangePassword.sh"),
              (PasswordRuns{{"-u", "daemon", "-o", "-", "-n", "-", "-h", ""}}));
    EXPECT_EQ(helper_.helperLog().find("old-secret"), std::string::npos);
    EXPECT_EQ(helper_.helperLog().find("new-secret"), std::string::npos);

    stubPrints("ChangePassword.sh", "passwd: eDSAuthFailed");
    passwords().changePasswordUsingHelperTool("daemon", "old", "new", "hint", "", "J7", "D7");
    EXPECT_EQ(answers_.waitFor(1),
              std::vector<std::string>{"dynamic D7 false Current password is wrong."});
    EXPECT_TRUE(log_->has(LogLevel::INFO, "Dynamic job failure ack for changePassword"));
    EXPECT_EQ(runs("ChangePassword.sh"),
              (PasswordRuns{{"-u", "daemon", "-o", "-", "-n", "-", "-h", "hint"}}));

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
    EXPECT_EQ(daemonHint(), "");
    EXPECT_EQ(helper_.helperLog().find("\"dscl\""), std::string::npos);
}

}  // namespace
}  // namespace corvane
