#include <crypt.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Corvane_Agent/accounts/ChangeUserPassword.h"
#include "Corvane_Agent/accounts/UserManager.h"
#include "Corvane_Agent/core/MaintenanceScripts.h"
#include "Corvane_Agent/core/Utility.h"
#include "platform/directory/AccountFacts.h"
#include "platform/dispatch/Clock.h"
#include "platform/process/ProcessRunner.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/TempRoot.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

std::string fileText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// How long an account script may wait for the account lock (AccountCommon.sh's
// "account_lock_wait"), read from the script so that the two cannot drift apart.
std::chrono::seconds scriptsAccountLockWait() {
    std::istringstream lines(fileText(CORVANE_SOURCE_DIR "/scripts/launchhd/AccountCommon.sh"));
    const std::string setting = "account_lock_wait=";
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with(setting)) {
            return std::chrono::seconds(std::stoi(line.substr(setting.size())));
        }
    }
    ADD_FAILURE() << "AccountCommon.sh sets no " << setting;
    return {};
}

// A script's own run on a loaded machine, once it holds the lock.
constexpr std::chrono::seconds kScriptOwnRunLimit{30};

struct AccountScriptRun {
    int status = -1;
    std::string output;  // standard output and standard error, as the helper hands them on
    // The agent's view of it: a success with the output.
    Result<std::string> outcome() const { return output; }
};

// A throw-away root with the account files of a fresh Debian installation (system accounts below
// and above the ordinary range among them) and the account scripts installed the way
// "--install-helper" installs them. Debian's own account tools change the files there.
class AccountScriptTest : public ::testing::Test {
  protected:
    AccountScriptTest() {
        fs::create_directories(root_.dataFolder());
        EXPECT_TRUE(installMaintenanceScripts(CORVANE_SOURCE_DIR "/scripts").empty());
        write("etc/passwd",
              "root:x:0:0:root:/root:/bin/bash\n"
              "daemon:x:1:1:daemon:/usr/sbin:/usr/sbin/nologin\n"
              "_apt:x:42:65534::/nonexistent:/usr/sbin/nologin\n"
              "nobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin\n");
        write("etc/shadow",
              "root:*:19700:0:99999:7:::\ndaemon:*:19700:0:99999:7:::\n"
              "_apt:*:19700:0:99999:7:::\nnobody:*:19700:0:99999:7:::\n");
        write("etc/group", "root:x:0:\ndaemon:x:1:\nsudo:x:27:\nusers:x:100:\nnogroup:x:65534:\n");
        write("etc/gshadow", "root:*::\ndaemon:*::\nsudo:*::\nusers:*::\nnogroup:*::\n");
        write("etc/login.defs",
              "UID_MIN 1000\nUID_MAX 60000\nSYS_UID_MIN 100\nSYS_UID_MAX 999\n"
              "GID_MIN 1000\nGID_MAX 60000\nSYS_GID_MIN 100\nSYS_GID_MAX 999\n"
              "USERGROUPS_ENAB yes\n");
        ::chmod((root_.path() / "etc/shadow").c_str(), 0640);
        ::chmod((root_.path() / "etc/gshadow").c_str(), 0640);
    }

    void write(const std::string& relative, const std::string& content) const {
        root_.writeFile(relative, content);
    }
    fs::path at(const std::string& relative) const { return root_.path() / relative; }

    // Runs the installed script with `input` on its standard input, as the helper does. A script
    // queued behind others on the account lock may wait out the lock's whole wait before its run.
    AccountScriptRun run(const std::string& script, std::vector<std::string> arguments,
                         const std::string& input = "") const {
        arguments.insert(arguments.begin(),
                         (root_.dataFolder() / "components/launchhd" / script).string());
        process::SystemProcessRunner runner(Clock::system());
        process::RunRequest request;
        request.arguments = std::move(arguments);
        request.input = input;
        request.timeout = scriptsAccountLockWait() + kScriptOwnRunLimit;
        AccountScriptRun result;
        if (auto ran = runner.run(request)) {
            result.status = ran.value().termination.status;
            result.output = std::move(ran.value().output);
        }
        return result;
    }

    AccountScriptRun create(const std::string& name, const std::string& type,
                            const std::string& password, const std::string& uid = "") const {
        return run("UserCreation.sh",
                   {"-f", "Full " + name, "-u", name, "-p", "-", "-i", uid, "-t", type},
                   password + "\n");
    }

    // The account's record in a file of the root ("etc/passwd", "etc/shadow", ...), or none.
    std::optional<std::string> record(const std::string& file, const std::string& name) const {
        std::istringstream lines(fileText(at(file)));
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind(name + ":", 0) == 0) {
                return line;
            }
        }
        return std::nullopt;
    }
    std::string field(const std::string& file, const std::string& name, int index) const {
        std::istringstream fields(record(file, name).value_or(""));
        std::string value;
        for (int i = 0; i <= index; ++i) {
            value.clear();
            std::getline(fields, value, ':');
        }
        return value;
    }
    std::string members(const std::string& group) const { return field("etc/group", group, 3); }

    // Whether the password opens the account: crypt(3) against its shadow hash.
    bool opens(const std::string& name, const std::string& password) const {
        const std::string hash = field("etc/shadow", name, 1);
        crypt_data data{};
        const char* computed = ::crypt_r(password.c_str(), hash.c_str(), &data);
        return !hash.empty() && computed != nullptr && hash == computed;
    }

    // The accounts the agent lists, as UserDetails.sh reports them.
    std::vector<std::vector<std::string>> listed() const {
        const auto details = run("UserDetails.sh", {});
        EXPECT_EQ(details.status, 0) << details.output;
        return Utility::userDetailsRecords(details.output)
            .value_or(std::vector<std::vector<std::string>>{});
    }

    testing::TempRoot root_;
};

TEST_F(AccountScriptTest, CreatesAdministratorsAndStandardUsersWithTheirPasswords) {
    const auto alice = create("alice", "Administrator", "Alice pw: 1", "1500");
    EXPECT_EQ(alice.status, 0) << alice.output;
    EXPECT_EQ(userCreationMessage(alice.outcome(), alice.status), "");
    // No UID given: useradd takes the next one of the ordinary range.
    const auto bob = create("bob", "Standard", "bob-pw");
    EXPECT_EQ(bob.status, 0) << bob.output;
    // Without a password the account stays locked.
    const auto carol = create("carol", "Standard", "");
    EXPECT_EQ(carol.status, 0) << carol.output;

    using Records = std::vector<std::vector<std::string>>;
    EXPECT_EQ(listed(), (Records{{"alice", "Administrator", "Full alice", "1500", "DISABLED"},
                                 {"bob", "Standard", "Full bob", "1501", "DISABLED"},
                                 {"carol", "Standard", "Full carol", "1502", "DISABLED"}}));
    EXPECT_TRUE(opens("alice", "Alice pw: 1"));
    EXPECT_FALSE(opens("alice", "Alice pw: 2"));
    EXPECT_TRUE(opens("bob", "bob-pw"));
    EXPECT_FALSE(opens("carol", ""));
    EXPECT_EQ(field("etc/shadow", "carol", 1).substr(0, 1), "!");
    struct stat home {};
    ASSERT_EQ(::stat(at("home/alice").c_str(), &home), 0);
    EXPECT_EQ(home.st_uid, 1500u);
}

TEST_F(AccountScriptTest, TypeChangeMovesAccountsInAndOutOfTheAdministratorsGroup) {
    ASSERT_EQ(create("alice", "Administrator", "a").status, 0);
    ASSERT_EQ(create("bob", "Standard", "b").status, 0);
    ASSERT_EQ(members("sudo"), "alice");

    // The lists as the agent builds them: names each followed by a comma.
    const auto swapped = run("UserTypeChange.sh", {"-s", "alice,", "-a", " bob ,"});
    EXPECT_EQ(swapped.status, 0) << swapped.output;
    EXPECT_EQ(userTypeChangeMessage(swapped.outcome(), swapped.status), std::nullopt);
    EXPECT_EQ(members("sudo"), "bob");
    EXPECT_EQ(field("etc/gshadow", "sudo", 3), "bob");

    // Asking for what already holds changes nothing and is no failure.
    const auto again = run("UserTypeChange.sh", {"-s", "alice", "-a", "bob"});
    EXPECT_EQ(again.status, 0) << again.output;
    EXPECT_EQ(members("sudo"), "bob");

    const auto back = run("UserTypeChange.sh", {"-s", "bob,", "-a", "alice,"});
    EXPECT_EQ(back.status, 0) << back.output;
    EXPECT_EQ(members("sudo"), "alice");
}

// The agent runs jobs side by side. Debian's account tools neither wait for one another nor always
// keep one another's changes: two gpasswd runs at once can leave one member only.
TEST_F(AccountScriptTest, ChangesMadeAtTheSameTimeAreAllKept) {
    const std::vector<std::string> names{"u1", "u2", "u3", "u4", "u5", "u6"};
    for (const auto& name : names) {
        ASSERT_EQ(create(name, "Standard", name + "-pw").status, 0);
    }
    std::vector<AccountScriptRun> runs(names.size() + 2);
    {
        std::vector<std::jthread> threads;
        for (std::size_t i = 0; i < names.size(); ++i) {
            threads.emplace_back([&, i] { runs[i] = run("UserTypeChange.sh", {"-a", names[i]}); });
        }
        threads.emplace_back([&] { runs[names.size()] = create("later", "Administrator", "l"); });
        threads.emplace_back([&] {
            runs[names.size() + 1] =
                run("ChangePassword.sh", {"-u", "u1", "-o", "-", "-n", "-"}, "u1-pw\nu1-new\n");
        });
    }
    for (const auto& each : runs) {
        EXPECT_EQ(each.status, 0) << each.output;
    }
    for (const auto& name : names) {
        EXPECT_NE(("," + members("sudo") + ",").find("," + name + ","), std::string::npos)
            << name << " is missing from " << members("sudo");
    }
    EXPECT_NE(record("etc/passwd", "later"), std::nullopt);
    EXPECT_TRUE(opens("u1", "u1-new"));
}

TEST_F(AccountScriptTest, AdministratorsGroupIsTheFirstPresentOrTheOneTheAgentNames) {
    write("etc/group", "root:x:0:\nwheel:x:10:\nadmin:x:11:\nstaff:x:50:\n");
    write("etc/gshadow", "root:*::\nwheel:*::\nadmin:*::\nstaff:*::\n");
    ASSERT_EQ(create("alice", "Administrator", "a").status, 0);
    EXPECT_EQ(members("wheel"), "alice");
    EXPECT_EQ(members("admin"), "");

    ::setenv("CORVANE_ADMIN_GROUP", "staff", 1);
    const auto named = run("UserTypeChange.sh", {"-a", "alice"});
    ::unsetenv("CORVANE_ADMIN_GROUP");
    EXPECT_EQ(named.status, 0) << named.output;
    EXPECT_EQ(members("staff"), "alice");
}

TEST_F(AccountScriptTest, PasswordChangeChecksTheCurrentPasswordFirst) {
    ASSERT_EQ(create("alice", "Standard", "old pw").status, 0);
    struct Case {
        const char* name;
        std::string account;
        std::string current;
        std::string next;
        std::optional<std::string> agentMessage;  // what the agent answers the job with
        std::string opensAfterwards;
    };
    const Case cases[] = {
        {"wrong current", "alice", "old-pw", "n1", "Current password is wrong.", "old pw"},
        {"empty new", "alice", "old pw", "", "Failed to change the password for the user.",
         "old pw"},
        {"no such account", "ghost", "old pw", "n1", "User ghost does not exist.", "old pw"},
        {"changed", "alice", "old pw", "new:pw 2", std::nullopt, "new:pw 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The helper's form: both passwords on standard input, the current one first.
        const auto changed =
            run("ChangePassword.sh", {"-u", c.account, "-o", "-", "-n", "-", "-h", ""},
                c.current + "\n" + c.next + "\n");
        EXPECT_EQ(passwordToolMessage(changed.outcome(), changed.status, c.account), c.agentMessage)
            << changed.output;
        EXPECT_EQ(changed.status == 0, !c.agentMessage.has_value()) << changed.output;
        EXPECT_TRUE(opens("alice", c.opensAfterwards));
    }
    EXPECT_FALSE(opens("alice", "old pw"));
}

TEST_F(AccountScriptTest, DeletionTakesTheAccountItsHomeItsMembershipsAndItsAttributes) {
    ASSERT_EQ(create("alice", "Administrator", "a").status, 0);
    const auto attributes = root_.dataFolder() / "DirectoryAttributes";
    write("Library/Application Support/CorvaneVornMac/DirectoryAttributes/alice", "marks");
    write("Library/Application Support/CorvaneVornMac/DirectoryAttributes/bob", "kept");
    const auto deleted = run("DeleteUser.sh", {"alice"});
    EXPECT_EQ(deleted.status, 0) << deleted.output;
    EXPECT_EQ(record("etc/passwd", "alice"), std::nullopt);
    EXPECT_EQ(record("etc/shadow", "alice"), std::nullopt);
    EXPECT_EQ(record("etc/group", "alice"), std::nullopt);
    EXPECT_EQ(members("sudo"), "");
    EXPECT_FALSE(fs::exists(at("home/alice")));
    EXPECT_FALSE(fs::exists(attributes / "alice"));
    EXPECT_TRUE(fs::exists(attributes / "bob"));

    const auto again = run("DeleteUser.sh", {"alice"});
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.output.find("User alice does not exist."), std::string::npos) << again.output;
}

TEST_F(AccountScriptTest, ServiceAccountIsAHiddenAdministratorThatAnAdministratorsPasswordAdmits) {
    ASSERT_EQ(create("alice", "Administrator", "alice-pw").status, 0);
    ASSERT_EQ(create("bob", "Standard", "bob-pw").status, 0);
    const std::string account = "_corvaneserviceaccount";
    const auto users = at("var/lib/AccountsService/users/" + account);

    struct Refusal {
        const char* administrator;
        const char* password;
    };
    for (const Refusal& refusal : {Refusal{"alice", "wrong"}, Refusal{"bob", "bob-pw"}}) {
        SCOPED_TRACE(refusal.administrator);
        const auto refused = run("CreateServiceAccount.sh",
                                 {"corvaneserviceaccount", "-", "true", refusal.administrator, "-"},
                                 std::string("svc-pw\n") + refusal.password + "\n");
        EXPECT_NE(refused.status, 0);
        EXPECT_NE(refused.output.find("Invalid credentials"), std::string::npos) << refused.output;
        EXPECT_EQ(record("etc/passwd", account), std::nullopt);
    }

    const auto created =
        run("CreateServiceAccount.sh", {"corvaneserviceaccount", "-", "true", "alice", "-"},
            "svc-pw\nalice-pw\n");
    EXPECT_EQ(created.status, 0) << created.output;
    EXPECT_LT(std::stoi(field("etc/passwd", account, 2)), 1000);
    EXPECT_EQ(members("sudo"), "alice," + account);
    EXPECT_TRUE(opens(account, "svc-pw"));
    EXPECT_EQ(fileText(users), "[User]\nSystemAccount=true\n");
    struct stat hidden {};
    ASSERT_EQ(::stat(users.c_str(), &hidden), 0);
    EXPECT_EQ(hidden.st_mode & 07777, 0600u);
    // Not one of the accounts the agent lists as ordinary.
    EXPECT_EQ(listed().size(), 2u);

    // Made again (the window opened from the status row): a new password for the same account.
    const auto renewed =
        run("CreateServiceAccount.sh", {"corvaneserviceaccount", "-", "false"}, "svc-pw 2\n");
    EXPECT_EQ(renewed.status, 0) << renewed.output;
    EXPECT_TRUE(opens(account, "svc-pw 2"));

    const auto deleted = run("DeleteUser.sh", {account});
    EXPECT_EQ(deleted.status, 0) << deleted.output;
    EXPECT_EQ(record("etc/passwd", account), std::nullopt);
    EXPECT_FALSE(fs::exists(users));
}

// Login screens leave out what AccountsService marks as a system account: hiding sets that mark
// in the account's record and showing removes it, and the record's other settings stay.
TEST_F(AccountScriptTest, VisibilityOnTheLoginScreenIsTheAccountsServiceMarkOnly) {
    ASSERT_EQ(create("alice", "Standard", "a").status, 0);
    const auto record = at("var/lib/AccountsService/users/alice");
    const auto toggle = [&](const char* how) {
        const auto ran = run("UserVisibility.sh", {how, "alice"});
        EXPECT_EQ(ran.status, 0) << ran.output;
        return fileText(record);
    };
    EXPECT_EQ(toggle("hide"), "[User]\nSystemAccount=true\n");
    EXPECT_EQ(toggle("unhide"), "[User]\n");

    write("var/lib/AccountsService/users/alice",
          "[User]\nLanguage=de_DE.UTF-8\nSystemAccount=false\n[InputSource0]\nxkb=de\n");
    EXPECT_EQ(toggle("hide"),
              "[User]\nSystemAccount=true\nLanguage=de_DE.UTF-8\n[InputSource0]\nxkb=de\n");
    EXPECT_EQ(toggle("hide"),
              "[User]\nSystemAccount=true\nLanguage=de_DE.UTF-8\n[InputSource0]\nxkb=de\n");
    EXPECT_EQ(toggle("unhide"), "[User]\nLanguage=de_DE.UTF-8\n[InputSource0]\nxkb=de\n");

    // A link left at the record is replaced, neither read nor written through.
    fs::remove(record);
    fs::create_symlink(at("etc/passwd"), record);
    const std::string passwd = fileText(at("etc/passwd"));
    EXPECT_EQ(toggle("hide"), "[User]\nSystemAccount=true\n");
    EXPECT_FALSE(fs::is_symlink(record));
    EXPECT_EQ(fileText(at("etc/passwd")), passwd);
    struct stat status {};
    ASSERT_EQ(::stat(record.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
}

// Names from the server that could reach a tool as an option, name a path, split a record or
// change an account of the system are refused before anything changes.
TEST_F(AccountScriptTest, NamesThatCouldChangeSomethingElseAreRefusedAndChangeNothing) {
    ASSERT_EQ(create("alice", "Administrator", "a").status, 0);
    ASSERT_EQ(create("bob", "Standard", "b").status, 0);
    struct Case {
        const char* script;
        std::vector<std::string> arguments;
        std::string input;
        const char* message;
    };
    // Creation arguments as the agent builds them, the password on standard input.
    const auto creating = [](const std::string& name, const std::string& uid = "",
                             const std::string& fullName = "X") {
        return std::vector<std::string>{"-f", fullName, "-u", name, "-p",
                                        "-",  "-i",     uid,  "-t", "Standard"};
    };
    const Case cases[] = {
        {"UserCreation.sh", creating("-o"), "p\n", "looks like an option"},
        {"UserCreation.sh", creating("a/b"), "p\n", "holds a \"/\""},
        {"UserCreation.sh", creating("a:b"), "p\n", "holds a \":\""},
        {"UserCreation.sh", creating("a\nb"), "p\n", "holds a line break"},
        {"UserCreation.sh", creating("daemon"), "p\n", "User 'daemon' already exists."},
        {"UserCreation.sh", creating("carl", "0"), "p\n", "outside the ordinary accounts' range"},
        {"UserCreation.sh", creating("carl", "", "A:B"), "p\n", "may not hold"},
        {"DeleteUser.sh", {"daemon"}, "", "daemon is a system account"},
        {"DeleteUser.sh", {"nobody"}, "", "nobody is a system account"},
        {"DeleteUser.sh", {"-r"}, "", "looks like an option"},
        {"DeleteUser.sh", {".."}, "", "is not a name"},
        {"UserTypeChange.sh", {"-a", "root,"}, "", "root is a system account"},
        {"UserTypeChange.sh", {"-a", "bob,ghost,"}, "", "User ghost does not exist."},
        {"UserTypeChange.sh", {"-a", "bob,-x"}, "", "looks like an option"},
        {"UserTypeChange.sh", {"-s", "-x"}, "", "looks like an option"},
        {"UserCreation.sh", creating("a|b"), "p\n", "holds a \"|\""},
        {"UserTypeChange.sh", {"-a", "a|b"}, "", "holds a \"|\""},
        {"UserTypeChange.sh", {"-s", "alice\nbob"}, "", "holds a line break"},
        {"ChangePassword.sh",
         {"-u", "daemon", "-o", "-", "-n", "-", "-h", ""},
         "*\nn\n",
         "daemon is a system account"},
        {"ChangePassword.sh",
         {"-u", "alice:x", "-o", "-", "-n", "-", "-h", ""},
         "a\nn\n",
         "holds a \":\""},
        {"KillElevatedShells.sh", {"-u", "root,"}, "", "root is a system account"},
        {"CreateServiceAccount.sh",
         {"apt", "-", "false"},
         "p\n",
         "_apt exists and is not the service account"},
        {"CreateServiceAccount.sh", {"a/b", "-", "false"}, "p\n", "holds a \"/\""},
        {"UserVisibility.sh", {"hide", "daemon"}, "", "daemon is a system account"},
        {"UserVisibility.sh", {"hide", ".."}, "", "is not a name"},
        {"UserVisibility.sh", {"hide", "ghost"}, "", "User ghost does not exist."},
        {"UserVisibility.sh", {"remove", "bob"}, "", "usage"},
    };
    const auto snapshot = [this] {
        std::string files;
        for (const char* file : {"etc/passwd", "etc/shadow", "etc/group", "etc/gshadow"}) {
            files += fileText(at(file));
        }
        for (const auto& entry : fs::directory_iterator(at("home"))) {
            files += entry.path().filename().string() + "\n";
        }
        return files;
    };
    const std::string before = snapshot();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.script) + " " + c.message);
        const auto refused = run(c.script, c.arguments, c.input);
        EXPECT_NE(refused.status, 0) << refused.output;
        EXPECT_NE(refused.output.find(c.message), std::string::npos) << refused.output;
        EXPECT_EQ(snapshot(), before);
    }
    // A missing account fails the type change in the agent's reading too.
    const auto missing = run("UserTypeChange.sh", {"-a", "ghost"});
    EXPECT_EQ(userTypeChangeMessage(missing.outcome(), missing.status), missing.output);
}

// Where the scripts and the agent could disagree: a lowering is tried account by account, a
// raising is whole or undone, a primary group of sudo is an administrator's mark for listing and
// lowering alike, login.defs is read with the agent's fallback, and a failing source is no empty
// list. Each case starts from alice (administrator) and bob (standard).
TEST_F(AccountScriptTest, EdgesWhereTheScriptsFollowTheAgent) {
    const std::string path = std::getenv("PATH");
    // Where the machine's PATH finds the program: a wrapper must wrap the tool that exists.
    const auto onPath = [&path](const std::string& program) -> std::string {
        std::istringstream folders(path);
        for (std::string folder; std::getline(folders, folder, ':');) {
            const fs::path candidate = fs::path(folder) / program;
            if (::access(candidate.c_str(), X_OK) == 0) {
                return candidate.string();
            }
        }
        return "";
    };
    const fs::path wrapped = at("wrapped");
    fs::create_directories(wrapped);
    // A program of this name, wrapping the one PATH finds, that fails for the arguments holding
    // `when` (else for all): before acting, or, with `afterActing`, once it has acted. Paths in the
    // test's root never count: its random name may hold `when` ("-a" in ".../corvane-test-a1B2c3").
    const auto wrap = [&](const std::string& program, const std::string& when, bool afterActing) {
        const auto real = onPath(program);
        ASSERT_FALSE(real.empty()) << program;
        std::ofstream(wrapped / program)
            << "#!/bin/sh\nfor a; do case \"$a\" in '" << root_.path().string() << "'*) ;; *"
            << when << "*) " << (afterActing ? real + " \"$@\"; " : "") << "echo \"" << program
            << ": simulated failure\" >&2; exit 3;; esac; done\n"
            << "exec " << real << " \"$@\"\n";
        ::chmod((wrapped / program).c_str(), 0755);
    };
    const auto failing = [&](const std::string& program, const std::string& when = "") {
        wrap(program, when, false);
    };
    // useradd's exit 12: the account made and in its groups, its home folder not.
    const auto noHomeFolders = [&] {
        fs::rename(at("home"), at("home-kept"));
        fs::create_directory_symlink("/nonexistent-corvane-home", at("home"));
    };
    const std::string hiddenRecord = "var/lib/AccountsService/users/_corvaneserviceaccount";
    // A home folder left from an earlier account of the name, owned by the UID the new account
    // gets (Debian's deluser keeps homes): the new account takes it as it is.
    const std::string thesis = "Chapter 1\n\x00\xff binary tail";
    const auto foundHome = [&](const std::string& name, uid_t uid) {
        write("home/" + name + "/Documents/thesis.txt", thesis);
        for (const auto& path : {at("home/" + name), at("home/" + name + "/Documents"),
                                 at("home/" + name + "/Documents/thesis.txt")}) {
            ASSERT_EQ(::chown(path.c_str(), uid, uid), 0);
        }
    };
    const auto homeKept = [&](const std::string& name, uid_t uid) {
        struct stat owner {};
        return fileText(at("home/" + name + "/Documents/thesis.txt")) == thesis &&
               ::stat(at("home/" + name).c_str(), &owner) == 0 && owner.st_uid == uid;
    };
    struct Case {
        const char* name;
        std::function<void()> setUp;
        const char* script;
        std::vector<std::string> arguments;
        bool succeeds;
        std::string says;
        std::function<bool()> after;
    };
    const auto admins = [this] { return members("sudo"); };
    const Case cases[] = {
        {"a missing account does not keep the others administrators",
         [&] {
             ASSERT_EQ(run("UserTypeChange.sh", {"-a", "bob"}).status, 0);
         },
         "UserTypeChange.sh",
         {"-s", "alice,carol,bob,"},
         true,
         "skipped carol: there is no such account",
         [&] { return admins().empty(); }},
        {"a raising whose second gpasswd fails raises nobody",
         [&] {
             ASSERT_EQ(create("carol", "Standard", "c").status, 0);
             failing("gpasswd", "carol");
         },
         "UserTypeChange.sh",
         {"-a", "bob,carol"},
         false,
         "no account was made an administrator",
         [&] { return admins() == "alice"; }},
        {"a gpasswd that adds and then fails is taken back",
         [&] {
             ASSERT_EQ(create("carol", "Standard", "c").status, 0);
             wrap("gpasswd", "-a", true);
         },
         "UserTypeChange.sh",
         {"-a", "bob,carol"},
         false,
         "no account was made an administrator",
         [&] { return admins() == "alice"; }},
        {"a raising whose undo fails names who stays an administrator",
         [&] {
             ASSERT_EQ(create("carol", "Standard", "c").status, 0);
             // The raising of bob works; carol's fails; taking bob back fails.
             wrap("gpasswd", "carol", false);
             std::ofstream(wrapped / "gpasswd", std::ios::trunc)
                 << "#!/bin/sh\ncase \"$*\" in *carol*|*-d*) echo gpasswd: simulated failure >&2;"
                    " exit 3;; esac\nexec "
                 << onPath("gpasswd") << " \"$@\"\n";
         },
         "UserTypeChange.sh",
         {"-a", "bob,carol"},
         false,
         "could not be taken out of the group sudo again and stay administrators: bob",
         [&] { return admins() == "alice,bob"; }},
        {"useradd's exit 12 leaves no account",
         noHomeFolders,
         "UserCreation.sh",
         {"-f", "Carol", "-u", "carol", "-p", "", "-i", "", "-t", "Administrator"},
         false,
         "could not create the account carol; the account was removed",
         [&] { return !record("etc/passwd", "carol") && admins() == "alice"; }},
        {"useradd's exit 12 leaves no service account",
         noHomeFolders,
         "CreateServiceAccount.sh",
         {"corvaneserviceaccount", "svc-pw", "false"},
         false,
         "the account was removed",
         [&] { return !record("etc/passwd", "_corvaneserviceaccount") && admins() == "alice"; }},
        {"a removal that fails says the account is still there",
         [&] {
             failing("chpasswd");
             failing("userdel");
         },
         "UserCreation.sh",
         {"-f", "Carol", "-u", "carol", "-p", "c", "-i", "", "-t", "Administrator"},
         false,
         "the account carol could not be removed again and is still there, a member of sudo",
         [&] { return record("etc/passwd", "carol").has_value(); }},
        {"an existing service account's failed group add gives its login record back",
         [&] {
             ASSERT_EQ(run("CreateServiceAccount.sh", {"corvaneserviceaccount", "svc-pw", "false"})
                           .status,
                       0);
             ASSERT_EQ(std::system(("gpasswd --root '" + root_.path().string() +
                                    "' -d _corvaneserviceaccount sudo >/dev/null")
                                       .c_str()),
                       0);
             write(hiddenRecord, "[User]\nIcon=/x.png\n");
             wrap("gpasswd", "-a", true);
         },
         "CreateServiceAccount.sh",
         {"corvaneserviceaccount", "svc-pw2", "false"},
         false,
         "could not add _corvaneserviceaccount to the group sudo; its login record is as it was",
         [&] {
             return fileText(at(hiddenRecord)) == "[User]\nIcon=/x.png\n" && admins() == "alice" &&
                    opens("_corvaneserviceaccount", "svc-pw");
         }},
        {"a primary group of sudo is named and the rest lowered",
         [&] {
             ASSERT_EQ(create("dave", "Standard", "d").status, 0);
             ASSERT_EQ(
                 std::system(
                     ("usermod --prefix '" + root_.path().string() + "' -g sudo dave").c_str()),
                 0);
             ASSERT_EQ(listed().back(),
                       (std::vector<std::string>{"dave", "Administrator", "Full dave",
                                                 field("etc/passwd", "dave", 2), "DISABLED"}));
         },
         "UserTypeChange.sh",
         {"-s", "dave,alice"},
         false,
         "dave stays an administrator: its primary group is sudo",
         [&] { return admins().empty(); }},
        {"UID_MIN above UID_MAX reads as the default range",
         [&] { write("etc/login.defs", "UID_MIN 70000\nUID_MAX 500\n"); },
         "UserTypeChange.sh",
         {"-a", "bob"},
         true,
         "",
         [&] { return admins() == "alice,bob" && listed().size() == 2; }},
        {"a service account whose password cannot be set goes again",
         [&] { failing("chpasswd"); },
         "CreateServiceAccount.sh",
         {"corvaneserviceaccount", "svc-pw", "false"},
         false,
         "the account was removed",
         [&] { return !record("etc/passwd", "_corvaneserviceaccount") && admins() == "alice"; }},
        {"a refused password takes the account and leaves the home that was there",
         [&] {
             foundHome("carol", 1002);
             failing("chpasswd");
         },
         "UserCreation.sh",
         {"-f", "Carol", "-u", "carol", "-p", "c", "-i", "", "-t", "Administrator"},
         false,
         "the account was removed; its home folder /home/carol was there before the account and "
         "is kept",
         [&] {
             return !record("etc/passwd", "carol") && homeKept("carol", 1002) &&
                    admins() == "alice";
         }},
        {"the agent's clean-up after a failed rollback leaves the home that was there",
         [&] {
             foundHome("carol", 1002);
             failing("chpasswd");
             failing("userdel");
         },
         "UserCreation.sh",
         {"-f", "Carol", "-u", "carol", "-p", "c", "-i", "", "-t", "Standard"},
         false,
         "could not be removed again and is still there",
         [&] {
             fs::remove(wrapped / "userdel");
             const auto cleanedUp = run("DeleteUser.sh", {"carol"});
             EXPECT_NE(cleanedUp.output.find("deleted the account carol; its home folder "
                                             "/home/carol was there before the account and is "
                                             "kept"),
                       std::string::npos)
                 << cleanedUp.output;
             return cleanedUp.status == 0 && !record("etc/passwd", "carol") &&
                    homeKept("carol", 1002);
         }},
        {"a service account whose password cannot be set leaves the home that was there",
         [&] {
             foundHome("_corvaneserviceaccount", 999);
             failing("chpasswd");
         },
         "CreateServiceAccount.sh",
         {"corvaneserviceaccount", "svc-pw", "false"},
         false,
         "the account was removed; its home folder /home/_corvaneserviceaccount was there before "
         "the account and is kept",
         [&] {
             return !record("etc/passwd", "_corvaneserviceaccount") &&
                    homeKept("_corvaneserviceaccount", 999) && admins() == "alice";
         }},
        {"a failing last is no empty list",
         [&] {
             write("var/log/wtmp", "");
             failing("last");
         },
         "SystemLoginLogoutInfo.sh",
         {"-f", "", "-s", "2024-03-05"},
         false,
         "last failed",
         nullptr},
        {"a failing journalctl is no empty list",
         [&] {
             fs::remove(at("var/log/wtmp"));
             fs::create_directories(at("var/log/journal"));
             failing("journalctl");
         },
         "SystemLoginLogoutInfo.sh",
         {"-f", "", "-s", "2024-03-05"},
         false,
         "journalctl failed",
         nullptr},
    };
    const std::string loginDefs = fileText(at("etc/login.defs"));
    ::setenv("PATH", (wrapped.string() + ":" + path).c_str(), 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(create("alice", "Administrator", "a").status, 0);
        ASSERT_EQ(create("bob", "Standard", "b").status, 0);
        c.setUp();
        const auto ran = run(c.script, c.arguments);
        EXPECT_EQ(ran.status == 0, c.succeeds) << ran.output;
        EXPECT_NE(ran.output.find(c.says), std::string::npos) << ran.output;
        if (std::string(c.script) == "UserTypeChange.sh") {
            EXPECT_EQ(userTypeChangeMessage(ran.outcome(), ran.status).has_value(), !c.succeeds);
        }
        if (c.after) {
            EXPECT_TRUE(c.after()) << admins();
        }
        // Debian's account tools themselves refuse a range that ends before it starts.
        write("etc/login.defs", loginDefs);
        for (const auto& entry : fs::directory_iterator(wrapped)) {
            fs::remove(entry.path());
        }
        if (fs::is_symlink(at("home"))) {
            fs::remove(at("home"));
            fs::rename(at("home-kept"), at("home"));
        }
        for (const char* kept : {"carol", "_corvaneserviceaccount"}) {
            fs::remove_all(at("home") / kept);
        }
        for (const char* name : {"alice", "bob", "carol", "dave"}) {
            if (record("etc/passwd", name)) {
                ASSERT_EQ(run("DeleteUser.sh", {name}).status, 0);
            }
        }
        if (record("etc/passwd", "_corvaneserviceaccount")) {
            ASSERT_EQ(std::system(("userdel --prefix '" + root_.path().string() +
                                   "' -r _corvaneserviceaccount 2>/dev/null")
                                      .c_str()),
                      0);
            fs::remove(at(hiddenRecord));
        }
    }
    ::setenv("PATH", path.c_str(), 1);
}

// The agent's rule for who is an administrator is the scripts' rule: the listing's
// "Administrator" is a member of the group or an account whose primary group it is, an account
// outside UID_MIN..UID_MAX is listed by neither and changed by no script.
TEST_F(AccountScriptTest, TheAgentAndTheScriptsCountTheSameAdministrators) {
    ASSERT_EQ(create("alice", "Administrator", "a").status, 0);
    ASSERT_EQ(create("bob", "Standard", "b").status, 0);
    ASSERT_EQ(create("dave", "Standard", "d").status, 0);
    const std::string prefix = "--prefix '" + root_.path().string() + "' ";
    ASSERT_EQ(std::system(("usermod " + prefix + "-g sudo dave").c_str()), 0);
    ASSERT_EQ(std::system(("useradd " + prefix + "--system -G sudo sysadm").c_str()), 0);
    std::map<std::string, std::string> listedTypes;
    for (const auto& entry : listed()) {
        listedTypes[entry.at(0)] = entry.at(1);
    }
    const struct {
        const char* name;
        directory::AdminStanding standing;
        const char* listedAs;  // "" for not listed
    } cases[] = {
        {"alice", directory::AdminStanding::member, "Administrator"},
        {"bob", directory::AdminStanding::standard, "Standard"},
        {"dave", directory::AdminStanding::primaryGroup, "Administrator"},
        {"sysadm", directory::AdminStanding::systemAccount, ""},
        {"nobody-here", directory::AdminStanding::missing, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(directory::adminStanding(c.name, "sudo", at("etc/passwd"), at("etc/group"),
                                           directory::ordinaryUidRange(at("etc/login.defs"))),
                  c.standing);
        EXPECT_EQ(listedTypes.contains(c.name) ? listedTypes[c.name] : "", c.listedAs);
    }
    // Neither raised nor lowered by the script.
    for (const char* flag : {"-a", "-s"}) {
        const auto ran = run("UserTypeChange.sh", {flag, "sysadm"});
        EXPECT_NE(ran.status, 0) << flag;
        EXPECT_NE(ran.output.find("sysadm is a system account"), std::string::npos) << ran.output;
    }
    EXPECT_EQ(members("sudo"), "alice,sysadm");
}

// Waits up to ten seconds for the process to carry the login UID; false when it never does (it
// could not set it and ended).
bool reachesLoginUid(pid_t pid, const std::string& uid) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    const std::string file = "/proc/" + std::to_string(pid) + "/loginuid";
    while (std::chrono::steady_clock::now() < deadline) {
        if (fileText(file) == uid) {
            return true;
        }
        if (::waitpid(pid, nullptr, WNOHANG) == pid) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// Waits up to ten seconds until the process runs `program`; its starters have then given it the
// rights it is to run with.
bool runsProgram(pid_t pid, const std::string& program) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    const std::string file = "/proc/" + std::to_string(pid) + "/comm";
    while (std::chrono::steady_clock::now() < deadline) {
        if (fileText(file) == program + "\n") {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// Reaps the child when it ends within ten seconds.
bool endsWithin(pid_t pid, int& status) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

TEST_F(AccountScriptTest, ElevatedShellsOfADemotedAccountEnd) {
    ASSERT_EQ(create("alice", "Standard", "a", "47113").status, 0);
    write("run/sudo/ts/alice", "cached credentials");
    write("run/sudo/ts/bob", "cached credentials");

    // A root shell started from alice's login, alice's own shell, and a root shell of another
    // login: only the first is hers with root's rights.
    const auto start = [](const std::string& loginUid, const std::string& program) {
        return testing::startProgram(
            {"sh", "-c", "echo " + loginUid + " >/proc/self/loginuid && exec " + program});
    };
    const pid_t elevated = start("47113", "sleep 60");
    const pid_t own = start("47113", "setpriv --reuid=47113 --regid=47113 --clear-groups sleep 60");
    const pid_t other = start("47114", "sleep 60");
    const bool loginUidsSet = reachesLoginUid(elevated, "47113") && reachesLoginUid(own, "47113") &&
                              reachesLoginUid(other, "47114");
    if (loginUidsSet) {
        // Until then alice's own shell may still run as root, on its way to her rights.
        for (const pid_t pid : {elevated, own, other}) {
            EXPECT_TRUE(runsProgram(pid, "sleep")) << pid;
        }
    }

    const auto ended = run("KillElevatedShells.sh", {"-u", "alice,"});
    EXPECT_EQ(ended.status, 0) << ended.output;
    // Her next sudo asks for a password again; another account's cache stays.
    EXPECT_FALSE(fs::exists(at("run/sudo/ts/alice")));
    EXPECT_TRUE(fs::exists(at("run/sudo/ts/bob")));

    const auto stillRuns = [](pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) == 0; };
    const bool ownRan = stillRuns(own);
    const bool otherRan = stillRuns(other);
    int status = 0;
    const bool elevatedEnded = endsWithin(elevated, status);
    for (const pid_t pid : {elevated, own, other}) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    if (!loginUidsSet) {
        GTEST_SKIP() << "this machine does not let a process set its login UID "
                        "(CAP_AUDIT_CONTROL is missing, as in a default container)";
    }
    EXPECT_TRUE(elevatedEnded);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    EXPECT_TRUE(ownRan);
    EXPECT_TRUE(otherRan);
}

}  // namespace
}  // namespace corvane
