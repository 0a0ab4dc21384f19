#include <gtest/gtest.h>

#include <fstream>

#include "Corvane_Agent/login_plugin/AuthRightsHelper.h"
#include "tests/Corvane_Agent/login_plugin/AuthRightsTestSupport.h"
#include "tests/support/RecordingLogWriter.h"

namespace corvane::testing {
namespace {

using login::AuthRightsHelper;

class AuthRightsTest : public ::testing::Test {
  protected:
    ~AuthRightsTest() override { log_->uninstall(); }

    TempRoot root_;
    std::shared_ptr<RecordingLogWriter> log_ = RecordingLogWriter::install();
    std::shared_ptr<authdb::AuthorizationDB> database_ = std::make_shared<authdb::AuthorizationDB>(
        std::make_shared<authdb::DirectRightFileWriter>());
    login::AuthorizationDBManager manager_{database_};
};

struct ResetCase {
    const char* name;
    std::vector<std::string> before;
    bool result;
    std::vector<std::string> after;
    int writes;
};

TEST_F(AuthRightsTest, ResetPutsTheSystemLoginBackOnceAndRemovesEveryPluginMechanism) {
    const std::vector<ResetCase> cases{
        {"pluginOnly",
         {"builtin:policy-banner", "GlimtLoginPlugin:LoginWindow", "loginwindow:done"},
         true,
         {"builtin:policy-banner", "loginwindow:login", "loginwindow:done"},
         1},
        {"both",
         {"GlimtLoginPlugin:LoginWindow", "loginwindow:login", "loginwindow:done"},
         true,
         {"loginwindow:login", "loginwindow:done"},
         1},
        {"threePluginMechanisms",
         {"loginwindow:login", "GlimtLoginPlugin:A", "builtin:x", "GlimtLoginPlugin:B,privileged",
          "GlimtLoginPlugin:C"},
         true,
         {"loginwindow:login", "builtin:x"},
         3},
        {"listedTwice",
         {"loginwindow:login", "GlimtLoginPlugin:A", "GlimtLoginPlugin:A"},
         true,
         {"loginwindow:login"},
         2},
        {"longerPrefix",
         {"loginwindow:login", "GlimtLoginPluginX:foo"},
         true,
         {"loginwindow:login"},
         1},
        {"fullInstall",
         installedPluginMechanisms(),
         true,
         {"builtin:policy-banner", "loginwindow:login", "builtin:login-begin", "loginwindow:done"},
         6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeConsoleRight(c.before);
        const int writesBefore = database_->writeCount();
        EXPECT_EQ(AuthRightsHelper::resetRights(manager_), c.result);
        EXPECT_EQ(consoleMechanisms(), c.after);
        EXPECT_EQ(database_->writeCount() - writesBefore, c.writes);
        // Every other key of the right's definition survives.
        const auto right = readConsoleRight();
        EXPECT_EQ(right.at("class"), PlistValue("evaluate-mechanisms"));
        EXPECT_EQ(right.at("shared"), PlistValue(true));
    }
}

TEST_F(AuthRightsTest, ResetWithNeitherLoginMechanismChangesNothing) {
    writeConsoleRight({"builtin:policy-banner", "loginwindow:done", "GlimtLoginPlugin:A"});
    const auto before = readConsoleRight();
    EXPECT_FALSE(AuthRightsHelper::resetRights(manager_));
    EXPECT_TRUE(log_->contains(
        "There was no GlimtLoginPlugin:LoginWindow and no loginwindow:login. Please remove "
        "/var/db/auth.db and reboot"));
    EXPECT_EQ(readConsoleRight(), before);
    EXPECT_EQ(database_->writeCount(), 0);
}

TEST_F(AuthRightsTest, VerifyNeedsEachOfTheFivePluginMechanisms) {
    auto mechanisms = installedPluginMechanisms();
    std::erase(mechanisms, "GlimtLoginPlugin:LoginWindow");
    writeConsoleRight(mechanisms);
    EXPECT_TRUE(AuthRightsHelper::verifyRights(manager_));
    EXPECT_TRUE(log_->contains("[AUTH] All rights exist."));

    std::erase(mechanisms, "GlimtLoginPlugin:KeychainAdd,privileged");
    writeConsoleRight(mechanisms);
    EXPECT_FALSE(AuthRightsHelper::verifyRights(manager_));
    EXPECT_TRUE(log_->contains(
        "[AUTH] Right loginwindow:done does not exist. Please restart your computer"));
}

TEST_F(AuthRightsTest, UnreadableRightsGiveAnEmptyListWithTheirLine) {
    struct ReadCase {
        const char* name;
        std::function<void()> prepare;
        std::vector<std::string> lines;
    };
    const auto rightFile = authdb::rightFilePath(login::kConsoleRightName);
    const std::vector<ReadCase> cases{
        {"noRight",
         [&] { std::filesystem::remove(rightFile); },
         {"error getting right", "error getting rightsInfo"}},
        {"noMechanisms",
         [&] {
             writePlistFile(rightFile, PlistValue(PlistDictionary{{"class", "x"}})).value();
         },
         {"error getting mechanisms"}},
        {"notTexts",
         [&] {
             writePlistFile(
                 rightFile,
                 PlistValue(PlistDictionary{{"mechanisms", PlistArray{"a", std::int64_t{3}}}}))
                 .value();
         },
         {"error getting rightsArray"}},
        {"notAList",
         [&] {
             writePlistFile(rightFile, PlistValue(PlistDictionary{{"mechanisms", "a"}})).value();
         },
         {"error getting rightsArray"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeConsoleRight({"loginwindow:login"});
        c.prepare();
        auto log = RecordingLogWriter::install();
        EXPECT_TRUE(manager_.consoleRights().empty());
        for (const auto& line : c.lines) {
            EXPECT_TRUE(log->has(LogLevel::INFO, line)) << line;
        }
        // A failed read: verification names the first entry, the reset ends with false.
        EXPECT_FALSE(AuthRightsHelper::verifyRights(manager_));
        EXPECT_TRUE(log->contains(
            "[AUTH] Right GlimtLoginPlugin:LoginWindow does not exist. Please restart your "
            "computer"));
        EXPECT_FALSE(AuthRightsHelper::resetRights(manager_));
        EXPECT_TRUE(log->contains("There was no GlimtLoginPlugin:LoginWindow"));
        log->uninstall();
    }
}

TEST_F(AuthRightsTest, AFailingWriteStepFailsTheWriteWithItsLine) {
    struct WriteCase {
        const char* name;
        authdb::AuthorizationDB::Failures failures;
        bool arrayDefinition;
        const char* line;
    };
    const std::vector<WriteCase> cases{
        {"rightGet", {.rightGet = true}, false, "error AuthorizationRightGet"},
        {"rightInfo", {}, true, "error rightInfo"},
        {"getAuth", {.create = true}, false, "error getAuth"},
        {"rightSet", {.rightSet = true}, false, "error AuthorizationRightSet"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeConsoleRight({"loginwindow:login"});
        if (c.arrayDefinition) {
            writePlistFile(authdb::rightFilePath(login::kConsoleRightName),
                           PlistValue(PlistArray{"loginwindow:login"}))
                .value();
        }
        const auto before = readPlistFile(authdb::rightFilePath(login::kConsoleRightName));
        database_->setFailures(c.failures);
        auto log = RecordingLogWriter::install();
        EXPECT_FALSE(manager_.setConsoleRights({"GlimtLoginPlugin:LoginWindow"}));
        EXPECT_TRUE(log->has(LogLevel::INFO, c.line));
        EXPECT_EQ(readPlistFile(authdb::rightFilePath(login::kConsoleRightName)).value(),
                  before.value());
        log->uninstall();
        database_->setFailures({});
    }
    EXPECT_EQ(database_->writeCount(), 0);
}

TEST_F(AuthRightsTest, AFailedFirstStepEndsTheResetWithFalse) {
    writeConsoleRight({"GlimtLoginPlugin:LoginWindow", "GlimtLoginPlugin:A"});
    database_->setFailures({.rightSet = true});
    EXPECT_FALSE(AuthRightsHelper::resetRights(manager_));
    EXPECT_TRUE(log_->contains("Error removing GlimtLoginPlugin:LoginWindow. bailing"));
    EXPECT_EQ(consoleMechanisms(),
              (std::vector<std::string>{"GlimtLoginPlugin:LoginWindow", "GlimtLoginPlugin:A"}));
}

}  // namespace
}  // namespace corvane::testing
