#include "Corvane_Agent/core/ManagedConfigUtil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>

#include "tests/Corvane_Agent/core/SettingsTestSupport.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;

class ManagedConfigUtilTest : public testing::SettingsTest {
  protected:
    static PlistDictionary configuration(double periodicity = 15) {
        return {{"Location", PlistDictionary{{"Periodicity", periodicity}}},
                {"CorvaneAppStore", PlistDictionary{{"Enabled", true}, {"HybridAppPort", 8443}}}};
    }
    void writeManagedXml(const std::string& dictionaryXml) const {
        std::filesystem::create_directories(managedFile().parent_path());
        std::ofstream(managedFile(), std::ios::trunc)
            << R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>)"
            << "<key>com.apple.configuration.managed</key>" << dictionaryXml << "</dict></plist>";
    }
};

TEST_F(ManagedConfigUtilTest, ChecksumKeys) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "ManagedConfigurationCheckSum"},
        {"CorvaneAppStore", "CorvaneAppStoreChecksum"},
        {".", "Checksum"},
        {".a..b.", "abChecksum"}};
    writeManaged(configuration());
    for (const auto& [path, key] : cases) {
        EXPECT_EQ(ManagedConfigUtil::checksumKey(path), key);
        EXPECT_TRUE(ManagedConfigUtil::checkChecksum(path, true)) << path;
        EXPECT_TRUE(preferences().string(key).has_value()) << key;
    }
}

TEST_F(ManagedConfigUtilTest, FirstCheckReportsChangeAndStoresDigestSecondDoesNot) {
    writeManaged(configuration());
    EXPECT_TRUE(ManagedConfigUtil::checkChecksum("", true));
    const auto stored = preferences().string("ManagedConfigurationCheckSum");
    ASSERT_TRUE(stored.has_value());
    EXPECT_TRUE(std::regex_match(*stored, std::regex("[0-9a-f]{32}"))) << *stored;

    EXPECT_FALSE(ManagedConfigUtil::checkChecksum("", true));
    EXPECT_TRUE(log_->has(LogLevel::INFO, "Top Level Dictionary not changed"));
}

TEST_F(ManagedConfigUtilTest, WithoutStoringEveryCheckReportsTheChange) {
    writeManaged(configuration());
    EXPECT_TRUE(ManagedConfigUtil::checkChecksum("", false));
    EXPECT_TRUE(ManagedConfigUtil::checkChecksum("", false));
    EXPECT_FALSE(preferences().object("ManagedConfigurationCheckSum").has_value());
}

TEST_F(ManagedConfigUtilTest, PathsTrackIndependentlyAndAnySectionChangeShowsUnderEvery) {
    writeManaged(configuration());
    EXPECT_TRUE(ManagedConfigUtil::checkChecksum("", true));
    EXPECT_TRUE(ManagedConfigUtil::checkChecksum("CorvaneAppStore", true));
    EXPECT_FALSE(ManagedConfigUtil::checkChecksum("", true));
    EXPECT_FALSE(ManagedConfigUtil::checkChecksum("CorvaneAppStore", true));

    writeManaged(configuration(30));  // only "Location" changes
    EXPECT_TRUE(ManagedConfigUtil::checkChecksum("", true));
    EXPECT_TRUE(ManagedConfigUtil::checkChecksum("CorvaneAppStore", true));
}

TEST_F(ManagedConfigUtilTest, DigestIgnoresKeyOrderOfTheProfile) {
    writeManagedXml("<dict><key>b</key><integer>2</integer><key>a</key><string>x</string></dict>");
    ASSERT_TRUE(ManagedConfigUtil::checkChecksum("", true));
    const auto first = preferences().string("ManagedConfigurationCheckSum");
    writeManagedXml("<dict><key>a</key><string>x</string><key>b</key><integer>2</integer></dict>");
    EXPECT_FALSE(ManagedConfigUtil::checkChecksum("", true));
    EXPECT_EQ(preferences().string("ManagedConfigurationCheckSum"), first);
}

TEST_F(ManagedConfigUtilTest, DigestTextIsStable) {
    // Digests persist in the preferences: this text must not change between versions.
    const PlistDictionary dictionary{
        {"b", PlistArray{1, 2.5, false}},
        {"a", PlistDictionary{{"z", "caf\xc3\xa9/\"q\""}, {"y", 2.0}}},
        {"d", PlistDate(std::chrono::sys_days{std::chrono::year{2024} / 1 / 2} + 3h + 4min + 5s)},
        {"e", PlistData{0x01, 0xff}},
        {"c", PlistDictionary{}}};
    EXPECT_EQ(ManagedConfigUtil::digestText(dictionary).value(),
              "{\n"
              "  \"a\": {\n"
              "    \"y\": 2.0,\n"
              "    \"z\": \"caf\xc3\xa9/\\\"q\\\"\"\n"
              "  },\n"
              "  \"b\": [\n"
              "    1,\n"
              "    2.5,\n"
              "    false\n"
              "  ],\n"
              "  \"c\": {},\n"
              "  \"d\": \"2024-01-02T03:04:05Z\",\n"
              "  \"e\": \"Af8=\"\n"
              "}");
    std::string checksum = "prefix-";
    ManagedConfigUtil::calculateMD5Checksum({}, checksum);
    EXPECT_EQ(checksum, "prefix-99914b932bd37a50b983c5e7c90ae93b");  // MD5 of "{}"
}

TEST_F(ManagedConfigUtilTest, DatesAndDataAreDecodedAndDigested) {
    const PlistDate noon{std::chrono::sys_days{std::chrono::year{2024} / 5 / 6} + 12h};
    auto managed = [&](PlistDate date) {
        return PlistDictionary{
            {"Issued", date},
            {"Blob", PlistData{1, 2, 3}},
            {"Location", PlistDictionary{{"LocationTracking", true}, {"Seen", date}}},
            {"CorvaneAppStore", PlistDictionary{{"Enabled", "1"}, {"Key", PlistData{9}}}}};
    };
    writeManaged(managed(noon));
    const auto settings = ManagedConfigUtil::getSettings();
    EXPECT_TRUE(settings.Location.LocationTracking);
    EXPECT_TRUE(settings.CorvaneAppStore.Enabled);
    EXPECT_FALSE(log_->contains("Failed to decode managed config: "));

    EXPECT_TRUE(ManagedConfigUtil::checkChecksum("", true));
    EXPECT_FALSE(ManagedConfigUtil::checkChecksum("", true));
    writeManaged(managed(noon + 1s));
    EXPECT_TRUE(ManagedConfigUtil::checkChecksum("", true));
}

TEST_F(ManagedConfigUtilTest, OnlyTheManagedFileCounts) {
    EXPECT_EQ(ManagedConfigUtil::getSettings(), ManagedConfigUtil::ManageConfigModel{});
    preferences().set("com.apple.configuration.managed",
                      PlistDictionary{{"CorvaneAppStore", PlistDictionary{{"Enabled", true}}}});
    EXPECT_FALSE(ManagedConfigUtil::getSettings().CorvaneAppStore.Enabled);

    writeManaged(configuration());
    EXPECT_TRUE(ManagedConfigUtil::getSettings().CorvaneAppStore.Enabled);
    EXPECT_EQ(ManagedConfigUtil::getSettings().CorvaneAppStore.HybridAppPort, "8443");
}

TEST_F(ManagedConfigUtilTest, ValueThatCannotBeJsonGivesDefaultsAndNoChange) {
    writeManagedXml(
        "<dict><key>Location</key><dict><key>Periodicity</key><real>nan</real>"
        "</dict><key>CorvaneAppStore</key><dict><key>Enabled</key><true/></dict>"
        "</dict>");
    EXPECT_EQ(ManagedConfigUtil::getSettings(), ManagedConfigUtil::ManageConfigModel{});
    EXPECT_TRUE(log_->contains("Failed to decode managed config: "));
    EXPECT_FALSE(ManagedConfigUtil::checkChecksum("", true));
    EXPECT_TRUE(log_->contains("MD Checksum Error : "));
    EXPECT_FALSE(preferences().object("ManagedConfigurationCheckSum").has_value());
}

}  // namespace
}  // namespace corvane
