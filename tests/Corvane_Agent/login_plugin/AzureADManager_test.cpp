#include <gtest/gtest.h>

#include <thread>
#include <utility>

#include "Corvane_Agent/core/EncryptionManager.h"
#include "Corvane_Agent/login_plugin/AzureADManager.h"
#include "tests/Corvane_Agent/core/SettingsTestSupport.h"
#include "tests/support/Delivered.h"
#include "tests/support/TempRoot.h"

namespace corvane::testing {
namespace {

class AzureAD : public ::testing::Test {
  protected:
    static std::string enciphered(const std::string& text) {
        return *EncryptionManager::shared().encryptToBase64(text);
    }
    // Runs no main-queue block while it waits, as when a stopped display holds the main thread.
    login::AzureADManager::Details details() {
        const auto caller = std::this_thread::get_id();
        Delivered<std::pair<login::AzureADManager::Details, bool>> answer;
        login::AzureADManager::getAADDetails([&](login::AzureADManager::Details given) {
            answer.set({std::move(given), std::this_thread::get_id() == caller});
        });
        const auto received = answer.wait();
        EXPECT_TRUE(received.has_value());
        EXPECT_FALSE(answer.onMain());
        EXPECT_FALSE(received && received->second) << "the completion ran on the caller's stack";
        return received ? received->first : login::AzureADManager::Details{};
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
