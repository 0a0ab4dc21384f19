#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "Corvane_Agent/core/CustomerDetailsSources.h"
#include "Corvane_Agent/core/Utility.h"
#include "tests/Corvane_Agent/core/SettingsTestSupport.h"

namespace corvane {
namespace {

class FakeSerialNumber : public SerialNumberSource {
  public:
    std::string serial = "C02XK0AAJGH5";
    std::string getSerialNumber() const override { return serial; }
};

class FakeEnrollmentProfile : public EnrollmentProfileSource {
  public:
    std::optional<EnrollmentProfileDetails> details;
    std::optional<EnrollmentProfileDetails> getEnrollmentProfileDetails() const override {
        return details;
    }
};

class FakeEnrollmentType : public EnrollmentTypeHolder {
  public:
    std::optional<int> type = 0;
    int calls = 0;
    void setEnrollmentType(std::optional<int> newType) override {
        type = newType;
        ++calls;
    }
};

class CustomerDetailsTest : public testing::SettingsTest {
  protected:
    void restore() { Utility::setCustomerDetailsInDefaults(serial_, profile_); }
    std::optional<std::string> plainPreference(const std::string& key) const {
        const auto stored = preferences().object(key);
        return stored ? deciphered(*stored) : std::nullopt;
    }
    std::optional<std::string> plainMirror(const std::string& key) const {
        const auto content = readWorking();
        if (!content || !content->contains(key)) {
            return std::nullopt;
        }
        return deciphered(content->at(key));
    }

    FakeSerialNumber serial_;
    FakeEnrollmentProfile profile_;
};

TEST_F(CustomerDetailsTest, PlistValuesReachPreferences) {
    const std::string sealedVendor = enciphered("vendor-7");
    installBundle({{"vendorID", sealedVendor},
                   {"custemerID", "acme-42"},
                   {"ServerPath", ""},
                   {"Corvane-LAPS", 5}});
    preferences().set("Corvane-LAPS", "laps-before");

    restore();

    EXPECT_EQ(preferences().string("vendorID"), sealedVendor);
    EXPECT_EQ(Utility::getValue(EncryptedSettingKey::custemerID), "acme-42");
    EXPECT_NE(preferences().string("custemerID"), "acme-42");
    EXPECT_EQ(preferences().string("ServerPath"), "");
    EXPECT_EQ(preferences().string("Corvane-LAPS"), "laps-before");
    EXPECT_TRUE(log_->has(LogLevel::INFO, "The Value is: 'acme-42'"));
    EXPECT_EQ(readWorking()->at("custemerID"), PlistValue("acme-42")) << "the plist is not touched";
}

TEST_F(CustomerDetailsTest, EmptyPlistFallsBackOnSerialNumberAndEnrollmentProfile) {
    installBundle();
    profile_.details = EnrollmentProfileDetails{"https://mdm.example", "acct-9"};

    restore();

    for (const auto& [key, plain] :
         std::vector<std::pair<std::string, std::string>>{{"vendorID", serial_.serial},
                                                          {"ServerPath", "https://mdm.example"},
                                                          {"custemerID", "acct-9"}}) {
        EXPECT_EQ(plainPreference(key), plain) << key;
        EXPECT_EQ(plainMirror(key), plain) << key;
    }
    EXPECT_FALSE(preferences().object("Corvane-LAPS").has_value());
}

TEST_F(CustomerDetailsTest, ProfileServerPathWrittenBeforeCustomerIdAndReadBackInSameRun) {
    // The plist holds a server address but no customer: the fallback stores the profile's pair in
    // both homes, and the later "ServerPath" read of the run takes what the plist then holds.
    installBundle({{"vendorID", enciphered("v")}, {"ServerPath", enciphered("https://old")}});
    profile_.details = EnrollmentProfileDetails{"https://mdm.example", "acct-9"};

    restore();

    EXPECT_EQ(plainMirror("ServerPath"), "https://mdm.example");
    EXPECT_EQ(preferences().object("ServerPath"), readWorking()->at("ServerPath"));
    EXPECT_EQ(plainPreference("custemerID"), "acct-9");
}

TEST_F(CustomerDetailsTest, WithoutTemplateFallbacksReachPreferencesOnly) {
    profile_.details = EnrollmentProfileDetails{"https://mdm.example", "acct-9"};
    restore();
    EXPECT_EQ(plainPreference("vendorID"), serial_.serial);
    EXPECT_EQ(plainPreference("ServerPath"), "https://mdm.example");
    EXPECT_EQ(plainPreference("custemerID"), "acct-9");
    EXPECT_FALSE(std::filesystem::exists(workingFile()));
}

TEST_F(CustomerDetailsTest, NoProfileLeavesCustomerAndServerAlone) {
    installBundle();
    restore();
    EXPECT_EQ(plainPreference("vendorID"), serial_.serial);
    EXPECT_FALSE(preferences().object("custemerID").has_value());
    EXPECT_FALSE(preferences().object("ServerPath").has_value());
}

TEST_F(CustomerDetailsTest, RemoveUserEnrollmentDataForgetsTypeAndBothKeys) {
    installBundle(
        {{"EnrollmentType", enciphered("0")}, {"deviceId", enciphered("d-1")}, {"x", "y"}});
    preferences().set("EnrollmentType", enciphered("0"));
    preferences().set("deviceId", enciphered("d-1"));
    FakeEnrollmentType enrollment;

    Utility::removeUserEnrollmentData(enrollment);

    EXPECT_EQ(enrollment.calls, 1);
    EXPECT_EQ(enrollment.type, std::nullopt);
    EXPECT_FALSE(preferences().object("EnrollmentType").has_value());
    EXPECT_FALSE(preferences().object("deviceId").has_value());
    EXPECT_EQ(readWorking(), (PlistDictionary{{"x", "y"}}));
    EXPECT_TRUE(log_->has(LogLevel::INFO, "status for EnrollmentType: nil"));
    EXPECT_TRUE(log_->has(LogLevel::INFO, "status for deviceId: nil"));
}

TEST_F(CustomerDetailsTest, RemoveUserEnrollmentDataWithNothingStoredOnlyLogs) {
    installBundle();
    FakeEnrollmentType enrollment;
    Utility::removeUserEnrollmentData(enrollment);
    EXPECT_EQ(enrollment.type, std::nullopt);
    EXPECT_TRUE(log_->has(
        LogLevel::INFO,
        "status for deviceId: Optional(Corvane_Agent.PlistStoreError.keyValuePairDoesNotExist)"));
    EXPECT_EQ(readWorking(), PlistDictionary{});
}

}  // namespace
}  // namespace corvane
