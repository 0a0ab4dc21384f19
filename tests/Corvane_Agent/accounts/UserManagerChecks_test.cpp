#include <gtest/gtest.h>

#include <filesystem>

#include "Corvane_Agent/accounts/UserManager.h"
#include "platform/directory/UserDatabaseDirectory.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/process/ProcessRunner.h"
#include "tests/Corvane_Agent/accounts/FakeDirectory.h"
#include "tests/Corvane_Agent/shell/LocalAccountFiles.h"
#include "tests/support/Delivered.h"
#include "tests/support/RecordingLogWriter.h"
#include "tests/support/TempRoot.h"

namespace corvane {
namespace {

using directory::Bytes;
using testing::FakeDirectory;
using testing::fakeGroup;
using testing::fakeUser;
using testing::RecordingLogWriter;

// What one completion delivered, and how often and where it came.

// The group file of the root names only "admin", which is then the administrators' group.
class UserManagerChecks : public ::testing::Test {
  protected:
    UserManagerChecks() { root_.writeFile("etc/group", "staff:x:20:\nadmin:x:80:\n"); }

    UserManager manager() {
        return UserManager({directory_, &clock_, [this] { return consoleUser_; }});
    }

    // Both answers come while nothing runs the main queue, as when a stopped display holds it.
    directory::DirectoryResult<bool> userType(const std::string& name) {
        auto delivery = std::make_shared<testing::Delivered<directory::DirectoryResult<bool>>>();
        manager().getUserTypeByGroup(name, [delivery](directory::DirectoryResult<bool> result) {
            delivery->set(std::move(result));
        });
        const auto received = delivery->wait();
        EXPECT_FALSE(delivery->onMain());
        return received.value_or(directory::DirectoryResult<bool>(false));
    }

    bool currentUserAdmin() {
        auto delivery = std::make_shared<testing::Delivered<bool>>();
        manager().isCurrentUserAdmin([delivery](bool isAdmin) { delivery->set(isAdmin); });
        const auto received = delivery->wait();
        EXPECT_TRUE(received.has_value());
        EXPECT_FALSE(delivery->onMain());
        return received.value_or(false);
    }

    void TearDown() override { log_->uninstall(); }

    testing::TempRoot root_;
    std::shared_ptr<FakeDirectory> directory_ = std::make_shared<FakeDirectory>();
    ManualClock clock_;
    std::string consoleUser_;
    std::shared_ptr<RecordingLogWriter> log_ = RecordingLogWriter::install();
};

TEST_F(UserManagerChecks, UserTypeByGroupComparesExactly) {
    directory_->records = {fakeGroup("admin", {"alice"})};
    EXPECT_TRUE(userType("bob").value());
    EXPECT_FALSE(userType("alice").value());
    EXPECT_TRUE(userType("ALICE").value());
    EXPECT_TRUE(log_->has(LogLevel::INFO, "[USER] Admin group members: [\"alice\"]"));
}

TEST_F(UserManagerChecks, UserTypeByGroupFailures) {
    directory_->records = {fakeGroup("staff", {"alice"})};
    EXPECT_EQ(userType("x").error().description, "record not found");
    EXPECT_TRUE(log_->has(LogLevel::ERROR, "[USER] Error recordName x: record not found"));

    directory_->records = {fakeGroup("admin", {"alice", Bytes{'b'}})};
    const auto failure = userType("x").error();
    EXPECT_EQ(failure.domain, "UserManager");
    EXPECT_EQ(failure.code, 1);
    EXPECT_EQ(failure.description, "Failed to fetch admin group members.");
    EXPECT_TRUE(
        log_->has(LogLevel::WARN, "[USER] Unable to cast admin group members to [String]."));
}

TEST_F(UserManagerChecks, CurrentUserAdminCompletesOnceInEveryCase) {
    directory_->records = {fakeGroup("admin", {"carl", "alice"})};
    consoleUser_ = "alice";
    EXPECT_TRUE(currentUserAdmin());
    consoleUser_ = "zed";
    EXPECT_FALSE(currentUserAdmin());
    consoleUser_ = "";
    EXPECT_FALSE(currentUserAdmin());
    consoleUser_ = "alice";
    directory_->records = {fakeGroup("admin", {"alice", Bytes{'b'}})};
    EXPECT_FALSE(currentUserAdmin());
    directory_->records = {};
    EXPECT_FALSE(currentUserAdmin());

    directory_->records = {fakeGroup("admin", {"alice"})};
    directory_->freshNodeFails = true;
    EXPECT_FALSE(currentUserAdmin());
    EXPECT_TRUE(log_->contains("Error fetching admin group membership: "));
}

// The password check goes through the real layer: the root's account files and its shadow hash.
class UserManagerAuthentication : public ::testing::Test {
  protected:
    UserManagerAuthentication() {
        root_.writeFile("etc/passwd", "alice:x:1000:100:Alice A,,,:/home/alice:/bin/bash\n");
        root_.writeFile("etc/group", "sudo:x:27:alice\n");
        root_.writeFile("etc/shadow",
                        "alice:" + testing::shadowHashOf("right pw") + ":19700:0:99999:7:::\n");
    }
    ~UserManagerAuthentication() override { log_->uninstall(); }

    bool authenticate(const std::string& user, const std::string& password) {
        auto directory = std::make_shared<directory::UserDatabaseDirectory>(
            directory::UserDatabaseSources{root_.path() / "etc/passwd", root_.path() / "etc/group"},
            runner_, std::chrono::seconds(30));
        return UserManager({directory, &clock_, {}}).authenticateUser(user, password);
    }

    testing::TempRoot root_;
    ManualClock clock_;
    process::SystemProcessRunner runner_{clock_};
    std::shared_ptr<RecordingLogWriter> log_ = RecordingLogWriter::install();
};

TEST_F(UserManagerAuthentication, OnlyTheRightPasswordPasses) {
    EXPECT_TRUE(authenticate("alice", "right pw"));
    EXPECT_FALSE(authenticate("alice", "wrong"));
    EXPECT_TRUE(log_->has(LogLevel::INFO, "Authentication failed: Authentication failed"));
    EXPECT_FALSE(authenticate("zed", "right pw"));
    EXPECT_TRUE(log_->has(LogLevel::INFO, "Authentication failed: Record not found"));
    EXPECT_FALSE(log_->contains("right pw"));

    std::filesystem::remove(root_.path() / "etc/shadow");
    EXPECT_FALSE(authenticate("alice", "right pw"));
    EXPECT_TRUE(log_->has(LogLevel::INFO,
                          "Authentication failed: The shadow file cannot be read: "
                          "No such file or directory"));
}

}  // namespace
}  // namespace corvane
