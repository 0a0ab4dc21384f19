#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "platform/process/ProcessRunner.h"
#include "tests/helper_tool/RunningHelper.h"
#include "tests/support/TempRoot.h"

namespace corvane {
namespace {

constexpr const char* kCallHelperSwitch = "--call-helper";

// This test program run as a child (often from another path): it asks the helper to echo "hi"
// and prints what came back, for the parent test to read.
int callHelperAndReport() {
    auto outcome = testing::callHelper(testing::scriptRequest({"echo", "hi"}));
    if (!outcome.result) {
        std::printf("no completion\n");
    } else if (outcome.result->ok()) {
        std::printf("reply: %s", outcome.result->value().output.value_or("(none)").c_str());
    } else {
        std::printf("error: %s\n", outcome.result->error().description.c_str());
    }
    return 0;
}

// Runs `program` (a copy of this test program) in the child mode above.
std::string runCopy(const std::filesystem::path& program) {
    process::SystemProcessRunner runner(Clock::system());
    process::RunRequest request;
    request.arguments = {program.string(), kCallHelperSwitch};
    auto result = runner.run(request);
    return result ? result.value().output : "spawn failed: " + result.error().description;
}

std::filesystem::path copySelfTo(const std::filesystem::path& target) {
    std::filesystem::create_directories(target.parent_path());
    std::filesystem::copy_file(testing::selfExecutable(), target);
    ::chmod(target.c_str(), 0755);
    return target;
}

constexpr const char* kRootOnlyIdentifier = "root-only-identifier-never-logged";

// What a caller may put at "Contents/Info.plist" of its bundle: the binary plist whose
// CFBundleIdentifier holds U+0000 (on which libplist aborts), or a symbolic link to a plist that
// only root may read.
struct CraftedBundle {
    const char* name;
    void (*lay)(const std::filesystem::path& root, const std::filesystem::path& infoPlist);
};

const CraftedBundle kCraftedBundles[] = {
    {"NUL in the bundle identifier",
     [](const std::filesystem::path&, const std::filesystem::path& infoPlist) {
         std::filesystem::copy_file(std::filesystem::path(CORVANE_SOURCE_DIR) /
                                        "tests/fixtures/plists/nul-bundle-identifier.bplist",
                                    infoPlist);
     }},
    {"link to a root-only plist",
     [](const std::filesystem::path& root, const std::filesystem::path& infoPlist) {
         const auto secret = root / "private/Info.plist";
         std::filesystem::create_directories(secret.parent_path());
         std::ofstream(secret) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist "
                                  "version=\"1.0\"><dict><key>CFBundleIdentifier</key><string>"
                               << kRootOnlyIdentifier << "</string></dict></plist>\n";
         ::chmod(secret.c_str(), 0600);
         std::filesystem::create_symlink(secret, infoPlist);
     }},
};

// The program of a bundle "<name>.app" under `root`, a copy of this test program, beside a
// crafted Info plist.
std::filesystem::path craftedBundleProgram(const std::filesystem::path& root,
                                           const CraftedBundle& crafted) {
    const auto contents = root / "Crafted.app/Contents";
    const auto program = copySelfTo(contents / "MacOS/Crafted");
    crafted.lay(root, contents / "Info.plist");
    return program;
}

bool stillRunning(pid_t pid) {
    return ::waitpid(pid, nullptr, WNOHANG) == 0;
}

TEST(HelperCallerCheck, StartedHelperServesTheProgramItsInfoPlistNames) {
    testing::TempRoot root;
    testing::RunningHelper helper(root.path());
    ASSERT_TRUE(helper.ready()) << helper.log();
    EXPECT_TRUE(helper.waitForLog("Ruvuvuzu Helper started"));
    EXPECT_TRUE(std::filesystem::exists(
        root.path() / "var/run/corvane/com.brimlow.Corvane-Vorn.CommandLineHelper.sock"));

    auto outcome = testing::callHelper(testing::scriptRequest({"echo", "hi"}));
    ASSERT_TRUE(outcome.result.has_value());
    ASSERT_TRUE(outcome.result->ok()) << outcome.result->error().description;
    const auto& reply = outcome.result->value();
    EXPECT_EQ(reply.output, "hi\n");
    EXPECT_EQ(reply.exitStatus, 0);
    EXPECT_FALSE(reply.error.has_value());
    EXPECT_FALSE(outcome.onCallerThread);
    EXPECT_TRUE(helper.waitForLog("Received connection request from app with bundle ID 'Unknown'"));
    helper.stop();
    EXPECT_EQ(helper.sanitizerReport(), "");
}

TEST(HelperCallerCheck, CopyOfTheAdmittedProgramElsewhereIsRefused) {
    testing::TempRoot root;
    testing::RunningHelper helper(root.path());
    ASSERT_TRUE(helper.ready()) << helper.log();
    const auto copy = copySelfTo(root.path() / "elsewhere/agent");

    EXPECT_EQ(runCopy(copy),
              "error: Helper connection error. The connection to "
              "com.brimlow.Corvane-Vorn.CommandLineHelper was invalidated\n");
    EXPECT_TRUE(
        helper.waitForLog("🛑 NSXPC client does not meet the requirements. The caller runs " +
                          copy.string() + ", not " + testing::selfExecutable().string()))
        << helper.log();
    helper.stop();
    EXPECT_EQ(helper.sanitizerReport(), "");
}

TEST(HelperCallerCheck, CallerIsRefusedUnlessTheInfoPlistNamesItsPathAndDigest) {
    const auto self = testing::selfExecutable();
    struct Case {
        const char* name;
        std::optional<std::string> infoPlist;
        mode_t mode;
        std::string logged;  // after the Info plist's path where the line names it
    };
    const std::string unmet = "🛑 NSXPC client does not meet the requirements. ";
    const std::string noRequirement = "🛑 Unable to create the requirement string. ";
    std::string withoutEntry = testing::infoPlistAdmittingSelf();
    withoutEntry.replace(withoutEntry.find("CorvaneClientRequirement"), 24,
                         "SomethingElseEntirely");
    const Case cases[] = {
        {"other digest", testing::helperInfoPlist(self, std::string(64, '0')), 0644,
         unmet + "The SHA-256 digest of " + self.string() + " is "},
        {"no Info plist", std::nullopt, 0644, noRequirement + "Could not open {plist}: No such"},
        {"no requirement entry", withoutEntry, 0644,
         noRequirement + "{plist} has no CorvaneClientRequirement entry"},
        {"writable by the group", testing::infoPlistAdmittingSelf(), 0664,
         noRequirement + "{plist} is writable by others"},
        {"writable by others", testing::infoPlistAdmittingSelf(), 0646,
         noRequirement + "{plist} is writable by others"},
        {"not a property list", std::string("not a plist"), 0644,
         noRequirement + "{plist} is not a property list"},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        testing::TempRoot root;
        testing::RunningHelper helper(root.path(), testCase.infoPlist, testCase.mode);
        ASSERT_TRUE(helper.ready()) << helper.log();
        auto outcome = testing::callHelper(testing::scriptRequest({"echo", "hi"}));
        ASSERT_TRUE(outcome.result.has_value());
        ASSERT_FALSE(outcome.result->ok());
        EXPECT_EQ(outcome.result->error().description,
                  "Helper connection error. The connection to "
                  "com.brimlow.Corvane-Vorn.CommandLineHelper was invalidated");
        EXPECT_EQ(outcome.completions, 1);
        std::string logged = testCase.logged;
        if (const auto at = logged.find("{plist}"); at != std::string::npos) {
            logged.replace(at, 7,
                           (root.path() / "Library/PrivilegedHelperTools" /
                            helper_protocol::kHelperInfoPlistName)
                               .string());
        }
        EXPECT_TRUE(helper.waitForLog(logged)) << helper.log();
        EXPECT_EQ(helper.log().find("Executing script at"), std::string::npos);
    }
}

TEST(HelperCallerCheck, BundleIdentifierAroundTheCallerIsLoggedAndDoesNotDecide) {
    testing::TempRoot root;
    const auto bundled = copySelfTo(root.path() /
                                    "Applications/Corvane Agent.app/Contents/MacOS/"
                                    "Corvane Agent");
    root.writeFile("Applications/Corvane Agent.app/Contents/Info.plist",
                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                   "<key>CFBundleIdentifier</key><string>com.brimlow.Corvane-Vorn</string>"
                   "</dict></plist>\n");
    testing::RunningHelper helper(
        root.path(), testing::helperInfoPlist(bundled, xpc::fileSha256(bundled).value()));
    ASSERT_TRUE(helper.ready()) << helper.log();

    EXPECT_EQ(runCopy(bundled), "reply: hi\n");
    EXPECT_TRUE(
        helper.waitForLog("Received connection request from app with bundle ID "
                          "'com.brimlow.Corvane-Vorn'"));

    // The bundle identifier never admits: this program, not the one named, is refused.
    auto outcome = testing::callHelper(testing::scriptRequest({"echo", "hi"}));
    ASSERT_TRUE(outcome.result.has_value());
    EXPECT_FALSE(outcome.result->ok());
    helper.stop();
    EXPECT_EQ(helper.sanitizerReport(), "");
}

TEST(HelperCallerCheck, ForeignCallerBesideACraftedBundleIsRefusedBeforeAnythingOfItIsRead) {
    for (const auto& crafted : kCraftedBundles) {
        SCOPED_TRACE(crafted.name);
        testing::TempRoot root;
        testing::RunningHelper helper(root.path());
        ASSERT_TRUE(helper.ready()) << helper.log();
        const auto program = craftedBundleProgram(root.path(), crafted);

        EXPECT_EQ(runCopy(program),
                  "error: Helper connection error. The connection to "
                  "com.brimlow.Corvane-Vorn.CommandLineHelper was invalidated\n");
        EXPECT_TRUE(
            helper.waitForLog("Received connection request from app at '" + program.string() + "'"))
            << helper.log();
        EXPECT_TRUE(
            helper.waitForLog("🛑 NSXPC client does not meet the requirements. The "
                              "caller runs " +
                              program.string()))
            << helper.log();

        // Still serving: the agent's next call is answered.
        auto outcome = testing::callHelper(testing::scriptRequest({"echo", "hi"}));
        ASSERT_TRUE(outcome.result.has_value());
        ASSERT_TRUE(outcome.result->ok()) << outcome.result->error().description;
        EXPECT_EQ(outcome.result->value().output, "hi\n");
        EXPECT_TRUE(stillRunning(helper.pid()));
        const std::string log = helper.log();
        EXPECT_EQ(log.find("Property list"), std::string::npos) << log;
        EXPECT_EQ(log.find(kRootOnlyIdentifier), std::string::npos) << log;
        helper.stop();
        EXPECT_EQ(helper.sanitizerReport(), "");
    }
}

TEST(HelperCallerCheck, AdmittedProgramsCraftedBundleIdentifierReadsAsUnknown) {
    for (const auto& crafted : kCraftedBundles) {
        SCOPED_TRACE(crafted.name);
        testing::TempRoot root;
        const auto program = craftedBundleProgram(root.path(), crafted);
        testing::RunningHelper helper(
            root.path(), testing::helperInfoPlist(program, xpc::fileSha256(program).value()));
        ASSERT_TRUE(helper.ready()) << helper.log();

        EXPECT_EQ(runCopy(program), "reply: hi\n");
        EXPECT_TRUE(
            helper.waitForLog("Received connection request from app with bundle ID "
                              "'Unknown'"))
            << helper.log();
        const std::string log = helper.log();
        EXPECT_LT(log.find("Received connection request from app at '" + program.string() + "'"),
                  log.find("bundle ID 'Unknown'"));
        EXPECT_EQ(log.find(kRootOnlyIdentifier), std::string::npos) << log;
        EXPECT_TRUE(stillRunning(helper.pid()));
        helper.stop();
        EXPECT_EQ(helper.sanitizerReport(), "");
    }
}

}  // namespace
}  // namespace corvane

int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == corvane::kCallHelperSwitch) {
        return corvane::callHelperAndReport();
    }
    setenv("TZ", "UTC", 1);
    setenv("LANG", "C.UTF-8", 1);
    unsetenv("LC_ALL");
    tzset();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
