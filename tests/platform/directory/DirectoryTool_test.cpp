#include "platform/directory/DirectoryTool.h"

#include <crypt.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/directory/UserDatabaseDirectory.h"
#include "platform/paths/Paths.h"
#include "platform/process/ProcessRunner.h"
#include "tests/Corvane_Agent/shell/LocalAccountFiles.h"
#include "tests/support/FileReads.h"
#include "tests/support/TempRoot.h"

namespace corvane::directory {
namespace {

namespace fs = std::filesystem;

constexpr auto kToolTimeout = std::chrono::seconds(20);

// The real runner, keeping each request so a test can see what reached the child.
class RecordingRunner : public process::ProcessRunner {
  public:
    explicit RecordingRunner(Clock& clock) : runner_(clock) {}
    Result<process::RunResult> run(const process::RunRequest& request) override {
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
        }
        return runner_.run(request);
    }
    std::vector<process::RunRequest> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

  private:
    process::SystemProcessRunner runner_;
    mutable std::mutex mutex_;
    std::vector<process::RunRequest> requests_;
};

// A yescrypt hash of `password`, as Debian's own passwd writes one.
std::string yescryptHashOf(const std::string& password) {
    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    crypt_data data{};
    if (crypt_gensalt_rn("$y$", 0, nullptr, 0, setting, sizeof setting) == nullptr) {
        return "!";
    }
    const char* hash = crypt_r(password.c_str(), setting, &data);
    return hash != nullptr ? hash : "!";
}

// Accounts of a throw-away root, served by the directory with no sources of its own: every file
// resolves under the root folder.
class LinuxDirectoryTest : public ::testing::Test {
  protected:
    LinuxDirectoryTest() {
        testing::writeAccountFiles(root_.path(),
                                   {{"alice", 1000, "Alice", "alice's pw", false},
                                    {"admin1", 1001, "Admin", "s3cret \"admin\" pw", true},
                                    {"locked", 1002, "Locked", "", false}});
        node_ = directory_.openLocalNode(Session::standard).value();
    }

    std::shared_ptr<Record> user(const std::string& name) {
        return node_->recordWithName(RecordType::users, name).value();
    }
    fs::path storeFile(const std::string& name) const {
        return paths::resolve(kAttributeStoreFolder) / name;
    }

    testing::TempRoot root_;
    ManualClock clock_;
    RecordingRunner runner_{clock_};
    UserDatabaseDirectory directory_{{}, runner_, kToolTimeout};
    std::shared_ptr<Node> node_;
};

TEST_F(LinuxDirectoryTest, PasswordChecksFollowTheShadowHash) {
    // Debian's own hash method too, beside the SHA-512 hashes of the fixture.
    root_.writeFile("etc/shadow", testing::readFile(root_.path() / "etc/shadow") +
                                      "yes:" + yescryptHashOf("yes pw") + ":19700:0:99999:7:::\n");
    struct Case {
        std::string user;
        std::string password;
        int code;  // 0: accepted
    };
    const Case cases[] = {
        {"alice", "alice's pw", 0},
        {"admin1", "s3cret \"admin\" pw", 0},
        {"yes", "yes pw", 0},
        {"alice", "alice's p", authenticationFailed},
        {"alice", "", authenticationFailed},
        {"yes", "yes pW", authenticationFailed},
        {"locked", "", authenticationFailed},
        {"locked", "!", authenticationFailed},
        {"ghost", "anything", recordNotFound},
    };
    DirectoryTool tool({}, runner_, kToolTimeout);
    for (const auto& each : cases) {
        const auto verified = tool.verifyPassword(each.user, each.password);
        EXPECT_EQ(verified ? 0 : verified.error().code, each.code)
            << each.user << " " << each.password;
        if (!verified && !each.password.empty()) {
            EXPECT_EQ(verified.error().description.find(each.password), std::string::npos);
        }
    }
    EXPECT_TRUE(user("alice")->verifyPassword("alice's pw"));
    EXPECT_EQ(node_->setCredentials("admin1", "wrong").error().code, authenticationFailed);
    EXPECT_TRUE(node_->setCredentials("admin1", "s3cret \"admin\" pw"));
    EXPECT_TRUE(runner_.requests().empty());
}

TEST_F(LinuxDirectoryTest, PasswordChangeReachesChpasswdOnlyOnItsInput) {
    const std::string secret = "n3w: pass \\ word";
    ASSERT_TRUE(user("alice")->changePassword(secret));

    EXPECT_TRUE(testing::passwordVerifies(root_.path(), "alice", secret));
    EXPECT_FALSE(testing::passwordVerifies(root_.path(), "alice", "alice's pw"));
    EXPECT_TRUE(user("alice")->verifyPassword(secret));
    const auto requests = runner_.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].arguments,
              (std::vector<std::string>{"/usr/bin/flock", "-w", "30", "-E", "75",
                                        (root_.path() / "etc").string(), "/usr/sbin/chpasswd",
                                        "--root", root_.path().string(), "-c", "SHA512"}));
    EXPECT_EQ(requests[0].input, "alice:" + secret + "\n");

    // Texts that would end chpasswd's line early never reach it.
    EXPECT_EQ(user("alice")->changePassword("one\nadmin1:taken").error().code, invalidName);
    EXPECT_EQ(runner_.requests().size(), 1u);
    EXPECT_TRUE(testing::passwordVerifies(root_.path(), "admin1", "s3cret \"admin\" pw"));

    // An account chpasswd does not know is a failure with its words, not a success.
    root_.writeFile("other/passwd", "ghost:x:1500:1500::/home/ghost:/bin/sh\n");
    UserDatabaseDirectory elsewhere(
        {root_.path() / "other/passwd", std::nullopt, std::nullopt, std::nullopt}, runner_,
        kToolTimeout);
    auto ghost = elsewhere.openLocalNode(Session::standard)
                     .value()
                     ->recordWithName(RecordType::users, "ghost");
    const auto refused = ghost.value()->changePassword("whatever");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, toolFailed);
    EXPECT_NE(refused.error().description.find("user 'ghost' does not exist"), std::string::npos);
}

TEST_F(LinuxDirectoryTest, PasswordChangeWaitsWhileAnAccountScriptHoldsTheLock) {
    const int folder = ::open((root_.path() / "etc").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    ASSERT_EQ(::flock(folder, LOCK_EX), 0);
    std::atomic<bool> changed = false;
    std::jthread change([&] { changed = user("alice")->changePassword("after the lock").ok(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(testing::passwordVerifies(root_.path(), "alice", "alice's pw"));
    ::close(folder);
    change.join();
    EXPECT_TRUE(changed);
    EXPECT_TRUE(testing::passwordVerifies(root_.path(), "alice", "after the lock"));
}

TEST_F(LinuxDirectoryTest, NativeAttributesLiveInARootOnlyStore) {
    const std::string mark = std::string(kNativePrefix) + "_Mark";
    EXPECT_EQ(user("alice")->valuesForAttribute(mark).error().code, attributeNotFound);
    ASSERT_TRUE(user("alice")->setValues(mark, {"1", "two words"}));
    ASSERT_TRUE(user("alice")->setValues(std::string(kNativePrefix) + "hint", {"my hint"}));

    EXPECT_EQ(allTexts(user("alice")->valuesForAttribute(mark).value()),
              (std::vector<std::string>{"1", "two words"}));
    EXPECT_EQ(user("admin1")->valuesForAttribute(mark).error().code, attributeNotFound);
    const auto marked =
        node_->query({RecordType::users, mark, "two words", {}, std::nullopt}).value();
    ASSERT_EQ(marked.size(), 1u);
    EXPECT_EQ(marked.front()->description(), "/Users/alice");

    struct stat file {};
    struct stat folder {};
    ASSERT_EQ(::stat(storeFile("alice").c_str(), &file), 0);
    ASSERT_EQ(::stat(storeFile("alice").parent_path().c_str(), &folder), 0);
    EXPECT_EQ(file.st_mode & 07777, 0600u);
    EXPECT_EQ(folder.st_mode & 07777, 0700u);
    EXPECT_EQ(file.st_uid, 0u);

    // The account files stay the account tools' own.
    EXPECT_EQ(user("alice")->setValues(kFullName, {"Mallory"}).error().code, permissionDenied);
    EXPECT_EQ(allTexts(user("alice")->valuesForAttribute(kFullName).value())->front(), "Alice");
}

TEST_F(LinuxDirectoryTest, StoreRefusesFilesSomeoneElseCouldHavePlaced) {
    const std::string mark = std::string(kNativePrefix) + "_Mark";
    ASSERT_TRUE(user("admin1")->setValues(mark, {"planted"}));
    const fs::path planted = storeFile("admin1");
    struct Case {
        const char* what;
        std::function<void()> place;
    };
    const Case cases[] = {
        {"a symbolic link",
         [&] {
             fs::remove(storeFile("alice"));
             fs::create_symlink(planted, storeFile("alice"));
         }},
        {"a file others may write",
         [&] {
             fs::remove(storeFile("alice"));
             fs::copy_file(planted, storeFile("alice"));
             fs::permissions(storeFile("alice"), fs::perms::others_write, fs::perm_options::add);
         }},
        {"a file its group may write",
         [&] {
             fs::remove(storeFile("alice"));
             fs::copy_file(planted, storeFile("alice"));
             fs::permissions(storeFile("alice"), fs::perms::group_write, fs::perm_options::add);
         }},
    };
    for (const auto& each : cases) {
        each.place();
        EXPECT_EQ(user("alice")->valuesForAttribute(mark).error().code, permissionDenied)
            << each.what;
        EXPECT_EQ(user("alice")->setValues(mark, {"mine"}).error().code, permissionDenied)
            << each.what;
    }
    EXPECT_EQ(allTexts(user("admin1")->valuesForAttribute(mark).value())->front(), "planted");
}

}  // namespace
}  // namespace corvane::directory
