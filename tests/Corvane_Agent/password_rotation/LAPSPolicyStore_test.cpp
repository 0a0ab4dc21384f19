#include "Corvane_Agent/password_rotation/LAPSPolicyStore.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "Corvane_Agent/core/Utility.h"
#include "tests/Corvane_Agent/core/SettingsTestSupport.h"

namespace corvane::testing {
namespace {

using std::chrono::seconds;
const Clock::TimePoint kMarch5(seconds(1709647509));  // 2024-03-05 14:05:09 UTC

std::string fileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class LAPSPolicyStoreTest : public SettingsTest {
  protected:
    LAPSPolicyStoreTest() { installBundle(); }

    LAPSPolicyStore store(const EncryptionManager& cipher = EncryptionManager::shared()) {
        return LAPSPolicyStore({preferences(), plist_, cipher, clock_});
    }
    static JLAPSModel samplePolicy() {
        JLAPSModel policy;
        policy.enabled = true;
        policy.name = "Admins";
        policy.createAccountIfNotPresent = true;
        policy.rotatePasswordWhenOnline = true;
        policy.passwordComplexity = JLAPSModel::PasswordComplexityModel::complex;
        policy.passwordLength = 24;
        policy.rotationFrequency = 3;
        policy.frequencyPeriod = JLAPSModel::FrequencyPeriodModel::hours;
        policy.lastUpdatedTime = kMarch5;
        policy.users = {{"ladmin", "s3cret"}, {"helpdesk", "p\"w"}};
        return policy;
    }
    std::optional<std::string> plistText() const {
        const auto content = readWorking();
        if (!content || !content->count("Corvane-LAPS")) {
            return std::nullopt;
        }
        const auto* text = content->at("Corvane-LAPS").getIf<PlistValue::Text>();
        return text ? std::optional<std::string>(*text) : std::nullopt;
    }
    std::string filesBytes() const {
        return fileBytes(preferences().domainFile()) + "|" + workingBytes();
    }

    PlistStore plist_;
    ManualClock clock_{kMarch5 + seconds(3600)};
};

TEST_F(LAPSPolicyStoreTest, StoresOneEncipheredJsonInBothPlacesAndLoadsItBack) {
    const JLAPSModel policy = samplePolicy();
    ASSERT_TRUE(store().store(policy));

    const auto preference = preferences().string("Corvane-LAPS");
    ASSERT_TRUE(preference);
    EXPECT_EQ(plistText(), preference);
    const auto json = EncryptionManager::shared().decryptFromBase64(*preference);
    ASSERT_TRUE(json);
    EXPECT_NE(json->find('\n'), std::string::npos) << "pretty-printed";
    const auto parsed = nlohmann::json::parse(*json);
    EXPECT_EQ(parsed.size(), 14u);
    EXPECT_EQ(parsed["LapsEnable"], true);
    EXPECT_EQ(parsed["DefaultAdminAccount"], false);
    EXPECT_EQ(parsed["Platform"], "MacOS");
    EXPECT_EQ(parsed["PasswordComplexity"], "Complex");
    EXPECT_EQ(parsed["FrequencyPeriod"], "Hours");
    EXPECT_EQ(parsed["PasswordLength"], 24);
    EXPECT_EQ(parsed["LastUpdatedTime"], "2024-03-05T14:05:09Z");
    EXPECT_EQ(parsed["UserJSON"][1]["Password"], "p\"w");
    EXPECT_EQ(Utility::getValue(EncryptedSettingKey::corvaneLAPS), *json);
    EXPECT_TRUE(log_->contains("Value successfully added into plist."));
    EXPECT_TRUE(log_->contains("Value successfully saved into plist."));

    EXPECT_EQ(store().load(), policy);
    // Through the shared services, as the policy's users construct it.
    EXPECT_EQ(LAPSPolicyStore().load(), policy);

    store().remove();
    EXPECT_FALSE(preferences().object("Corvane-LAPS"));
    EXPECT_FALSE(plistText());
    EXPECT_TRUE(log_->has(LogLevel::INFO, "status for Corvane-LAPS: nil"));
    const JLAPSModel fresh = store().load();
    EXPECT_FALSE(fresh.enabled);
    EXPECT_EQ(fresh.passwordLength, 8);
    EXPECT_TRUE(fresh.users.empty());
    EXPECT_EQ(fresh.lastUpdatedTime, clock_.now());
}

// Readers never write: neither the preferences (whose change wakes the managed-configuration
// handling) nor the plist changes, whatever is stored.
TEST_F(LAPSPolicyStoreTest, LoadsFromFourThreadsWriteNothing) {
    const JLAPSModel policy = samplePolicy();
    ASSERT_TRUE(store().store(policy));
    const std::string before = filesBytes();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 25; ++i) {
                EXPECT_EQ(store().load(), policy);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(filesBytes(), before);
}

TEST_F(LAPSPolicyStoreTest, UnreadableStoredValuesLoadAsDefaultsWithoutWriting) {
    const std::vector<std::string> stored = {
        "not base64 at all", "QUJDRA==",  // Base64 that does not decipher
        enciphered("{not json"), enciphered("[1, 2]"), enciphered("")};
    for (const auto& value : stored) {
        preferences().set("Corvane-LAPS", PlistValue(value));
        const std::string before = filesBytes();
        const JLAPSModel loaded = store().load();
        EXPECT_FALSE(loaded.enabled) << value;
        EXPECT_EQ(loaded.passwordLength, 8) << value;
        EXPECT_EQ(filesBytes(), before) << value;
    }
}

TEST_F(LAPSPolicyStoreTest, EncipheringFailureKeepsTheStoredPolicy) {
    const JLAPSModel policy = samplePolicy();
    ASSERT_TRUE(store().store(policy));
    const std::string before = filesBytes();

    const EncryptionManager broken("short", "Test-Init-Vector");
    JLAPSModel newer = policy;
    newer.enabled = false;
    EXPECT_FALSE(store(broken).store(newer));
    EXPECT_EQ(filesBytes(), before);
    EXPECT_EQ(store().load(), policy);
}

}  // namespace
}  // namespace corvane::testing
