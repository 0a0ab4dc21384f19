#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/helper_tool/RunningHelper.h"
#include "tests/support/FileReads.h"
#include "tests/support/TempRoot.h"

namespace corvane {
namespace {

using testing::readFile;

namespace fs = std::filesystem;
using testing::callHelper;

helper_protocol::Request placeRequest(std::string fileName, std::string content) {
    helper_protocol::Request request;
    request.method = helper_protocol::Method::placeScript;
    request.fileName = std::move(fileName);
    request.content = std::move(content);
    return request;
}

struct stat statOf(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status;
}

class ScriptPlacementTest : public ::testing::Test {
  protected:
    void SetUp() override {
        helper_ = std::make_unique<testing::RunningHelper>(root_.path());
        ASSERT_TRUE(helper_->ready()) << helper_->log();
    }
    void TearDown() override {
        helper_->stop();
        EXPECT_EQ(helper_->sanitizerReport(), "");
    }

    fs::path folder() const { return root_.dataFolder() / "components/launchhd"; }

    testing::TempRoot root_;
    std::unique_ptr<testing::RunningHelper> helper_;
};

TEST_F(ScriptPlacementTest, ScriptIsCreatedAsRootsIntoAFolderOnlyRootMayWrite) {
    // A folder left open to everybody, belonging to another user, is taken back first.
    fs::create_directories(folder());
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    ASSERT_EQ(::chown(folder().c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    fs::permissions(folder(), fs::perms(0777));
    std::ofstream(folder() / "Custom_Script_1.sh") << "planted";
    ::chown((folder() / "Custom_Script_1.sh").c_str(), nobody->pw_uid, nobody->pw_gid);

    const auto outcome = callHelper(placeRequest("Custom_Script_1.sh", "echo SECRET-VALUE-7"));
    ASSERT_TRUE(outcome.result && outcome.result->ok());
    const auto& reply = outcome.result->value();
    EXPECT_FALSE(reply.error.has_value());
    EXPECT_EQ(reply.output, (folder() / "Custom_Script_1.sh").string());
    EXPECT_EQ(readFile(folder() / "Custom_Script_1.sh"), "echo SECRET-VALUE-7");
    const struct stat file = statOf(folder() / "Custom_Script_1.sh");
    EXPECT_EQ(file.st_uid, 0u);
    EXPECT_EQ(file.st_mode & 07777, 0700u);
    const struct stat owner = statOf(folder());
    EXPECT_EQ(owner.st_uid, 0u);
    EXPECT_EQ(owner.st_mode & 07777, 0755u);
    EXPECT_TRUE(helper_->waitForLog("length: 19"));
    EXPECT_EQ(helper_->log().find("SECRET-VALUE-7"), std::string::npos);
}

TEST_F(ScriptPlacementTest, NamesOutsideTheFolderAndFoldersAtTheNameAreRefused) {
    fs::create_directories(folder() / "taken.sh");
    struct Case {
        const char* name;
        const char* description;
    };
    const Case cases[] = {
        {"../escaped.sh", "Invalid file name \"../escaped.sh\""},
        {"..", "Invalid file name \"..\""},
        {"", "Invalid file name \"\""},
        {"taken.sh", "Could not remove "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto outcome = callHelper(placeRequest(c.name, "echo x"));
        ASSERT_TRUE(outcome.result && outcome.result->ok());
        const auto& reply = outcome.result->value();
        EXPECT_FALSE(reply.output.has_value());
        ASSERT_TRUE(reply.error.has_value());
        EXPECT_EQ(reply.error->description.rfind(c.description, 0), 0u) << reply.error->description;
    }
    EXPECT_FALSE(fs::exists(root_.dataFolder() / "components/escaped.sh"));
    EXPECT_TRUE(fs::is_directory(folder() / "taken.sh"));
}

}  // namespace
}  // namespace corvane
