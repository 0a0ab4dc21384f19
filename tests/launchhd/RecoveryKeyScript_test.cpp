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
#include "platform/dispatch/Clock.h"
#include "platform/process/ProcessRunner.h"
#include "tests/support/FileReads.h"
#include "tests/support/TempRoot.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPassphrase = "volume passphrase";
constexpr const char* kChanged = "FileVault recovery key changed successfully.";
constexpr const char* kRefused = "User could not be authenticated.";
// Cheap derivations keep the test fast; the product leaves cryptsetup's defaults.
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

// A LUKS2 image in a throw-away root (no mapping is ever opened), the scripts installed as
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
        std::ofstream(image_).close();
        fs::resize_file(image_, 20 * 1024 * 1024);
        const auto formatted =
            cryptsetup({"luksFormat", "--batch-mode", "--type", "luks2", "--pbkdf", "pbkdf2",
                        "--pbkdf-force-iterations", kIterations, "--key-file=-", image_.string()},
                       kPassphrase);
        EXPECT_EQ(formatted.status, 0) << formatted.output;
    }

    ScriptRun cryptsetup(std::vector<std::string> arguments, const std::string& input) const {
        arguments.insert(arguments.begin(), "/usr/sbin/cryptsetup");
        return runWithInput(std::move(arguments), input);
    }
    bool opens(const std::string& key) const {
        return cryptsetup({"open", "--test-passphrase", "--key-file=-", image_.string()}, key)
                   .status == 0;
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
    ScriptRun changeOnImage(const std::string& password) const {
        return change(password, {"--device", image_.string(), "--pbkdf-iterations", kIterations});
    }
    static std::optional<std::string> newKeyIn(const std::string& output) {
        const std::string marker = "New recovery key: ";
        const auto at = output.find(marker);
        if (at == std::string::npos) {
            return std::nullopt;
        }
        return output.substr(at + marker.size(), output.find('\n', at) - at - marker.size());
    }
    int activeSlots() const {
        const auto dump = cryptsetup({"luksDump", image_.string()}, "").output;
        int slots = 0;
        for (std::size_t at = dump.find(": luks2\n"); at != std::string::npos;
             at = dump.find(": luks2\n", at + 1)) {
            ++slots;
        }
        return slots;
    }

    testing::TempRoot root_;
    fs::path image_ = root_.path() / "disk.img";
    fs::path bin_ = root_.path() / "wrapped";
    fs::path argvLog_ = root_.path() / "cryptsetup.argv";
};

TEST_F(RecoveryKeyScriptTest, EachChangeAddsANewKeyAndKillsThePreviousRecoveryKeyOnly) {
    const ScriptRun first = changeOnImage(kPassphrase);
    ASSERT_EQ(first.status, 0) << first.output;
    EXPECT_THAT(first.output, ::testing::HasSubstr(kChanged));
    const auto firstKey = newKeyIn(first.output);
    ASSERT_TRUE(firstKey);
    EXPECT_THAT(*firstKey, ::testing::MatchesRegex("([A-Z2-9]{4}-){5}[A-Z2-9]{4}"));
    EXPECT_TRUE(opens(*firstKey));
    EXPECT_EQ(activeSlots(), 2);

    const ScriptRun second = changeOnImage(kPassphrase);
    ASSERT_EQ(second.status, 0) << second.output;
    const auto secondKey = newKeyIn(second.output);
    ASSERT_TRUE(secondKey);
    EXPECT_NE(*secondKey, *firstKey);
    EXPECT_TRUE(opens(*secondKey));
    EXPECT_FALSE(opens(*firstKey));
    EXPECT_TRUE(opens(kPassphrase));
    EXPECT_EQ(activeSlots(), 2);

    // The recovery key authorises the next change like any passphrase of the volume.
    const ScriptRun third = changeOnImage(*secondKey);
    ASSERT_EQ(third.status, 0) << third.output;
    EXPECT_FALSE(opens(*secondKey));
    EXPECT_TRUE(opens(kPassphrase));

    const std::string argv = testing::readFile(argvLog_);
    ASSERT_FALSE(argv.empty());
    for (const std::string& secret : {std::string(kPassphrase), *firstKey, *secondKey}) {
        EXPECT_EQ(argv.find(secret), std::string::npos) << secret;
    }
}

TEST_F(RecoveryKeyScriptTest, WrongPassphraseLeavesTheHeaderAsItWas) {
    const std::string before = testing::readFile(image_);
    for (const std::string password : {"not the passphrase", ""}) {
        SCOPED_TRACE(password);
        const ScriptRun refused = changeOnImage(password);
        EXPECT_EQ(refused.status, 1);
        EXPECT_THAT(refused.output, ::testing::HasSubstr(kRefused));
        EXPECT_EQ(refused.output.find("New recovery key"), std::string::npos);
    }
    EXPECT_TRUE(testing::readFile(image_) == before);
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
        const ScriptRun run = change(kPassphrase, c.extra);
        EXPECT_NE(run.status, 0);
        EXPECT_THAT(run.output, ::testing::HasSubstr(c.says));
        EXPECT_EQ(run.output.find(kChanged), std::string::npos);
    }
}

}  // namespace
}  // namespace corvane
