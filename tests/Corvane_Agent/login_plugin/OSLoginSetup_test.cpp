#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "Corvane_Agent/login_plugin/LoginPluginLimits.h"
#include "Corvane_Agent/login_plugin/OSLoginSetup.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/paths/Paths.h"
#include "tests/Corvane_Agent/helper_client/HelperTestBed.h"
#include "tests/Corvane_Agent/login_plugin/AuthRightsTestSupport.h"
#include "tests/support/MainLoop.h"
#include "tests/support/RecordingLogWriter.h"
#include "tests/support/StubTools.h"

// The set-up chain through the real helper tool, which runs a recording stub as the install
// script and the real rm for the plug-in's bundle.
namespace corvane::testing {
namespace {

using Calls = std::vector<std::vector<std::string>>;

class OSLoginSetupTest : public ::testing::Test {
  protected:
    OSLoginSetupTest() {
        std::filesystem::create_directories(script().parent_path());
        std::filesystem::copy_file(
            std::filesystem::path(corvane::testing::fixturesBin()) / "corvane-stub", script());
        ::chmod(script().c_str(), 0755);
        std::filesystem::create_directories(stubs());
        std::filesystem::create_directories(bundle() / "Contents");
        writeConsoleRight(installedPluginMechanisms());
        login::GlimtData::Collaborators glimt;
        glimt.folderPath = (bed_.root.path() / "glimt").string();
        glimtData_ = std::make_shared<login::GlimtData>(std::move(glimt));
        login::OSLoginSetup::Collaborators c;
        c.helper = [this]() -> HelperProxySource& { return *source_; };
        c.glimtData = glimtData_;
        c.rights = std::make_shared<login::AuthorizationDBManager>(database_);
        c.hideIDPUserRecords = [this] {
            std::lock_guard lock(mutex_);
            hides_.push_back(scriptCalls().size());
        };
        c.postToMain = [](std::function<void()> block) {
            DispatchQueue::main().async(std::move(block));
        };
        c.scriptPath = script().string();
        c.bundlePath = bundle().string();
        setup_ = std::make_shared<login::OSLoginSetup>(std::move(c));
    }
    ~OSLoginSetupTest() override {
        std::filesystem::remove(stubs() / "glimt_login.sh.-i.hold");
        std::filesystem::remove(stubs() / "glimt_login.sh.-c.hold");
        pumpMainUntilIdle();
        log_->uninstall();
    }

    std::filesystem::path script() const { return paths::resolve(login::kOSLoginScriptPath); }
    std::filesystem::path bundle() const {
        return bed_.root.path() / "Library/Security/SecurityAgentPlugins/GlimtLoginPlugin.bundle";
    }
    std::filesystem::path stubs() const { return bed_.root.path() / "tmp/stubs"; }
    void stubPrints(const std::string& firstArgument, const std::string& output) {
        std::ofstream(stubs() / ("glimt_login.sh." + firstArgument + ".out")) << output;
    }
    void hold(const std::string& firstArgument) {
        std::ofstream(stubs() / ("glimt_login.sh." + firstArgument + ".hold")) << "";
    }
    void release(const std::string& firstArgument) {
        std::filesystem::remove(stubs() / ("glimt_login.sh." + firstArgument + ".hold"));
    }
    Calls scriptCalls() const { return stubCallsIn(stubs() / "glimt_login.sh.args"); }
    std::size_t lines(const std::string& fragment) const {
        std::size_t count = 0;
        for (const auto& entry : log_->entries()) {
            count += entry.message.find(fragment) != std::string::npos ? 1 : 0;
        }
        return count;
    }
    // Both waits end by running what the main queue holds: a reply posts its output line there
    // just before it logs or calls on.
    bool waitForLines(const std::string& fragment, std::size_t count = 1) {
        const bool seen = pumpMainUntil([&] { return lines(fragment) >= count; });
        pumpMainUntilIdle();
        return seen;
    }
    std::vector<std::size_t> hides() {
        std::lock_guard lock(mutex_);
        return hides_;
    }
    bool waitForCalls(std::size_t count) {
        const bool seen = pumpMainUntil([&] { return scriptCalls().size() >= count; });
        pumpMainUntilIdle();
        return seen;
    }

    const bool pathReady_ = (putStubToolsOnPath(), true);
    HelperTestBed bed_;
    std::shared_ptr<RecordingLogWriter> log_ = RecordingLogWriter::install();
    HelperProxySource* source_ = &bed_.remote;
    std::shared_ptr<authdb::AuthorizationDB> database_ = std::make_shared<authdb::AuthorizationDB>(
        std::make_shared<authdb::DirectRightFileWriter>());
    std::shared_ptr<login::GlimtData> glimtData_;
    std::shared_ptr<login::OSLoginSetup> setup_;
    std::mutex mutex_;
    std::vector<std::size_t> hides_;  // guarded by mutex_: script calls made before each hide
};

const Calls kOneEnable{{"-i"}, {"-c", "i"}};

TEST_F(OSLoginSetupTest, EnableEndsWithVerifiedRightsUnlessTheCheckSaysPluginMissing) {
    for (const std::string output : {"", "installed fine", "plugin missing"}) {
        SCOPED_TRACE(output);
        std::filesystem::remove(stubs() / "glimt_login.sh.args");
        stubPrints("-c", output);
        const auto before = lines("[AUTH] Rights verification passed.");
        setup_->setupOSConfiguration(true, 0);
        ASSERT_TRUE(waitForLines("[AUTH] Rights verification passed.", before + 1));
        EXPECT_EQ(scriptCalls(), kOneEnable);
    }
    EXPECT_TRUE(log_->contains("[AUTH] OS Login Setup needs to add: true Retry Count: 0"));
    EXPECT_TRUE(log_->contains("[AUTH] Output setupOSConfiguration: success("));
    EXPECT_EQ(lines("[AUTH] Plugin missing"), 0u);
    EXPECT_EQ(consoleMechanisms(), installedPluginMechanisms());
    EXPECT_FALSE(glimtData_->osLoginOperationInProgress());
    EXPECT_EQ(glimtData_->lastOperationEnable(), true);
}

TEST_F(OSLoginSetupTest, PluginMissingRepairsTwiceThenResetsAndRemovesTheBundle) {
    stubPrints("-c", "Plugin missing");
    setup_->setupOSConfiguration(true, 0);
    ASSERT_TRUE(waitForLines("[AUTH] Output removePlugin: success("));
    EXPECT_EQ(scriptCalls(),
              (Calls{{"-i"}, {"-c", "i"}, {"-i"}, {"-c", "i"}, {"-i"}, {"-c", "i"}}));
    EXPECT_EQ(lines("[AUTH] Reset rights result: true"), 3u);
    EXPECT_TRUE(log_->contains("[AUTH] OS Login Setup needs to add: true Retry Count: 2"));
    EXPECT_TRUE(
        log_->contains("[AUTH] Maximum retry attempts to for true OS Login Setup reached (3)"));
    EXPECT_TRUE(log_->contains("[AUTH] Skipping setup and removing authrights if any"));
    EXPECT_EQ(consoleMechanisms(),
              (std::vector<std::string>{"builtin:policy-banner", "loginwindow:login",
                                        "builtin:login-begin", "loginwindow:done"}));
    EXPECT_FALSE(std::filesystem::exists(bundle()));
    // Ended on the thread that sent the removal, which may answer first.
    EXPECT_TRUE(pumpMainUntil([&] {
        return !glimtData_->osLoginOperationInProgress() && !glimtData_->lastOperationEnable();
    }));
}

TEST_F(OSLoginSetupTest, AtTheBoundAFailedResetKeepsTheBundle) {
    writeConsoleRight({"builtin:policy-banner"});
    glimtData_->setLastOperationEnable(true);
    setup_->setupOSConfiguration(true, 3);
    EXPECT_TRUE(
        log_->contains("There was no GlimtLoginPlugin:LoginWindow and no loginwindow:login"));
    EXPECT_FALSE(log_->contains("[AUTH] Removing Plugin"));
    EXPECT_TRUE(std::filesystem::exists(bundle()));
    EXPECT_TRUE(scriptCalls().empty());
    EXPECT_EQ(glimtData_->lastOperationEnable(), std::nullopt);
}

TEST_F(OSLoginSetupTest, AMissingMechanismResetsTheRightsAndTriesAgain) {
    auto mechanisms = installedPluginMechanisms();
    std::erase(mechanisms, "GlimtLoginPlugin:EnableFDE,privileged");
    writeConsoleRight(mechanisms);
    setup_->setupOSConfiguration(true, 0);
    // The stub never adds the mechanisms back, so each attempt fails until the bound.
    ASSERT_TRUE(waitForLines("[AUTH] Output removePlugin: success("));
    EXPECT_TRUE(log_->contains("[AUTH] Rights verification failed, resetting rights..."));
    EXPECT_TRUE(log_->contains("[AUTH] OS Login Setup needs to add: true Retry Count: 1"));
    EXPECT_EQ(scriptCalls().size(), 6u);
    EXPECT_FALSE(std::filesystem::exists(bundle()));
}

TEST_F(OSLoginSetupTest, DisableHidesUsersRemovesAndChecksTheRemoval) {
    stubPrints("-c", "Removal looks good");
    setup_->setupOSConfiguration(false, 0);
    ASSERT_TRUE(waitForLines("[AUTH] Removed OS login setup successfully."));
    EXPECT_EQ(scriptCalls(), (Calls{{"-re"}, {"-c", "re"}}));
    EXPECT_EQ(hides(), std::vector<std::size_t>{0});
    EXPECT_FALSE(std::filesystem::exists(bundle()));
}

TEST_F(OSLoginSetupTest, AFailedRemovalTriesAgainHidingUsersEachTime) {
    stubPrints("-c", "still there");
    setup_->setupOSConfiguration(false, 0);
    // Attempts 0, 1 and 2 end in a reset each; the bound's own removal is the fourth.
    ASSERT_TRUE(waitForLines("[AUTH] Reset rights result: ", 3));
    ASSERT_TRUE(waitForLines("[AUTH] Output removePlugin: ", 4));
    EXPECT_EQ(scriptCalls(),
              (Calls{{"-re"}, {"-c", "re"}, {"-re"}, {"-c", "re"}, {"-re"}, {"-c", "re"}}));
    EXPECT_EQ(hides(), (std::vector<std::size_t>{0, 2, 4}));
    EXPECT_TRUE(
        log_->contains("[AUTH] Maximum retry attempts to for false OS Login Setup reached (3)"));
    // The next attempt starts before the rights are reset.
    const auto entries = log_->entries();
    std::size_t retry = 0;
    std::size_t reset = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].message == "[AUTH] OS Login Setup needs to add: false Retry Count: 1") {
            retry = i;
        }
        if (reset == 0 && entries[i].message == "[AUTH] Resetting auth rights") {
            reset = i;
        }
    }
    EXPECT_LT(retry, reset);
}

TEST_F(OSLoginSetupTest, ASecondEnableIsDroppedOnlyWhileTheInstallRuns) {
    hold("-i");
    setup_->setupOSConfiguration(true, 0);
    ASSERT_TRUE(waitForCalls(1));
    setup_->setupOSConfiguration(true, 0);
    EXPECT_TRUE(
        log_->contains("[AUTH] OS Login enable already in progress. Skipping new request."));
    stubPrints("-c", "Removal looks good");
    setup_->setupOSConfiguration(false, 0);
    ASSERT_TRUE(waitForCalls(2));
    EXPECT_EQ(scriptCalls()[1], std::vector<std::string>{"-re"});
    ASSERT_TRUE(waitForLines("[AUTH] Removed OS login setup successfully."));

    hold("-c");
    release("-i");
    ASSERT_TRUE(pumpMainUntil([&] { return scriptCalls().size() == 4; }));
    EXPECT_EQ(scriptCalls()[3], (std::vector<std::string>{"-c", "i"}));
    setup_->setupOSConfiguration(true, 0);
    ASSERT_TRUE(waitForCalls(5));
    EXPECT_EQ(scriptCalls()[4], std::vector<std::string>{"-i"});
    release("-c");
    ASSERT_TRUE(waitForLines("[AUTH] Rights verification passed.", 2));
    EXPECT_EQ(lines("already in progress"), 1u);
}

TEST_F(OSLoginSetupTest, AnUnansweredCallEndsAtItsTimeOutAsAFailure) {
    hold("-i");
    setup_->setupOSConfiguration(true, 0);
    ASSERT_TRUE(waitForCalls(1));
    EXPECT_TRUE(glimtData_->osLoginOperationInProgress());
    hold("-c");
    bed_.clock.advance(login::limits::kOSLoginScriptTimeout);
    ASSERT_TRUE(waitForCalls(2));
    EXPECT_TRUE(log_->contains("[AUTH] Output setupOSConfiguration: failure("));
    EXPECT_FALSE(glimtData_->osLoginOperationInProgress());
    // A check that never answers is a check that could not run: no repair.
    bed_.clock.advance(login::limits::kOSLoginScriptTimeout);
    ASSERT_TRUE(waitForLines("[AUTH] Check could not run, no further action."));
    EXPECT_TRUE(log_->contains("[AUTH] Output checkForOSloginSetup: failure("));
    EXPECT_FALSE(log_->contains("Check passed"));
    EXPECT_FALSE(log_->contains("[AUTH] Handling OS login setup error"));
}

TEST_F(OSLoginSetupTest, AMissingScriptIsAFailedCheckNotARepair) {
    std::filesystem::remove(script());
    setup_->setupOSConfiguration(true, 0);
    ASSERT_TRUE(waitForLines("[AUTH] Check could not run, no further action."));
    EXPECT_TRUE(log_->contains("[AUTH] Output checkForOSloginSetup: env: "));
    EXPECT_TRUE(log_->contains("No such file or directory"));
    EXPECT_FALSE(log_->contains("[AUTH] Handling OS login setup error"));
    EXPECT_TRUE(std::filesystem::exists(bundle()));
}

TEST_F(OSLoginSetupTest, WithoutTheHelperEachStepLogsItsErrorAndEnds) {
    CountingProxySource none;
    source_ = &none;
    setup_->setupOSConfiguration(true, 0);
    EXPECT_TRUE(log_->contains("[AUTH] Error setupOSConfiguration: "));
    EXPECT_FALSE(glimtData_->osLoginOperationInProgress());
    EXPECT_EQ(glimtData_->lastOperationEnable(), true);
    setup_->checkForOSloginSetup(true, 0);
    EXPECT_TRUE(log_->contains("[AUTH] Error checkForOSloginSetup: "));
    setup_->removePlugin(0, true);
    EXPECT_TRUE(log_->contains("[AUTH] Error removePlugin: "));
    EXPECT_EQ(none.calls, 3);
    EXPECT_TRUE(std::filesystem::exists(bundle()));
    source_ = &bed_.remote;
}

}  // namespace
}  // namespace corvane::testing
