#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/helper_tool/RunningHelper.h"
#include "tests/support/FileReads.h"
#include "tests/support/TempRoot.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

helper_protocol::Request profileRequest(std::string fileName, std::string content) {
    helper_protocol::Request request;
    request.method = helper_protocol::Method::placeLoginProfile;
    request.fileName = std::move(fileName);
    request.content = std::move(content);
    return request;
}

class LoginProfilePlacementTest : public ::testing::Test {
  protected:
    void SetUp() override {
        helper_ = std::make_unique<testing::RunningHelper>(root_.path());
        ASSERT_TRUE(helper_->ready()) << helper_->log();
    }
    void TearDown() override {
        helper_->stop();
        EXPECT_EQ(helper_->sanitizerReport(), "");
    }
    fs::path folder() const { return root_.dataFolder() / "Glimt"; }
    fs::path profile() const { return folder() / "GlimtLogin.vornprofile"; }
    std::optional<std::string> place(const std::string& name, const std::string& content) {
        const auto outcome = testing::callHelper(profileRequest(name, content));
        if (!outcome.result || !outcome.result->ok()) {
            return "no reply";
        }
        const auto& reply = outcome.result->value();
        return reply.error ? std::optional<std::string>(reply.error->description) : std::nullopt;
    }

    testing::TempRoot root_;
    std::unique_ptr<testing::RunningHelper> helper_;
};

TEST_F(LoginProfilePlacementTest, ProfileIsRootsAndReplacesAPlantedLink) {
    fs::create_directories(folder());
    std::ofstream(root_.path() / "victim") << "keep";
    fs::create_symlink(root_.path() / "victim", profile());
    const std::string bytes("\x00\xff\x10 cipher", 10);
    ASSERT_EQ(place("GlimtLogin.vornprofile", bytes), std::nullopt);
    EXPECT_EQ(testing::readFile(profile()), bytes);
    EXPECT_EQ(testing::readFile(root_.path() / "victim"), "keep");
    struct stat status {};
    ASSERT_EQ(::lstat(profile().c_str(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    EXPECT_EQ(status.st_uid, 0u);
    EXPECT_EQ(status.st_mode & 07777, 0644u);
    ASSERT_EQ(::stat(folder().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0755u);

    EXPECT_NE(place("../escaped", "x"), std::nullopt);
    EXPECT_FALSE(fs::exists(root_.dataFolder() / "escaped"));
}

TEST_F(LoginProfilePlacementTest, RightsFolderTakesOneFileNameAndNothingElse) {
    const fs::path right = root_.path() / "var/db/auth/system.login.console.plist";
    ASSERT_EQ(place("/var/db/auth/system.login.console.plist", "<plist/>"), std::nullopt);
    EXPECT_EQ(testing::readFile(right), "<plist/>");
    struct stat status {};
    ASSERT_EQ(::stat(right.c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, 0u);
    EXPECT_EQ(status.st_mode & 07777, 0644u);
    for (const std::string name : {"/var/db/auth/../escaped", "/var/db/auth/a/b", "/var/db/auth/",
                                   "/var/db/escaped", "/etc/escaped"}) {
        EXPECT_NE(place(name, "x"), std::nullopt) << name;
    }
    EXPECT_FALSE(fs::exists(root_.path() / "var/db/escaped"));
    EXPECT_FALSE(fs::exists(root_.path() / "var/db/auth/a"));
    EXPECT_FALSE(fs::exists(root_.path() / "etc/escaped"));
}

TEST_F(LoginProfilePlacementTest, ARootOnlyFolderKeepsItsModeAndReadersNeverSeePartOfAFile) {
    fs::create_directories(folder());
    fs::permissions(folder(), fs::perms(0750));
    const std::string small(16, 'a');
    const std::string large(64 * 1024, 'b');
    ASSERT_EQ(place("GlimtLogin.vornprofile", small), std::nullopt);

    std::atomic<bool> done{false};
    std::atomic<int> partial{0};
    std::thread reader([&] {
        while (!done.load()) {
            const std::string seen = testing::readFile(profile());
            if (seen != small && seen != large) {
                partial.fetch_add(1);
            }
        }
    });
    for (int round = 0; round < 100; ++round) {
        EXPECT_EQ(place("GlimtLogin.vornprofile", round % 2 == 0 ? large : small), std::nullopt);
    }
    done.store(true);
    reader.join();
    EXPECT_EQ(partial.load(), 0);
    struct stat status {};
    ASSERT_EQ(::stat(folder().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0750u);
}

}  // namespace
}  // namespace corvane
