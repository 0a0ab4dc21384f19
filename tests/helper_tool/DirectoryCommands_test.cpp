#include <gtest/gtest.h>

#include <filesystem>

#include "platform/directory/AttributeStore.h"
#include "platform/directory/DirectoryLimits.h"
#include "platform/paths/Paths.h"
#include "tests/Corvane_Agent/shell/LocalAccountFiles.h"
#include "tests/helper_tool/RunningHelper.h"
#include "tests/support/TempRoot.h"

namespace corvane {
namespace {

using testing::callHelper;
using testing::scriptRequest;

const std::string kAdminPassword = "adm1n pw";
const std::string kNewPassword = "n3w-Secret-4711";

// The real helper over the accounts of a throw-away root: dscl and sysadminctl vectors never run
// a child (no such program exists here), the helper serves them itself.
class DirectoryCommandsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testing::writeAccountFiles(root_.path(),
                                   {{"_corvaneservice", 999, "Service", kAdminPassword, true},
                                    {"daisy", 1000, "Daisy", "old pw", false}});
        helper_ = std::make_unique<testing::RunningHelper>(root_.path());
        ASSERT_TRUE(helper_->ready()) << helper_->log();
    }
    void TearDown() override {
        helper_->stop();
        EXPECT_EQ(helper_->sanitizerReport(), "");
    }

    helper_protocol::Reply run(std::vector<std::string> arguments,
                               std::vector<std::size_t> secret = {}) {
        auto outcome = callHelper(scriptRequest(std::move(arguments), std::move(secret)));
        EXPECT_TRUE(outcome.result && outcome.result->ok());
        return outcome.result && outcome.result->ok() ? outcome.result->value()
                                                      : helper_protocol::Reply{};
    }
    helper_protocol::Reply reset(const std::string& adminPassword, const std::string& target) {
        return run({"sysadminctl", "-adminUser", "_corvaneservice", "-adminPassword", adminPassword,
                    "-resetPasswordFor", target, "-newPassword", kNewPassword},
                   {4, 8});
    }

    testing::TempRoot root_;
    std::unique_ptr<testing::RunningHelper> helper_;
};

TEST_F(DirectoryCommandsTest, SecureTokenCallsFailSayingLinuxHasNone) {
    for (const auto& arguments : std::vector<std::vector<std::string>>{
             {"sysadminctl", "-secureTokenStatus", "daisy"},
             {"sysadminctl", "-secureTokenOn", "daisy", "-password", "old pw", "-adminUser",
              "_corvaneservice", "-adminPassword", kAdminPassword},
             {"sysadminctl", "-secureTokenOff", "daisy", "-password", "old pw", "-adminUser",
              "_corvaneservice", "-adminPassword", kAdminPassword}}) {
        const auto reply = run(arguments);
        EXPECT_FALSE(reply.output.has_value()) << arguments[1];
        ASSERT_TRUE(reply.error.has_value()) << arguments[1];
        EXPECT_NE(reply.error->description.find("Linux has no secure token"), std::string::npos);
    }
    EXPECT_EQ(helper_->log().find(kAdminPassword), std::string::npos);
}

TEST_F(DirectoryCommandsTest, HintIsKeptAsANativeAttributeOfTheAccount) {
    auto hint = run({"dscl", ".", "-create", "/Users/daisy", "hint", "my", "hint"});
    EXPECT_EQ(hint.output, "");
    EXPECT_EQ(hint.exitStatus, 0);
    const directory::AttributeStore store(paths::resolve(directory::kAttributeStoreFolder));
    EXPECT_EQ(directory::allTexts(store.read("daisy", "dsAttrTypeNative:hint").value()),
              (std::vector<std::string>{"my", "hint"}));

    for (const auto& arguments : std::vector<std::vector<std::string>>{
             {"dscl", ".", "-create", "/Users/ghost", "hint", "x"},
             {"dscl", ".", "-create", "/Users/../daisy", "hint", "x"},
             {"dscl", ".", "-delete", "/Users/daisy"}}) {
        const auto refused = run(arguments);
        EXPECT_EQ(refused.exitStatus, 1) << arguments[3];
        EXPECT_EQ(refused.output->rfind("dscl: ", 0), 0u) << *refused.output;
    }
    EXPECT_EQ(directory::allTexts(store.read("daisy", "dsAttrTypeNative:hint").value())->front(),
              "my");
}

// The password script of the maintenance folder cannot keep a hint on a Linux account; the helper
// keeps it once the change has succeeded, and only then.
TEST_F(DirectoryCommandsTest, HintOfASuccessfulPasswordScriptRunIsKeptWithTheAccount) {
    const auto scripts = paths::resolve(helper_protocol::kScriptFolderPath);
    std::filesystem::create_directories(scripts);
    for (const char* script : {"AccountCommon.sh", "ChangePassword.sh"}) {
        std::filesystem::copy_file(
            std::filesystem::path(CORVANE_SOURCE_DIR "/scripts/launchhd") / script,
            scripts / script);
    }
    const auto change = [&](const std::string& current, const std::string& hint) {
        return run({(scripts / "ChangePassword.sh").string(), "-u", "daisy", "-o", current, "-n",
                    kNewPassword, "-h", hint},
                   {4, 6});
    };
    const directory::AttributeStore store(paths::resolve(directory::kAttributeStoreFolder));
    const auto storedHint = [&]() -> std::optional<std::vector<std::string>> {
        const auto values = store.read("daisy", "dsAttrTypeNative:hint");
        return values ? directory::allTexts(values.value()) : std::nullopt;
    };

    const auto refused = change("wrong", "refused hint");
    EXPECT_EQ(refused.exitStatus, 1);
    EXPECT_EQ(storedHint(), std::nullopt);

    const auto changed = change("old pw", "-u");
    EXPECT_EQ(changed.exitStatus, 0) << changed.output.value_or("");
    EXPECT_TRUE(testing::passwordVerifies(root_.path(), "daisy", kNewPassword));
    EXPECT_EQ(storedHint(), std::vector<std::string>{"-u"});
}

TEST_F(DirectoryCommandsTest, ResetChecksTheAdministratorThenChangesThePassword) {
    struct Case {
        std::string adminPassword;
        std::string target;
        std::string marker;  // what the output holds; "" for success
    };
    const Case cases[] = {
        {"wrong", "daisy", "Permission denied"},
        {kAdminPassword, "ghost", "eDSUnknownNodeName"},
        {kAdminPassword, "daisy", ""},
    };
    for (const auto& each : cases) {
        const auto reply = reset(each.adminPassword, each.target);
        ASSERT_TRUE(reply.output.has_value());
        if (each.marker.empty()) {
            EXPECT_EQ(*reply.output, "");
            EXPECT_EQ(reply.exitStatus, 0);
        } else {
            EXPECT_NE(reply.output->find(each.marker), std::string::npos) << *reply.output;
            EXPECT_EQ(reply.exitStatus, 1);
            EXPECT_TRUE(testing::passwordVerifies(root_.path(), "daisy", "old pw"));
        }
    }
    EXPECT_TRUE(testing::passwordVerifies(root_.path(), "daisy", kNewPassword));
    EXPECT_FALSE(testing::passwordVerifies(root_.path(), "daisy", "old pw"));
    const std::string log = helper_->log();
    EXPECT_EQ(log.find(kNewPassword), std::string::npos) << log;
    EXPECT_EQ(log.find(kAdminPassword), std::string::npos) << log;
    EXPECT_EQ(log.find("HelperExecutionService executeScript:got called"), std::string::npos);
}

}  // namespace
}  // namespace corvane
