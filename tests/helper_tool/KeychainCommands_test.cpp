#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/helper_tool/RunningHelper.h"
#include "tests/support/TempRoot.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::callHelper;
using testing::scriptRequest;

const std::string kKeychain = "/Library/Keychains/System.keychain";
const std::string kAccount = "com.brimlow.Corvane-Vorn.HMAC.key";
const std::string kNotFound =
    "security: SecKeychainSearchCopyNext: The specified item could not be found in the "
    "keychain.\n";

struct Outcome {
    std::string output;
    int status = -1;
};

class KeychainCommandsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        helper_ = std::make_unique<testing::RunningHelper>(root_.path());
        ASSERT_TRUE(helper_->ready()) << helper_->log();
    }
    void TearDown() override {
        helper_->stop();
        EXPECT_EQ(helper_->sanitizerReport(), "");
    }

    Outcome run(std::vector<std::string> arguments, std::vector<std::size_t> secret = {}) {
        auto outcome = callHelper(scriptRequest(std::move(arguments), std::move(secret)));
        EXPECT_TRUE(outcome.result && outcome.result->ok());
        if (!outcome.result || !outcome.result->ok()) {
            return {};
        }
        const auto& reply = outcome.result->value();
        EXPECT_FALSE(reply.error.has_value());
        return Outcome{reply.output.value_or(""), reply.exitStatus.value_or(-1)};
    }

    Outcome store(const std::string& value, const std::string& keychain = kKeychain) {
        return run({"security", "add-generic-password", "-U", "-a", kAccount, "-s", kAccount, "-w",
                    "key:" + value, keychain},
                   {8});
    }
    Outcome find() {
        return run(
            {"security", "find-generic-password", "-a", kAccount, "-s", kAccount, "-w", kKeychain});
    }
    Outcome remove() {
        return run(
            {"security", "delete-generic-password", "-a", kAccount, "-s", kAccount, kKeychain});
    }

    testing::TempRoot root_;
    std::unique_ptr<testing::RunningHelper> helper_;
};

TEST_F(KeychainCommandsTest, ItemIsStoredReadAndRemovedWithoutAChildOrAValueInTheLog) {
    const std::string value = "s3cr3t-Value-4711";
    Outcome stored = store(value);
    EXPECT_EQ(stored.output, "");
    EXPECT_EQ(stored.status, 0);
    Outcome found = find();
    EXPECT_EQ(found.output, "key:" + value + "\n");
    EXPECT_EQ(found.status, 0);

    const fs::path file = root_.path() / "Library/Keychains/System.keychain";
    struct stat status {};
    ASSERT_EQ(::stat(file.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    EXPECT_EQ(status.st_uid, 0u);
    std::stringstream content;
    content << std::ifstream(file, std::ios::binary).rdbuf();
    EXPECT_EQ(content.str().find(value), std::string::npos);

    Outcome removed = remove();
    EXPECT_EQ(removed.output, "");
    EXPECT_EQ(removed.status, 0);
    for (const Outcome& missing : {find(), remove()}) {
        EXPECT_EQ(missing.output, kNotFound);
        EXPECT_EQ(missing.status, 44);
    }

    const std::string log = helper_->log();
    EXPECT_EQ(log.find(value), std::string::npos) << log;
    EXPECT_NE(log.find("****"), std::string::npos);
    // No child ran: the executing service never saw these vectors.
    EXPECT_EQ(log.find("HelperExecutionService executeScript:got called"), std::string::npos);
}

TEST_F(KeychainCommandsTest, FailuresAndUnknownOptionsAreReportedAsTheToolWould) {
    fs::create_directories(root_.path() / "Library/Keychains/System.keychain");
    Outcome stored = store("x");
    EXPECT_EQ(stored.output.rfind("security: ", 0), 0u) << stored.output;
    EXPECT_EQ(stored.status, 1);

    Outcome usage = run({"security", "delete-generic-password", "-Z", "-a", kAccount, kKeychain});
    EXPECT_EQ(usage.output, "security: delete-generic-password: unknown option -Z\n");
    EXPECT_EQ(usage.status, 2);
}

TEST_F(KeychainCommandsTest, OtherSecurityVectorsTakeTheOrdinaryRoad) {
    for (const auto& arguments : std::vector<std::vector<std::string>>{
             {"security", "list-keychains"},
             {"security", "find-generic-password", "-a", kAccount, "-s", kAccount, "-w"},
             {"security", "find-generic-password", "-a", kAccount, "-s", kAccount, kKeychain}}) {
        Outcome outcome = run(arguments);
        EXPECT_EQ(outcome.output, "env: security: No such file or directory\n");
        EXPECT_EQ(outcome.status, 127);
    }
}

}  // namespace
}  // namespace corvane
