#include <crypt.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Corvane_Agent/accounts/ChangeUserPassword.h"
#include "Corvane_Agent/accounts/UserManager.h"
#include "Corvane_Agent/core/MaintenanceScripts.h"
#include "Corvane_Agent/core/SudoGroupSource.h"
#include "platform/dispatch/Clock.h"
#include "platform/process/ProcessRunner.h"
#include "tests/support/BundledUninstallScript.h"
#include "tests/support/FileReads.h"
#include "tests/support/TempRoot.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

// What sudo and the account tools read of /etc besides the account files, taken from this
// machine; the account files and sudoers are the test's own.
constexpr const char* kMachineFiles[] = {"ld.so.cache", "nsswitch.conf", "hosts",    "hostname",
                                         "host.conf",   "login.defs",    "pam.conf", "sudo.conf"};
constexpr const char* kMachineFolders[] = {"pam.d", "security", "alternatives", "default", "skel"};
constexpr const char* kOldPassword = "Old-Pw-1";
constexpr const char* kNewPassword = "New-Pw-2";

// Runs "$@" inside a private mount namespace with the throw-away root's /etc (and /home) bound over
// the machine's, as a scenario that acts on "/" like the agent on a machine: account tools without
// a root option, PAM, sudo.
constexpr const char* kMountedEtc = R"(set -u
mount --bind "$1/etc" /etc || exit 90
mount --bind "$1/home" /home || exit 90
scripts=$2
run=$3
shift 3
unset CORVANE_ROOT
)";

// alice logs in (a process with her credentials and the groups of that moment, waiting on a
// pipe), is raised and lowered by the account script, and each waiting process then asks
// `sudo -n -l`.
// alice's user and group ID in the root's account files.
constexpr uid_t kAliceId = 41010;

constexpr const char* kSudoScenario = R"(
# Starts a login of alice named $1: it records that it runs, waits for "go", then asks sudo.
login() {
    mkfifo -m 0644 "$run/$1.go"
    setpriv --reuid=alice --regid=alice --init-groups sh -c \
        'id > "$1.ready"; read go < "$1.go"; sudo -n -l; echo "status $?"' sh "$run/$1" \
        >"$run/$1.out" 2>&1 &
    n=0
    while [ ! -s "$run/$1.ready" ] && [ $n -lt 200 ]; do sleep 0.05; n=$((n + 1)); done
}
asks() {
    timeout 10 sh -c 'echo go >"$1"' sh "$run/$1.go"
    wait
}
login before
"$scripts/UserTypeChange.sh" -a alice || exit 91
asks before
login during
"$scripts/UserTypeChange.sh" -s alice || exit 92
asks during
)";

// The password scripts with the passwords on standard input, as the helper runs them.
constexpr const char* kPasswordScenario = R"(
printf '%s\n%s\n' "$1" "$2" | "$scripts/ChangePassword.sh" -u alice -o - -n - -h ""
echo "change $?"
printf '%s\n' "$2" | "$scripts/UserCreation.sh" -f Bob -u bob -p - -i "" -t Standard
echo "creation $?"
)";

class MountedEtcTest : public ::testing::Test {
  protected:
    MountedEtcTest() {
        fs::create_directories(root_.dataFolder());
        EXPECT_TRUE(installMaintenanceScripts(CORVANE_SOURCE_DIR "/scripts").empty());
        const fs::path etc = root_.path() / "etc";
        fs::create_directories(etc);
        for (const char* file : kMachineFiles) {
            if (fs::exists(fs::path("/etc") / file)) {
                fs::copy_file(fs::path("/etc") / file, etc / file);
            }
        }
        for (const char* folder : kMachineFolders) {
            if (!fs::exists(fs::path("/etc") / folder)) {
                continue;
            }
            fs::copy(fs::path("/etc") / folder, etc / folder,
                     fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        }
        root_.writeFile("etc/passwd",
                        "root:x:0:0:root:/root:/bin/bash\n"
                        "alice:x:41010:41010:Alice:/nonexistent:/bin/sh\n");
        root_.writeFile("etc/shadow", "root:*:19700:0:99999:7:::\nalice:" + sha512(kOldPassword) +
                                          ":19700:0:99999:7:::\n");
        root_.writeFile("etc/group", "root:x:0:\nsudo:x:27:\nalice:x:41010:\n");
        root_.writeFile("etc/gshadow", "root:*::\nsudo:*::\nalice:!::\n");
        // Debian's rule for the group; listing needs no password, so that -n can list.
        root_.writeFile("etc/sudoers",
                        "Defaults listpw=never\nroot ALL=(ALL:ALL) ALL\n"
                        "%sudo ALL=(ALL:ALL) ALL\n");
        ::chmod((etc / "shadow").c_str(), 0640);
        ::chmod((etc / "gshadow").c_str(), 0640);
        ::chmod((etc / "sudoers").c_str(), 0440);
        // alice's logins reach their files in the run folder, which is hers.
        ::chmod(root_.path().c_str(), 0755);
        fs::create_directories(root_.path() / "home");
        fs::create_directories(run_);
        EXPECT_EQ(::chown(run_.c_str(), kAliceId, kAliceId), 0);
        ::chmod(run_.c_str(), 0755);
    }

    static std::string sha512(const std::string& password) {
        crypt_data data{};
        return ::crypt_r(password.c_str(), "$6$mountedetc$", &data);
    }
    // The account's shadow hash under the throw-away root.
    std::string hashOf(const std::string& name) const {
        const std::string shadow = testing::readFile(root_.path() / "etc/shadow");
        const auto at = shadow.find("\n" + name + ":");
        if (at == std::string::npos) {
            return "";
        }
        const auto start = at + name.size() + 2;
        return shadow.substr(start, shadow.find(':', start) - start);
    }
    bool opens(const std::string& name, const std::string& password) const {
        const std::string hash = hashOf(name);
        crypt_data data{};
        const char* computed = ::crypt_r(password.c_str(), hash.c_str(), &data);
        return !hash.empty() && computed != nullptr && hash == computed;
    }

    // The scenario's status and output, its arguments after the scripts' folder and the run
    // folder; what each login's sudo said is in its file.
    std::pair<int, std::string> scenario(const std::string& body,
                                         std::vector<std::string> arguments = {}) const {
        process::SystemProcessRunner runner(Clock::system());
        process::RunRequest request;
        request.arguments = {"/usr/bin/unshare",
                             "-m",
                             "--propagation",
                             "private",
                             "sh",
                             "-c",
                             kMountedEtc + body,
                             "scenario",
                             root_.path().string(),
                             (root_.dataFolder() / "components/launchhd").string(),
                             run_.string()};
        request.arguments.insert(request.arguments.end(), arguments.begin(), arguments.end());
        request.timeout = std::chrono::seconds(60);
        const auto ran = runner.run(request);
        if (!ran || ran->termination.bySignal) {
            return {-1, ""};
        }
        return {ran->termination.status, ran->output};
    }
    std::string said(const std::string& login) const {
        return testing::readFile(run_ / (login + ".out"));
    }

    testing::TempRoot root_;
    fs::path run_ = root_.path() / "run";
};

TEST_F(MountedEtcTest, OpenTerminalsGetAndLoseTheRightsWithTheGrant) {
    if (!fs::exists("/usr/bin/sudo")) {
        GTEST_SKIP() << "Debian's sudo is not installed (scripts/deps.sh installs it)";
    }
    ASSERT_EQ(installDynamicGroupSource(), std::nullopt);
    const auto [status, output] = scenario(kSudoScenario);
    ASSERT_EQ(status, 0) << output;
    EXPECT_THAT(said("before"), ::testing::HasSubstr("User alice may run the following commands"));
    EXPECT_THAT(said("before"), ::testing::HasSubstr("status 0"));
    EXPECT_THAT(said("during"), ::testing::HasSubstr("may not run sudo"));
    EXPECT_THAT(said("during"), ::testing::HasSubstr("status 1"));
    // The machine's own group file never saw alice.
    EXPECT_EQ(testing::readFile("/etc/group").find("alice"), std::string::npos);
}

// On "/" the password goes through PAM: Debian's own hashing, and its quality checks, whose
// refusal the agent names as such. The quality check here is a module that refuses every password.
TEST_F(MountedEtcTest, PasswordsOnTheMachineGoThroughPam) {
    {
        const auto [status, output] = scenario(kPasswordScenario, {kOldPassword, kNewPassword});
        ASSERT_EQ(status, 0) << output;
        EXPECT_THAT(output, ::testing::HasSubstr("change 0"));
        EXPECT_THAT(output, ::testing::HasSubstr("creation 0"));
    }
    EXPECT_TRUE(opens("alice", kNewPassword));
    EXPECT_FALSE(opens("alice", kOldPassword));
    // Debian's PAM default, not the "-c SHA512" of a root folder's chpasswd.
    EXPECT_EQ(hashOf("alice").rfind("$y$", 0), 0u) << hashOf("alice");
    EXPECT_TRUE(opens("bob", kNewPassword));
    const fs::path quality = root_.path() / "quality";
    root_.writeFile("quality", "#!/bin/sh\necho 'the password is too simple' >&2\nexit 1\n");
    ::chmod(quality.c_str(), 0755);
    const fs::path common = root_.path() / "etc/pam.d/common-password";
    root_.writeFile("etc/pam.d/common-password", "password requisite pam_exec.so quiet " +
                                                     quality.string() + "\n" +
                                                     testing::readFile(common));
    ASSERT_EQ(scenario("\"$scripts/DeleteUser.sh\" bob").first, 0);

    const auto [status, output] = scenario(kPasswordScenario, {kNewPassword, "Refused-Pw-3"});
    ASSERT_EQ(status, 0) << output;
    EXPECT_THAT(output, ::testing::HasSubstr("change 1"));
    EXPECT_THAT(output, ::testing::HasSubstr("creation 1"));
    EXPECT_EQ(userCreationMessage(Result<std::string>(output), 1),
              "Error: eDSAuthPasswordQualityCheckFailed");
    EXPECT_EQ(passwordToolMessage(Result<std::string>(output), 1, "alice"),
              "Failed to change the password for the user.");
    EXPECT_TRUE(opens("alice", kNewPassword));
    EXPECT_EQ(testing::readFile(root_.path() / "etc/passwd").find("bob:"), std::string::npos);
    EXPECT_FALSE(fs::exists(root_.path() / "home/bob"));
}

// What the real sudo makes of the root's sudo.conf for alice, a member of sudo by the group file
// but not by her process's groups: only a dynamic group source lets her list.
constexpr const char* kSudoReadsConf = R"(
setpriv --reuid=alice --regid=alice --groups=41010 sudo -n -l >/dev/null 2>&1
echo "sudo $?"
)";

// The setting goes in once, first, keeping every byte the file held; the uninstaller gives the
// file back as it was (its link, mode and owner too), or takes it away when the agent made it.
// A mode that lets others write or carries special bits loses them: sudo ignores such a file.
TEST_F(MountedEtcTest, TheUninstallerGivesSudoConfBackByteForByte) {
    if (!fs::exists("/usr/bin/sudo")) {
        GTEST_SKIP() << "Debian's sudo is not installed (scripts/deps.sh installs it)";
    }
    root_.writeFile("etc/group", "root:x:0:\nsudo:x:27:alice\nalice:x:41010:\n");
    const std::string marker(kSudoConfMarker);
    struct Case {
        const char* name;
        std::optional<std::string> before;  // none: no file
        const char* linkTarget;             // "" when sudo.conf is the file itself
        mode_t mode;
        gid_t group;
        uid_t owner;
    };
    const Case cases[] = {
        {"Debian's file",
         "# Debian's comments\n#Set group_source static\nSet disable_coredump false\n"
         "  Set group_source adaptive\nSet group_sourcery x\n",
         "", 0644, 0, 0},
        {"no final line feed", "Set disable_coredump false", "", 0644, 0, 0},
        {"a group_source line last, without a line feed", "Set\tgroup_source static", "", 0644, 0,
         0},
        {"a saved line the agent did not write", "#corvane-agent-saved# Set group_source static\n",
         "", 0644, 0, 0},
        {"a line that starts like the agent's",
         "# corvane-agent: a note\nSet disable_coredump false\n", "", 0644, 0, 0},
        {"the marker without the setting", marker + "\nSet group_source static\n", "", 0644, 0, 0},
        {"lines ending in CR LF", "Set group_source static\r\nSet disable_coredump false\r\n", "",
         0644, 0, 0},
        {"an empty file", "", "", 0644, 0, 0},
        {"no file", std::nullopt, "", 0644, 0, 0},
        {"mode 0640 and group sudo", "Set disable_coredump false\n", "", 0640, 27, 0},
        {"writable by all, with set-id bits", "Set disable_coredump false\n", "",
         S_ISUID | S_ISGID | S_IRUSR | S_IWUSR | S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH, 0, 0},
        {"the keyword in lower case", "set group_source static\n", "", 0644, 0, 0},
        {"... in capitals, after a tab", "\tSET group_source static\n", "", 0644, 0, 0},
        {"a continued line", "Set disable_coredump false\nSet \\\n   group_source \\\nstatic\n", "",
         0644, 0, 0},
        {"another user's file", "Set group_source static\n", "", 0664, 41010, 41010},
        {"a relative link", "Set group_source static\n", "sudo/sudo.conf", 0644, 0, 0},
        {"an absolute link", "Set group_source static\n", "/etc/sudo/sudo.conf", 0644, 0, 0},
    };
    const fs::path conf = root_.path() / "etc/sudo.conf";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Owner's rights, and read and run rights for the others; another user's file becomes
        // root's, 0644.
        const mode_t kept =
            c.owner != 0 ? 0644 : c.mode & (S_IRWXU | S_IRGRP | S_IXGRP | S_IROTH | S_IXOTH);
        const gid_t keptGroup = c.owner != 0 ? 0 : c.group;
        fs::remove(conf);
        fs::remove_all(root_.path() / "etc/sudo");
        const std::string target = *c.linkTarget == '\0'  ? "etc/sudo.conf"
                                   : *c.linkTarget == '/' ? std::string(c.linkTarget + 1)
                                                          : "etc/" + std::string(c.linkTarget);
        if (c.before) {
            root_.writeFile(target, *c.before);
            ASSERT_EQ(::chmod((root_.path() / target).c_str(), c.mode), 0);
            ASSERT_EQ(::chown((root_.path() / target).c_str(), c.owner, c.group), 0);
        }
        if (*c.linkTarget != '\0') {
            fs::create_symlink(c.linkTarget, conf);
        }
        EXPECT_EQ(scenario(kSudoReadsConf).second, "sudo 1\n") << "static before";

        ASSERT_EQ(installDynamicGroupSource(), std::nullopt);
        const std::string installed = testing::readFile(root_.path() / target);
        EXPECT_EQ(installed, withDynamicGroupSource(c.before.value_or(""), !c.before));
        EXPECT_EQ(withoutDynamicGroupSource(installed),
                  (SudoConfBefore{c.before.value_or(""), !c.before}));
        ASSERT_EQ(installDynamicGroupSource(), std::nullopt);
        EXPECT_EQ(testing::readFile(root_.path() / target), installed) << "installed once";
        EXPECT_EQ(scenario(kSudoReadsConf).second, "sudo 0\n") << installed;
        EXPECT_EQ(fs::is_symlink(conf), *c.linkTarget != '\0');
        struct stat status {};
        ASSERT_EQ(::stat((root_.path() / target).c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, kept);
        EXPECT_EQ(status.st_gid, keptGroup);
        EXPECT_EQ(status.st_uid, 0u);

        process::SystemProcessRunner runner(Clock::system());
        process::RunRequest request;
        request.arguments = {"/bin/sh", testing::bundledUninstallScript(root_.path()).string()};
        request.timeout = std::chrono::seconds(30);
        const auto ran = runner.run(request);
        ASSERT_TRUE(ran);
        EXPECT_EQ(ran->termination.status, 0) << ran->output;
        EXPECT_EQ(fs::exists(root_.path() / target), c.before.has_value());
        if (c.before) {
            EXPECT_EQ(testing::readFile(root_.path() / target), *c.before);
            EXPECT_EQ(fs::is_symlink(conf), *c.linkTarget != '\0');
            ASSERT_EQ(::stat((root_.path() / target).c_str(), &status), 0);
            EXPECT_EQ(status.st_mode & 07777, kept);
            EXPECT_EQ(status.st_gid, keptGroup);
            EXPECT_EQ(status.st_uid, 0u);
        }
        EXPECT_EQ(scenario(kSudoReadsConf).second, "sudo 1\n") << "static again";
    }

    // A file that has the setting already but that sudo would ignore is made one it reads.
    fs::remove(conf);
    root_.writeFile("etc/sudo.conf", withDynamicGroupSource("Set disable_coredump false\n"));
    for (const auto& [owner, mode] : {std::pair<uid_t, mode_t>{41010, 0644}, {0, 0666}}) {
        ASSERT_EQ(::chown(conf.c_str(), owner, 0), 0);
        ASSERT_EQ(::chmod(conf.c_str(), mode), 0);
        ASSERT_EQ(installDynamicGroupSource(), std::nullopt);
        struct stat status {};
        ASSERT_EQ(::stat(conf.c_str(), &status), 0);
        EXPECT_EQ(status.st_uid, 0u);
        EXPECT_EQ(status.st_mode & 07777, 0644u);
    }
}

// An installation by an earlier build (its lines last, foreign lines not kept behind the prefix)
// is taken back the same way, and an installation over it puts the agent's lines first.
TEST_F(MountedEtcTest, AnEarlierBuildsSettingIsTakenBackAndMoved) {
    const std::string earlier = "Set disable_coredump false\n" + std::string(kSudoConfSavedPrefix) +
                                "Set group_source static\n" + std::string(kSudoConfMarker) + "\n" +
                                std::string(kSudoConfSetting) + "\n";
    const std::string before = "Set disable_coredump false\nSet group_source static\n";
    EXPECT_EQ(withoutDynamicGroupSource(earlier), (SudoConfBefore{before, false}));
    EXPECT_EQ(withDynamicGroupSource(earlier), withDynamicGroupSource(before));
    // A line setting group_source added after the installation is kept behind the prefix too.
    const std::string added = withDynamicGroupSource(before) + "Set group_source static\n";
    EXPECT_EQ(withDynamicGroupSource(added),
              withDynamicGroupSource(before + "Set group_source static\n"));
}

}  // namespace
}  // namespace corvane
