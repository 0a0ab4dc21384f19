#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Corvane_Agent/core/AgentConfig.h"
#include "Corvane_Agent/core/Encoding.h"
#include "Corvane_Agent/core/EncryptedSettingKey.h"
#include "Corvane_Agent/core/EncryptionManager.h"
#include "Corvane_Agent/core/Utility.h"
#include "platform/defaults/UserDefaults.h"
#include "tests/support/TempRoot.h"

namespace corvane {
namespace {

constexpr std::string_view kDomain = "com.brimlow.Corvane-Vorn";
constexpr std::string_view kDefaultServer = "https://configured-mdm.example";

class IdentityTest : public ::testing::Test {
  protected:
    void SetUp() override {
        previousConfig_ = AgentConfig::shared();
        AgentConfig config = AgentConfig::defaults();
        config.storedDataKeyMaterial =
            "Key-Material-16b-and-63-more-characters-that-the-cipher-never-reads-0123456789X";
        config.cipherIV = "Init-Vector-16ch";
        config.defaultServerPath = kDefaultServer;
        AgentConfig::setShared(config);
        previousDefaults_ =
            UserDefaults::setStandard(std::make_shared<UserDefaults>(std::string(kDomain)));
    }
    void TearDown() override {
        UserDefaults::setStandard(previousDefaults_);
        AgentConfig::setShared(previousConfig_);
    }

    static std::string enciphered(std::string_view plain) {
        return EncryptionManager::shared().encryptToBase64(plain).value();
    }

    // 32 cipher bytes whose last plain block ends in 0, which is no valid padding.
    static std::string badPaddingBase64() {
        const AgentConfig& config = AgentConfig::shared();
        std::vector<unsigned char> plain(32, 'p');
        plain.back() = 0;
        std::vector<unsigned char> out(48);
        int written = 0;
        EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
        EVP_EncryptInit_ex(
            context, EVP_aes_128_cbc(), nullptr,
            reinterpret_cast<const unsigned char*>(config.storedDataKeyMaterial.data()),
            reinterpret_cast<const unsigned char*>(config.cipherIV.data()));
        EVP_CIPHER_CTX_set_padding(context, 0);
        EVP_EncryptUpdate(context, out.data(), &written, plain.data(), 32);
        EVP_CIPHER_CTX_free(context);
        out.resize(static_cast<std::size_t>(written));
        EXPECT_EQ(out.size(), 32u);
        return base64Encode(out);
    }

    testing::TempRoot root_;
    AgentConfig previousConfig_;
    std::shared_ptr<UserDefaults> previousDefaults_;
};

TEST_F(IdentityTest, FreshDomainGivesDefaultServerAndEmptyTexts) {
    ::testing::internal::CaptureStdout();
    for (const auto key : {EncryptedSettingKey::custemerID, EncryptedSettingKey::deviceId,
                           EncryptedSettingKey::vendorID, EncryptedSettingKey::enrollmentType,
                           EncryptedSettingKey::corvaneLAPS, EncryptedSettingKey::deviceToken,
                           EncryptedSettingKey::chipInfo}) {
        EXPECT_EQ(Utility::getValue(key), "") << rawValue(key);
        EXPECT_FALSE(UserDefaults::standard().object(std::string(rawValue(key))).has_value());
    }
    ::testing::internal::GetCapturedStdout();

    EXPECT_EQ(Utility::getValue(EncryptedSettingKey::serverPath), kDefaultServer);
    const auto stored = UserDefaults(std::string(kDomain)).string("ServerPath");
    ASSERT_TRUE(stored.has_value());
    EXPECT_TRUE(isStrictBase64(*stored));
    EXPECT_EQ(EncryptionManager::shared().decryptFromBase64(*stored), kDefaultServer);
    EXPECT_EQ(Utility::getValue(EncryptedSettingKey::serverPath), kDefaultServer);
}

TEST_F(IdentityTest, StoredValuesAreDecipheredOrReturnedAsStored) {
    struct Case {
        EncryptedSettingKey key;
        PlistValue stored;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {EncryptedSettingKey::custemerID, enciphered("CUST-4711"), "CUST-4711"},
        {EncryptedSettingKey::corvaneLAPS, enciphered(R"({"rotate":true})"), R"({"rotate":true})"},
        {EncryptedSettingKey::custemerID, "abc-def", "abc-def"},
        {EncryptedSettingKey::custemerID, "abcd", ""},
        {EncryptedSettingKey::vendorID, enciphered("\xff\xfe"), ""},
        {EncryptedSettingKey::deviceId, PlistValue(42), ""},
        {EncryptedSettingKey::serverPath, "", std::string(kDefaultServer)},
        {EncryptedSettingKey::serverPath, badPaddingBase64(), std::string(kDefaultServer)},
        {EncryptedSettingKey::serverPath, PlistValue(7), std::string(kDefaultServer)},
        {EncryptedSettingKey::serverPath, "https://h", "https://h"},
        {EncryptedSettingKey::serverPath, enciphered("https://enrolled.example"),
         "https://enrolled.example"},
        {EncryptedSettingKey::deviceToken, "0A1B2C3D4E5F", "0A1B2C3D4E5F"},
        {EncryptedSettingKey::deviceToken, enciphered("token"), enciphered("token")},
        {EncryptedSettingKey::chipInfo, "abcd", "abcd"},
        {EncryptedSettingKey::chipInfo, PlistValue(true), ""},
    };
    for (const Case& c : cases) {
        const std::string preference(rawValue(c.key));
        ASSERT_TRUE(UserDefaults::standard().set(preference, c.stored));
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(Utility::getValue(c.key), c.expected) << preference << " " << c.expected;
        ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(UserDefaults::standard().object(preference), c.stored) << preference;
    }
}

// The failure goes to the log (EncryptionManager's tests read it there), not to the journal.
TEST_F(IdentityTest, ValueThatFailsToDecipherIsEmptyAndNotPrinted) {
    UserDefaults::standard().set("custemerID", "abcd");
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(Utility::getValue(EncryptedSettingKey::custemerID), "");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

TEST(EncryptedSettingKey, RawValuesInCaseOrderAndExactLookup) {
    const std::vector<std::string> raw = {"ServerPath",     "custemerID",  "deviceId",
                                          "vendorID",       "DeviceToken", "ChipInfo",
                                          "EnrollmentType", "Corvane-LAPS"};
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const auto key = static_cast<EncryptedSettingKey>(i);
        EXPECT_EQ(rawValue(key), raw[i]);
        EXPECT_EQ(encryptedSettingKeyFromRawValue(raw[i]), key);
    }
    for (const std::string_view other : {"serverpath", "customerID", "ServerPath ", ""}) {
        EXPECT_FALSE(encryptedSettingKeyFromRawValue(other).has_value()) << other;
    }
}

}  // namespace
}  // namespace corvane
