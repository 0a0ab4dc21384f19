#include <gtest/gtest.h>

#include <cstdlib>

#include "Corvane_Agent/accounts/UserManager.h"
#include "tests/Corvane_Agent/accounts/AccountScriptsTestBed.h"

namespace corvane {
namespace {

using Message = std::optional<std::string>;
using Lines = std::vector<std::string>;

class UserManagerScriptsTest : public testing::AccountScriptsTest {
  protected:
    UserManager manager(bool envExecutable = true, bool reachable = true) {
        UserManagerEnvironment environment = scriptEnvironment(envExecutable, reachable);
        environment.secureTokenGrantPassword =
            [this](std::function<void(std::optional<std::string>)> done) {
                grantReads_ += 1;
                done(grantPassword_);
            };
        return UserManager(environment);
    }

    Message typeChange(UserManager made, const std::string& standard, const std::string& admin) {
        testing::CallWaiter<Message> waiter;
        made.changeUserTypeRunScriptCommand(standard, admin, waiter.completion());
        return waiter.wait().value_or("no answer");
    }
    Message createTask(UserManager made, const std::string& name, const std::string& hint = "") {
        testing::CallWaiter<Message> waiter;
        made.createUserTask("Bob B", name, "task-secret", "Standard", hint, waiter.completion());
        return waiter.wait().value_or("no answer");
    }

    std::optional<std::string> grantPassword_;
    std::atomic<int> grantReads_{0};
};

TEST_F(UserManagerScriptsTest, CreateUserPassesTheRecordAndHidesThePasswordFromTheHelperLog) {
    using User = UserManager::MacUser;
    const User alice{"alice", "Alice A",    "Secr3t-pw", std::nullopt, {},
                     {},      std::nullopt, false,       true};
    auto emptyUid = alice;
    emptyUid.uid = "";
    auto noDisplay = alice;
    noDisplay.displayName.reset();
    auto standard = alice;
    standard.isAdminUser = false;
    auto hinted = alice;
    hinted.passwordHint = "h";
    auto emptyHint = alice;
    emptyHint.passwordHint = "";
    // The password reaches the script on its standard input, "-" standing in its place.
    const Lines base{"-f", "Alice A", "-u", "alice", "-p", "-", "-i", "1000", "-t"};
    const auto with = [&](Lines lines, const Lines& more) {
        lines.insert(lines.end(), more.begin(), more.end());
        return lines;
    };
    const std::vector<std::pair<User, Lines>> cases = {
        {alice, with(base, {"Administrator"})},
        {emptyUid, {"-f", "Alice A", "-u", "alice", "-p", "-", "-i", "", "-t", "Administrator"}},
        {noDisplay, {"-f", "", "-u", "alice", "-p", "-", "-i", "1000", "-t", "Administrator"}},
        {standard, with(base, {"Standard"})},
        {hinted, with(base, {"Administrator", "-h", "h"})},
        {emptyHint, with(base, {"Administrator"})},
    };
    for (const auto& [user, expected] : cases) {
        helper_.root.writeFile("tmp/stubs/UserCreation.sh.input", "");
        testing::CallWaiter<std::pair<std::optional<User>, std::string>> waiter;
        manager().createUser(
            user, [done = waiter.completion()](std::optional<User> record, std::string message) {
                done({std::move(record), std::move(message)});
            });
        const auto answer = waiter.wait();
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(answer->first, user);
        EXPECT_EQ(answer->second, "");
        EXPECT_EQ(runs("UserCreation.sh"), std::vector<Lines>{expected});
        EXPECT_EQ(testing::readFile(helper_.root.path() / "tmp/stubs/UserCreation.sh.input"),
                  "Secr3t-pw\n");
    }
    EXPECT_TRUE(log_->contains("Created user alice: "));
    EXPECT_NE(helper_.helperLog().find("****"), std::string::npos);
    EXPECT_EQ(helper_.helperLog().find("Secr3t-pw"), std::string::npos);
}

TEST_F(UserManagerScriptsTest, CreateUserOutcomes) {
    const UserManager::MacUser user{"alice", {}, "pw", {}, {}, {}, "600", false, false};
    const auto create = [&](UserManager made) {
        testing::CallWaiter<std::pair<bool, std::string>> waiter;
        made.createUser(user, [done = waiter.completion()](
                                  std::optional<UserManager::MacUser> record, std::string text) {
            done({record.has_value(), std::move(text)});
        });
        return waiter.wait().value_or(std::pair(false, std::string("no answer")));
    };
    stubPrints("UserCreation.sh", "dscl: eDSAuthPasswordQualityCheckFailed\n");
    EXPECT_EQ(create(manager()), std::pair(true, std::string("Error: "
                                                             "eDSAuthPasswordQualityCheckFailed")));
    stubPrints("UserCreation.sh", "some other complaint\n");
    EXPECT_EQ(create(manager()), std::pair(true, std::string()));

    uninstall("UserCreation.sh");
    const auto missing = create(manager());
    EXPECT_TRUE(missing.first);
    EXPECT_NE(missing.second.find("UserCreation.sh: No such file or directory"), std::string::npos)
        << missing.second;

    runs("UserCreation.sh");
    EXPECT_EQ(create(manager(false)), std::pair(false, std::string("Invalid shell command")));
    const auto unreachable = create(manager(true, false));
    EXPECT_FALSE(unreachable.first);
    EXPECT_TRUE(log_->has(LogLevel::ERROR, "Error : " + unreachable.second));
    EXPECT_TRUE(runs("UserCreation.sh").empty());
}

TEST_F(UserManagerScriptsTest, CreateUserTaskGrantsTheSecureTokenOnlyWithAServiceAccountPassword) {
    EXPECT_EQ(createTask(manager(), "existing"), "User 'existing' already exists.");
    EXPECT_TRUE(log_->has(LogLevel::INFO, "User 'existing' already exists."));
    EXPECT_EQ(grantReads_, 0);

    // The passwords reach the script on its standard input, "-" standing in their place.
    const Lines plain{"-f", "Bob B", "-u", "bob", "-p", "-", "-i", "1000", "-t", "Standard"};
    Lines granted = plain;
    granted.insert(granted.end(), {"-s", "true", "-a", "_corvaneserviceaccount", "-w", "-"});
    const std::vector<std::pair<std::optional<std::string>, Lines>> cases = {
        {std::nullopt, plain}, {"", plain}, {"svc-pw", granted}};
    for (const auto& [password, expected] : cases) {
        grantPassword_ = password;
        helper_.root.writeFile("tmp/stubs/UserCreation.sh.input", "");
        EXPECT_EQ(createTask(manager(), "bob"), std::nullopt);
        EXPECT_EQ(runs("UserCreation.sh"), std::vector<Lines>{expected});
        EXPECT_EQ(testing::readFile(helper_.root.path() / "tmp/stubs/UserCreation.sh.input"),
                  password.value_or("").empty() ? "task-secret\n" : "task-secret\nsvc-pw\n");
    }
    ASSERT_TRUE(testing::pumpMainUntil([&] { return log_->contains("Output : "); }));
    EXPECT_EQ(helper_.helperLog().find("svc-pw"), std::string::npos);
    EXPECT_EQ(helper_.helperLog().find("task-secret"), std::string::npos);

    stubPrints("UserCreation.sh", "eDSAuthPasswordQualityCheckFailed\n");
    EXPECT_EQ(createTask(manager(), "bob", "hint"), "Error: eDSAuthPasswordQualityCheckFailed");
    uninstall("UserCreation.sh");
    const auto missing = createTask(manager(), "bob");
    ASSERT_TRUE(missing.has_value());
    EXPECT_NE(missing->find("No such file or directory"), std::string::npos) << *missing;
    EXPECT_EQ(createTask(manager(false), "bob"), "Invalid shell command");
}

TEST_F(UserManagerScriptsTest, DeleteLapsUserRunsTheScriptWithTheName) {
    manager().deleteLapsUser("laps");
    ASSERT_TRUE(testing::pumpMainUntil([&] { return log_->contains("Output : "); }));
    EXPECT_EQ(runs("DeleteUser.sh"), std::vector<Lines>{{"laps"}});

    manager(false).deleteLapsUser("laps");
    manager(true, false).deleteLapsUser("laps");
    EXPECT_TRUE(log_->contains("Error : "));
    EXPECT_TRUE(runs("DeleteUser.sh").empty());
}

TEST_F(UserManagerScriptsTest, TypeChangeArgumentsAndTheKillOfDemotedAccounts) {
    EXPECT_EQ(typeChange(manager(), "bob,", "alice,"), std::nullopt);
    EXPECT_EQ(runs("UserTypeChange.sh"), (std::vector<Lines>{{"-s", "bob,", "-a", "alice,"}}));
    EXPECT_TRUE(log_->contains("changeUserTypeRunScriptCommand-> path"));
    ASSERT_TRUE(testing::waitUntil([&] { return log_->contains("Successfully killed"); }));
    EXPECT_EQ(runs("KillElevatedShells.sh"), (std::vector<Lines>{{"-u", "bob,"}}));

    EXPECT_EQ(typeChange(manager(), "", "alice,"), std::nullopt);
    EXPECT_EQ(runs("UserTypeChange.sh"), (std::vector<Lines>{{"-a", "alice,"}}));

    // A failed change still ends the shells; a failed kill changes nothing of the outcome.
    stubPrints("UserTypeChange.sh", "User alice does not exist\n");
    helper_.root.writeFile("tmp/stubs/KillElevatedShells.sh.status", "127");
    EXPECT_EQ(typeChange(manager(), "  ", ""), "User alice does not exist\n");
    EXPECT_EQ(runs("UserTypeChange.sh"), (std::vector<Lines>{{"-s", "  "}}));
    ASSERT_TRUE(testing::waitUntil([&] { return log_->contains("Failed to kill"); }));
    EXPECT_TRUE(log_->has(LogLevel::ERROR, "Resume JIT: Failed to kill elevated shells for   : "));
    EXPECT_EQ(runs("KillElevatedShells.sh"), (std::vector<Lines>{{"-u", "  "}}));
    ASSERT_TRUE(testing::pumpMainUntil([&] { return log_->contains("Output : "); }));
}

TEST_F(UserManagerScriptsTest, TypeChangeOutcomes) {
    const auto before = log_->entries().size();
    EXPECT_EQ(typeChange(manager(), "", ""), "No userName recieved.");
    EXPECT_EQ(typeChange(manager(false), "bob,", ""), "Invalid shell command");
    EXPECT_EQ(log_->entries().size(), before);

    uninstall("UserTypeChange.sh");
    const auto missing = typeChange(manager(), "", "alice,");
    ASSERT_TRUE(missing.has_value());
    EXPECT_NE(missing->find("UserTypeChange.sh: No such file or directory"), std::string::npos);

    const auto unreachable = typeChange(manager(true, false), "bob,", "");
    ASSERT_TRUE(unreachable.has_value());
    EXPECT_TRUE(log_->has(LogLevel::ERROR, "Error : " + *unreachable));
    EXPECT_TRUE(runs("KillElevatedShells.sh").empty());

    testing::CallWaiter<Message> kill;
    manager().killElevatedShellsCommand("", kill.completion());
    EXPECT_EQ(kill.wait(), Message("No userName received."));
}

TEST(UserManagerRules, OutcomeRulesOfTheScripts) {
    const Error broken{"RuvuvuzuError", 1, "broken"};
    struct Case {
        Result<std::string> outcome;
        std::optional<int> status;
        std::string creation;
        Message typeChange;
    };
    const std::vector<Case> cases = {
        {std::string(""), 0, "", std::nullopt},
        {std::string("done"), 0, "", std::nullopt},
        {std::string("x eDSAuthPasswordQualityCheckFailed"), 1,
         "Error: eDSAuthPasswordQualityCheckFailed", "x eDSAuthPasswordQualityCheckFailed"},
        // The answer says that the home folder the account was handed is still there.
        {std::string("UserCreation.sh: eDSAuthPasswordQualityCheckFailed: the password of bob was "
                     "refused; the account was removed; its home folder /home/bob was there "
                     "before the account and is kept\n"),
         1,
         "Error: eDSAuthPasswordQualityCheckFailed; its home folder /home/bob was there before the "
         "account and is kept",
         "UserCreation.sh: eDSAuthPasswordQualityCheckFailed: the password of bob was refused; the "
         "account was removed; its home folder /home/bob was there before the account and is "
         "kept\n"},
        {std::string("User does not exist"), 0, "", "User does not exist"},
        // A script that ended in failure changed nothing, whatever it printed.
        {std::string("refusing daemon, a system account"), 1, "refusing daemon, a system account",
         "refusing daemon, a system account"},
        {std::string(""), 2, "The script ended with status 2.", "The script ended with status 2."},
        {std::string("env: x: Permission denied"), 126, "env: x: Permission denied",
         "env: x: Permission denied"},
        {broken, std::nullopt, "broken", "broken"},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(userCreationMessage(test.outcome, test.status), test.creation);
        EXPECT_EQ(userTypeChangeMessage(test.outcome, test.status), test.typeChange);
    }
}

TEST(UserManagerLoggedIn, NamesOfTheUsersTool) {
    EXPECT_EQ(loggedInUserNames("alice bob\nalice\n"), (Lines{"alice", "bob", "alice"}));
    EXPECT_EQ(loggedInUserNames("  \n\t\r\n"), Lines{});
    EXPECT_EQ(loggedInUserNames(""), Lines{});

    UserManagerEnvironment environment{std::make_shared<testing::FakeDirectory>(), nullptr, {}};
    (void)UserManager(environment).getLoggedInUsers();  // the real tool runs and gives a list
    environment.usersProgram = "/nonexistent/users";
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(UserManager(environment).getLoggedInUsers(), Lines{});
    EXPECT_NE(::testing::internal::GetCapturedStdout().find("Error running users command: "),
              std::string::npos);
}

TEST_F(UserManagerScriptsTest, UserListIsReadAndSentEscaped) {
    stubPrints("UserDetails.sh",
               "alice|Administrator|RealName: R&D <x>|501|ENABLED\n---\n"
               "bob|Standard|RealName: Bob|502|DISABLED\n---\n");
    testing::CallWaiter<Result<std::string>> read;
    manager().getUserData(read.completion());
    const auto list = read.wait();
    ASSERT_TRUE(list.has_value() && list->ok());
    EXPECT_NE(list->value().find("R&D <x>"), std::string::npos) << list->value();

    std::vector<std::string> bodies;
    UserManagerEnvironment environment{directory_, &clock_, {}};
    environment.deviceId = [] { return std::string("D1"); };
    environment.post = [&](const std::string& endpoint, const std::string& body, const std::string&,
                           std::function<void(Result<std::string>)> done) {
        EXPECT_EQ(endpoint, "/deviceservices.ashx");
        bodies.push_back(body);
        done(std::string("<Response/>"));
    };
    UserManager(environment).sendJobDataInXMLToServer(list->value(), "UserList", "DJ1");
    ASSERT_EQ(bodies.size(), 1U);
    std::string escaped = list->value();
    for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
             {"&", "&amp;"}, {"<", "&lt;"}, {">", "&gt;"}}) {
        for (auto at = escaped.find(from); at != std::string::npos;
             at = escaped.find(from, at + to.size())) {
            escaped.replace(at, from.size(), to);
        }
    }
    EXPECT_EQ(bodies[0],
              "<?xml version='1.0' standalone='yes' ?><Request><MsgType>UserList</MsgType>"
              "<DeviceID>D1</DeviceID><DJobID>DJ1</DJobID><UserList>" +
                  escaped + "</UserList></Request>");
    EXPECT_TRUE(log_->has(LogLevel::INFO, "called with for job  UserList "));
    EXPECT_TRUE(log_->has(LogLevel::INFO, "Ack: <Response/>"));

    environment.post = [](const std::string&, const std::string&, const std::string&,
                          std::function<void(Result<std::string>)> done) {
        done(Error{"HTTP", 500, "status 500"});
    };
    UserManager(environment).sendJobDataInXMLToServer("[]", "UserList", "DJ1");
    EXPECT_TRUE(log_->has(LogLevel::ERROR, "error=status 500"));
    environment.deviceId = [] { return std::string(); };
    UserManager(environment).sendJobDataInXMLToServer("[]", "UserList", "DJ1");
    EXPECT_TRUE(log_->has(LogLevel::ERROR, "Failed to retrieve serverPath or deviceId"));
}

}  // namespace
}  // namespace corvane
