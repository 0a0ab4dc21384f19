#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Corvane_Agent/core/MaintenanceScripts.h"
#include "Corvane_Agent/core/SudoGroupSource.h"
#include "platform/dispatch/Clock.h"
#include "platform/process/ProcessRunner.h"
#include "tests/support/FileReads.h"
#include "tests/support/TempRoot.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

// What sudo and the account tools read of /etc besides the account files, taken from this
// machine; the account files and sudoers are the test's own.
constexpr const char* kMachineFiles[] = {"ld.so.cache", "nsswitch.conf", "hosts",    "hostname",
                                         "host.conf",   "login.defs",    "pam.conf", "sudo.conf"};
constexpr const char* kMachineFolders[] = {"pam.d", "security", "alternatives"};

// Inside a private mount namespace, with the throw-away root's /etc bound over /etc: alice logs
// in (a process with her credentials and the groups of that moment, waiting on a pipe), is
// raised and lowered by the account script acting on "/" as on a machine, and each waiting
// process then asks `sudo -n -l`.
constexpr const char* kScenario = R"(set -u
mount --bind "$1/etc" /etc || exit 90
scripts=$2
run=$3
unset CORVANE_ROOT
# Starts a login of alice named $1: it records that it runs, waits for "go", then asks sudo.
login() {
    mkfifo -m 0666 "$run/$1.go"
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

class SudoFollowsGrantsTest : public ::testing::Test {
  protected:
    SudoFollowsGrantsTest() {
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
            fs::copy(fs::path("/etc") / folder, etc / folder,
                     fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        }
        root_.writeFile("etc/passwd",
                        "root:x:0:0:root:/root:/bin/bash\n"
                        "alice:x:41010:41010:Alice:/nonexistent:/bin/sh\n");
        root_.writeFile("etc/shadow", "root:*:19700:0:99999:7:::\nalice:!:19700:0:99999:7:::\n");
        root_.writeFile("etc/group", "root:x:0:\nsudo:x:27:\nalice:x:41010:\n");
        root_.writeFile("etc/gshadow", "root:*::\nsudo:*::\nalice:!::\n");
        // Debian's rule for the group; listing needs no password, so that -n can list.
        root_.writeFile("etc/sudoers",
                        "Defaults listpw=never\nroot ALL=(ALL:ALL) ALL\n"
                        "%sudo ALL=(ALL:ALL) ALL\n");
        ::chmod((etc / "shadow").c_str(), 0640);
        ::chmod((etc / "gshadow").c_str(), 0640);
        ::chmod((etc / "sudoers").c_str(), 0440);
        // alice's logins reach their files in the run folder.
        ::chmod(root_.path().c_str(), 0755);
        fs::create_directories(run_);
        ::chmod(run_.c_str(), 01777);
    }

    // The scenario's status and output; what each login's sudo said is in its file.
    std::pair<int, std::string> scenario() const {
        process::SystemProcessRunner runner(Clock::system());
        process::RunRequest request;
        request.arguments = {"/usr/bin/unshare",
                             "-m",
                             "--propagation",
                             "private",
                             "sh",
                             "-c",
                             kScenario,
                             "scenario",
                             root_.path().string(),
                             (root_.dataFolder() / "components/launchhd").string(),
                             run_.string()};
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

TEST_F(SudoFollowsGrantsTest, OpenTerminalsGetAndLoseTheRightsWithTheGrant) {
    if (!fs::exists("/usr/bin/sudo")) {
        GTEST_SKIP() << "Debian's sudo is not installed (scripts/deps.sh installs it)";
    }
    ASSERT_EQ(installDynamicGroupSource(), std::nullopt);
    const auto [status, output] = scenario();
    ASSERT_EQ(status, 0) << output;
    EXPECT_THAT(said("before"), ::testing::HasSubstr("User alice may run the following commands"));
    EXPECT_THAT(said("before"), ::testing::HasSubstr("status 0"));
    EXPECT_THAT(said("during"), ::testing::HasSubstr("may not run sudo"));
    EXPECT_THAT(said("during"), ::testing::HasSubstr("status 1"));
    // The machine's own group file never saw alice.
    EXPECT_EQ(testing::readFile("/etc/group").find("alice"), std::string::npos);
}

// The setting goes in once, behind its marker, keeping what the file set before; the uninstaller
// gives the file back as it was, or takes it away when the agent made it.
TEST_F(SudoFollowsGrantsTest, TheUninstallerGivesSudoConfBackAsItWas) {
    const std::string debian =
        "# Debian's comments\n#Set group_source static\nSet disable_coredump "
        "false\n  Set group_source adaptive\nSet group_sourcery x\n";
    EXPECT_EQ(withDynamicGroupSource(debian),
              "# Debian's comments\n#Set group_source static\nSet disable_coredump false\n" +
                  std::string(kSudoConfSavedPrefix) + "  Set group_source adaptive\n" +
                  "Set group_sourcery x\n" + std::string(kSudoConfMarker) + "\n" +
                  std::string(kSudoConfSetting) + "\n");
    const fs::path conf = root_.path() / "etc/sudo.conf";
    for (const std::optional<std::string>& before :
         {std::optional<std::string>(debian), std::optional<std::string>()}) {
        SCOPED_TRACE(before ? "a file of its own" : "no file");
        fs::remove(conf);
        if (before) {
            root_.writeFile("etc/sudo.conf", *before);
        }
        ASSERT_EQ(installDynamicGroupSource(), std::nullopt);
        ASSERT_EQ(installDynamicGroupSource(), std::nullopt);
        EXPECT_EQ(testing::readFile(conf), withDynamicGroupSource(before.value_or("")));
        struct stat mode {};
        ASSERT_EQ(::stat(conf.c_str(), &mode), 0);
        EXPECT_EQ(mode.st_mode & 07777, 0644u);

        process::SystemProcessRunner runner(Clock::system());
        process::RunRequest request;
        request.arguments = {"/bin/sh", CORVANE_SOURCE_DIR "/uninstaller/uninstall.sh"};
        request.timeout = std::chrono::seconds(30);
        const auto ran = runner.run(request);
        ASSERT_TRUE(ran);
        EXPECT_EQ(ran->termination.status, 0) << ran->output;
        EXPECT_EQ(fs::exists(conf), before.has_value());
        if (before) {
            EXPECT_EQ(testing::readFile(conf), *before);
        }
    }
}

}  // namespace
}  // namespace corvane
