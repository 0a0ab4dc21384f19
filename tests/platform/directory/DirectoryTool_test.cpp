#include "platform/directory/DirectoryTool.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "platform/directory/UserDatabaseDirectory.h"
#include "platform/process/ProcessRunner.h"
#include "tests/support/StubTools.h"
#include "tests/support/TempRoot.h"

namespace corvane::directory {
namespace {

using namespace std::chrono_literals;

constexpr auto kTimeout = std::chrono::seconds(20);

// Records of the fixture database, reaching the stateful stub of the directory tool on PATH.
class DirectoryToolTest : public ::testing::Test {
  protected:
    DirectoryToolTest() {
        root_.writeFile("etc/passwd",
                        "alice:x:501:20:Alice:/home/alice:/bin/bash\n"
                        "admin1:x:502:20:Admin:/home/admin1:/bin/bash\n");
        root_.writeFile("etc/group", "admin:x:80:admin1\n");
        root_.writeFile("tmp/stubs/dscl.state",
                        "password alice alice's pw\n"
                        "password admin1 s3cret \"admin\" pw\n"
                        "value alice dsAttrTypeNative:_Mark string yes\n"
                        "value alice dsAttrTypeNative:_Mark data aGk=\n");
        const char* path = ::getenv("PATH");
        previousPath_ = path != nullptr ? path : "/usr/bin:/bin";
        usePath(corvane::testing::fixturesBin() + ":" + previousPath_);
        node_ = directory_.openLocalNode(Session::standard).value();
    }
    ~DirectoryToolTest() override { usePath(previousPath_); }

    static void usePath(const std::string& path) { ::setenv("PATH", path.c_str(), 1); }
    std::shared_ptr<Record> user(const std::string& name) {
        return node_->recordWithName(RecordType::users, name).value();
    }
    std::string stubFile(const std::string& name) const {
        std::ifstream in(root_.path() / "tmp/stubs" / name);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    testing::TempRoot root_;
    ManualClock clock_;
    process::SystemProcessRunner runner_{clock_};
    UserDatabaseDirectory directory_{
        UserDatabaseSources{root_.path() / "etc/passwd", root_.path() / "etc/group"}, runner_,
        kTimeout};
    std::shared_ptr<Node> node_;
    std::string previousPath_;
};

TEST_F(DirectoryToolTest, NativeAttributeReadsTextsAndData) {
    const auto values = user("alice")->valuesForAttribute("dsAttrTypeNative:_Mark").value();
    EXPECT_EQ(values, (AttributeValues{std::string("yes"), Bytes{'h', 'i'}}));
    EXPECT_EQ(allTexts(values), std::nullopt);
    EXPECT_EQ(user("alice")->valuesForAttribute("dsAttrTypeNative:_Other").error().code,
              attributeNotFound);
}

TEST_F(DirectoryToolTest, SecretsReachTheToolOnlyOnStandardInput) {
    const std::string adminPassword = "s3cret \"admin\" pw";
    ASSERT_TRUE(node_->setCredentials("admin1", adminPassword).ok());
    auto alice = user("alice");
    ASSERT_TRUE(alice->setValues("dsAttrTypeNative:_Data", {"enciphered value"}).ok());
    EXPECT_EQ(alice->valuesForAttribute("dsAttrTypeNative:_Data").value(),
              (AttributeValues{std::string("enciphered value")}));
    EXPECT_TRUE(alice->verifyPassword("alice's pw").ok());
    ASSERT_TRUE(alice->changePassword("new \\ pw").ok());
    EXPECT_TRUE(alice->verifyPassword("new \\ pw").ok());
    EXPECT_FALSE(alice->verifyPassword("alice's pw").ok());

    const std::string arguments = stubFile("dscl.args");
    for (const auto* secret : {"s3cret", "enciphered", "alice's", "new \\"}) {
        EXPECT_EQ(arguments.find(secret), std::string::npos) << secret;
    }
}

TEST_F(DirectoryToolTest, RefusalsComeBackAsFullErrors) {
    const auto refused = node_->setCredentials("admin1", "wrong").error();
    EXPECT_EQ(refused.domain, kErrorDomain);
    EXPECT_EQ(refused.code, -14090);
    EXPECT_EQ(refused.description, "DS Error: -14090 (eDSAuthFailed)");
    EXPECT_EQ(refused.userInfo,
              (std::map<std::string, std::string>{{"status", "1"}, {"tool", "dscl"}}));

    root_.writeFile("tmp/stubs/dscl.failwrite", "");
    EXPECT_EQ(user("alice")->setValues("dsAttrTypeNative:_Data", {"v"}).error().code, -14120);
    EXPECT_EQ(user("alice")->changePassword("x").error().code, -14120);
}

TEST_F(DirectoryToolTest, UnusableNamesAndTextsNeverReachTheTool) {
    DirectoryTool tool(runner_, kTimeout);
    for (const auto* name : {"", ".", "..", "../alice", "a/b", "a\nb"}) {
        EXPECT_EQ(tool.verifyPassword(name, "pw").error().code, invalidName) << name;
        EXPECT_EQ(tool.readValues(RecordType::users, name, "dsAttrTypeNative:_Mark").error().code,
                  invalidName);
    }
    EXPECT_EQ(tool.readValues(RecordType::users, "alice", "-delete").error().code, invalidName);
    EXPECT_EQ(tool.verifyPassword("alice", "line\nbreak").error().code, invalidName);
    EXPECT_FALSE(std::filesystem::exists(root_.path() / "tmp/stubs/dscl.args"));
}

TEST_F(DirectoryToolTest, MissingToolIsNamed) {
    usePath((root_.path() / "empty").string());
    const auto missing = user("alice")->verifyPassword("alice's pw").error();
    EXPECT_EQ(missing.code, toolMissing);
    EXPECT_EQ(missing.description, "env: dscl: No such file or directory");
    EXPECT_EQ(user("alice")->valuesForAttribute("dsAttrTypeNative:_Mark").error().code,
              toolMissing);
}

TEST_F(DirectoryToolTest, SilentToolEndsAtTheTimeout) {
    root_.writeFile("tmp/stubs/dscl.hang", "");
    auto alice = user("alice");
    auto answer = std::async(std::launch::async, [&] { return alice->verifyPassword("pw"); });
    // The time-out is armed once the child runs: advance until the call has ended.
    while (answer.wait_for(1ms) != std::future_status::ready) {
        clock_.advance(kTimeout);
    }
    const auto timedOut = answer.get().error();
    EXPECT_EQ(timedOut.code, toolTimedOut);
    EXPECT_EQ(timedOut.description, "dscl did not answer within 20 seconds");
}

}  // namespace
}  // namespace corvane::directory
