#include <gtest/gtest.h>

#include <fstream>

#include "tests/Corvane_Agent/accounts/ServiceAccountLifecycleBed.h"
#include "tests/Corvane_Agent/core/RootStepsTestSupport.h"
#include "tests/support/FileReads.h"

// The account-creation script run as root by the real helper tool: the recording stub stands in
// for "CreateServiceAccount.sh" and tells which argument vector reached it.
namespace corvane {
namespace {

class ServiceAccountCreationScriptTest : public testing::RootStepsTest {
  protected:
    std::shared_ptr<ServiceAccountManager> manager() {
        auto environment = lifecycle_.managerEnvironment();
        environment.helper = &bed_.remote;
        return ServiceAccountManager::make(std::move(environment));
    }

    testing::LifecycleBed lifecycle_;
};

TEST_F(ServiceAccountCreationScriptTest, ScriptGetsTheVectorAndTheHelperLogMasksBothPasswords) {
    installStub("CreateServiceAccount.sh", "Done\n");
    const auto input = stubFolder() / "CreateServiceAccount.sh.input";
    // The passwords reach the script on its standard input, "-" standing in their place.
    struct Case {
        std::optional<std::string> admin;
        bool tokenFlag;
        std::vector<std::string> expected;
        std::string passwords;
    };
    const std::vector<Case> cases{
        {"admin",
         true,
         {"corvaneserviceaccount", "-", "true", "admin", "-"},
         "SER123Ab#45678\nTyped pw \n"},
        {"", true, {"corvaneserviceaccount", "-", "true", "-"}, "SER123Ab#45678\nTyped pw \n"},
        {"admin", false, {"corvaneserviceaccount", "-", "false"}, "SER123Ab#45678\n"},
    };
    for (const auto& c : cases) {
        std::ofstream(input, std::ios::trunc);
        testing::CallWaiter<std::optional<std::string>> done;
        manager()->createServiceAccount("corvaneserviceaccount", "SER123Ab#45678", c.tokenFlag,
                                        true, c.admin, std::string("Typed pw "), done.completion());
        const auto message = done.wait();
        ASSERT_TRUE(message.has_value());
        EXPECT_EQ(*message, std::nullopt);
        ASSERT_FALSE(stubCalls("CreateServiceAccount.sh").empty());
        EXPECT_EQ(stubCalls("CreateServiceAccount.sh").back(), c.expected);
        EXPECT_EQ(testing::readFile(input), c.passwords);
    }
    EXPECT_EQ(stubCalls("CreateServiceAccount.sh").size(), cases.size());
    const std::string helperLog = bed_.helperLog();
    EXPECT_NE(helperLog.find("****"), std::string::npos);
    EXPECT_EQ(helperLog.find("SER123Ab#45678"), std::string::npos);
    EXPECT_EQ(helperLog.find("Typed pw"), std::string::npos);
}

}  // namespace
}  // namespace corvane
