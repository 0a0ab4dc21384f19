#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "Corvane_Agent/core/MaintenanceScripts.h"
#include "Corvane_Agent/core/PrivilegedScript.h"
#include "platform/dispatch/Clock.h"
#include "platform/process/ProcessRunner.h"
#include "tests/support/FileReads.h"
#include "tests/support/TempRoot.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPassphrase = "volume passphrase";
constexpr const char* kNoEscrow =
    "this machine has no escrow that would keep a new recovery key, so no key slot was added or "
    "removed";
// Cheap derivations keep the test fast.
constexpr const char* kIterations = "1000";

struct ScriptRun {
    int status = -1;
    std::string output;
};

ScriptRun runWithInput(std::vector<std::string> arguments, const std::string& input,
                       const std::string& path = "") {
    process::SystemProcessRunner runner(Clock::system());
    process::RunRequest request;
    request.arguments = std::move(arguments);
    request.input = input;
    request.timeout = std::chrono::seconds(60);
    if (!path.empty()) {
        request.arguments.insert(request.arguments.begin(), {"/usr/bin/env", "PATH=" + path});
    }
    ScriptRun run;
    if (auto ran = runner.run(request)) {
        run.status = ran->termination.bySignal ? -1 : ran->termination.status;
        run.output = std::move(ran->output);
    }
    return run;
}

// A LUKS image in a throw-away root (no mapping is ever opened), the scripts installed as
// "--install-helper" installs them, and cryptsetup reached through a wrapper that records every
// argument vector it is given.
class RecoveryKeyScriptTest : public ::testing::Test {
  protected:
    RecoveryKeyScriptTest() {
        fs::create_directories(root_.dataFolder());
        EXPECT_TRUE(installMaintenanceScripts(CORVANE_SOURCE_DIR "/scripts").empty());
        const fs::path wrapper = bin_ / "cryptsetup";
        fs::create_directories(bin_);
        std::ofstream(wrapper) << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << argvLog_.string()
                               << "'\nexec /usr/sbin/cryptsetup \"$@\"\n";
        ::chmod(wrapper.c_str(), 0755);
    }

    void format(const std::string& type) const {
        std::ofstream(image_, std::ios::trunc).close();
        fs::resize_file(image_, 20 * 1024 * 1024);
        std::vector<std::string> arguments = {
            "/usr/sbin/cryptsetup", "luksFormat", "--batch-mode", "--type", type, "--key-file=-"};
        if (type == "luks2") {
            arguments.insert(arguments.end(), {"--pbkdf", "pbkdf2"});
        }
        arguments.insert(arguments.end(), {"--pbkdf-force-iterations", kIterations, image_});
        const auto formatted = runWithInput(arguments, kPassphrase);
        ASSERT_EQ(formatted.status, 0) << formatted.output;
    }
    // The helper's form: user name and "-", the password on standard input.
    ScriptRun change(const std::string& password, std::vector<std::string> extra = {}) const {
        std::vector<std::string> arguments = {
            (root_.dataFolder() / "components/launchhd/ChangeFilevaultKey.sh").string(), "admin",
            "-"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return runWithInput(arguments, password + "\n",
                            bin_.string() + ":/usr/sbin:/usr/bin:/sbin:/bin");
    }

    // The agent's question before it asks anyone for credentials: no name, no password.
    ScriptRun check(std::vector<std::string> extra = {}) const {
        std::vector<std::string> arguments = {
            (root_.dataFolder() / "components/launchhd/ChangeFilevaultKey.sh").string(), "--check"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return runWithInput(arguments, "", bin_.string() + ":/usr/sbin:/usr/bin:/sbin:/bin");
    }

    testing::TempRoot root_;
    fs::path image_ = root_.path() / "disk.img";
    fs::path bin_ = root_.path() / "wrapped";
    fs::path argvLog_ = root_.path() / "cryptsetup.argv";
};

// No one would keep a new recovery key, and killing the previous one's slot would lock out whoever
// holds it: the job fails saying so, whatever the passphrase, and the volume stays as it was.
TEST_F(RecoveryKeyScriptTest, NoKeySlotChangesWhereNobodyKeepsTheNewKey) {
    for (const char* type : {"luks2", "luks1"}) {
        SCOPED_TRACE(type);
        format(type);
        const std::string before = testing::readFile(image_);
        for (const char* password : {kPassphrase, "wrong"}) {
            const ScriptRun run = change(password, {"--device", image_.string()});
            EXPECT_EQ(run.status, 1);
            EXPECT_THAT(run.output, ::testing::HasSubstr(kNoEscrow));
            // The agent's answer is that output, as a failure.
            EXPECT_EQ(detail::failedScriptOutput(run.output, run.status), run.output);
        }
        // The check answers the same, before anyone typed a password.
        const ScriptRun checked = check({"--device", image_.string()});
        EXPECT_EQ(checked.status, 1);
        EXPECT_THAT(checked.output, ::testing::HasSubstr(kNoEscrow));
        EXPECT_TRUE(testing::readFile(image_) == before);
    }
    const std::string argv = testing::readFile(argvLog_);
    EXPECT_EQ(argv.find(kPassphrase), std::string::npos);
    for (const char* changing : {"luksAddKey", "luksKillSlot", "token", "open"}) {
        EXPECT_EQ(argv.find(changing), std::string::npos) << changing;
    }
}

TEST_F(RecoveryKeyScriptTest, WithoutALuksVolumeTheScriptFailsSayingSo) {
    const fs::path plain = root_.path() / "plain.img";
    std::ofstream(plain).close();
    fs::resize_file(plain, 1024 * 1024);
    const struct {
        const char* name;
        std::vector<std::string> extra;
        std::string says;
    } cases[] = {
        // A throw-away root is no running system: its root file system is never looked up.
        {"root file system", {}, "the root file system is not on a LUKS volume"},
        {"plain device", {"--device", plain.string()}, "is not a LUKS volume"},
        {"unknown option", {"--key", "x"}, "usage:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const ScriptRun& run : {change(kPassphrase, c.extra), check(c.extra)}) {
            EXPECT_NE(run.status, 0);
            EXPECT_THAT(run.output, ::testing::HasSubstr(c.says));
            EXPECT_EQ(run.output.find(kNoEscrow), std::string::npos);
        }
    }
}

}  // namespace
}  // namespace corvane
