#include <gtest/gtest.h>

#include "Corvane_Agent/core/EncryptionManager.h"
#include "Corvane_Agent/login_plugin/AzureADManager.h"
#include "tests/Corvane_Agent/core/SettingsTestSupport.h"
#include "tests/support/MainLoop.h"
#include "tests/support/TempRoot.h"

namespace corvane::testing {
namespace {

class AzureAD : public ::testing::Test {
  protected:
    static std::string enciphered(const std::string& text) {
        return *EncryptionManager::shared().encryptToBase64(text);
    }
    login::AzureADManager::Details details() {
        std::optional<login::AzureADManager::Details> answer;
        int calls = 0;
        login::AzureADManager::getAADDetails([&](login::AzureADManager::Details given) {
            answer = std::move(given);
            ++calls;
        });
        EXPECT_FALSE(answer) << "the completion waits for the main loop";
        pumpMainUntilIdle();
        EXPECT_EQ(calls, 1);
        return answer.value_or(login::AzureADManager::Details{});
    }

    TempRoot root_;
    TestAgentSettings settings_;
};

TEST_F(AzureAD, DecipheredValuesAndThoseThatFailAreLeftOut) {
    EXPECT_TRUE(details().empty());

    UserDefaults& defaults = UserDefaults::standard();
    defaults.set("AADDeviceID", enciphered("dev-1"));
    defaults.set("AADTenantID", enciphered("tenant"));
    defaults.set("AADUserName", enciphered("ann@corp"));
    EXPECT_EQ(details(), (login::AzureADManager::Details{{"AADDeviceId", "dev-1"},
                                                         {"AADTenantId", "tenant"},
                                                         {"AADUserName", "ann@corp"}}));

    defaults.set("AADDeviceID", "not base64!");
    defaults.set("AADTenantID", "QUJDRA==");  // Base64, but no cipher text
    EXPECT_EQ(details(), (login::AzureADManager::Details{{"AADUserName", "ann@corp"}}));
}

TEST_F(AzureAD, ClearingRemovesTheTextKeys) {
    UserDefaults& defaults = UserDefaults::standard();
    for (const char* key : {"AADClientID", "EnableAADConditionalAccess", "AADTenantID",
                            "AADDeviceID", "AADUserName", "AADConditionalAccessConfig"}) {
        defaults.set(key, enciphered("v"));
    }
    defaults.set("Other", "kept");
    login::AzureADManager::clearAADConfiguration();
    for (const char* key : {"AADClientID", "EnableAADConditionalAccess", "AADTenantID",
                            "AADDeviceID", "AADUserName", "AADConditionalAccessConfig"}) {
        EXPECT_FALSE(defaults.object(key)) << key;
    }
    EXPECT_EQ(defaults.string("Other"), "kept");
    EXPECT_TRUE(details().empty());

    bool answered = true;
    login::AzureADManager::getAADDeviceID(1,
                                          [&answered](bool registered) { answered = registered; });
    EXPECT_FALSE(answered);
}

}  // namespace
}  // namespace corvane::testing
