#include "Corvane_Agent/core/UserDefaultsUtil.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/Corvane_Agent/core/SettingsTestSupport.h"

namespace corvane {
namespace {

const std::string kSettingsFile(kSettingsPlistName);

class UserDefaultsUtilTest : public testing::SettingsTest {
  protected:
    std::optional<PlistValue> mirrored(const std::string& key) const {
        const auto content = readWorking();
        if (!content || !content->contains(key)) {
            return std::nullopt;
        }
        return content->at(key);
    }
    std::vector<LogEntry> entriesAt(LogLevel level) const {
        std::vector<LogEntry> found;
        for (const auto& entry : log_->entries()) {
            if (entry.level == level) {
                found.push_back(entry);
            }
        }
        return found;
    }
};

TEST_F(UserDefaultsUtilTest, SetOfTextStoresItAndMirrorsEncipheredCopy) {
    installBundle();
    UserDefaultsUtil::set("true", "BlockUSBEnabled");
    EXPECT_EQ(preferences().string("BlockUSBEnabled"), "true");
    const auto entry = mirrored("BlockUSBEnabled");
    ASSERT_TRUE(entry.has_value());
    EXPECT_NE(*entry, PlistValue("true"));
    EXPECT_EQ(deciphered(*entry), "true");
    EXPECT_TRUE(log_->has(LogLevel::INFO, "BlockUSBEnabled Value successfully saved into plist."));
}

TEST_F(UserDefaultsUtilTest, SetOfNonTextStoresItWithoutMirrorAndLogsOneError) {
    installBundle();
    UserDefaultsUtil::set(PlistValue(2.5f), "ScreenScale");
    EXPECT_EQ(preferences().real("ScreenScale"), 2.5);
    EXPECT_FALSE(mirrored("ScreenScale").has_value());
    const auto errors = entriesAt(LogLevel::ERROR);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].message.rfind("Can not convert to string key: ScreenScale value: ", 0), 0u);
    EXPECT_EQ(errors[0].name, "set");
}

TEST_F(UserDefaultsUtilTest, SetOfAbsentTextLeavesPreferenceAndMirrorUnchanged) {
    installBundle();
    UserDefaultsUtil::set(PlistValue("kept"), "Polling");
    UserDefaultsUtil::set(std::optional<std::string>(), "Polling");
    EXPECT_EQ(preferences().string("Polling"), "kept");
    EXPECT_EQ(deciphered(mirrored("Polling").value()), "kept");
    EXPECT_TRUE(log_->contains("Can not convert to string key: Polling"));
}

TEST_F(UserDefaultsUtilTest, SaveDataWritesOnlyTheMirror) {
    installBundle();
    UserDefaultsUtil::saveData("AllowJitRequests", "1");
    EXPECT_FALSE(preferences().object("AllowJitRequests").has_value());
    EXPECT_EQ(deciphered(mirrored("AllowJitRequests").value()), "1");
}

TEST_F(UserDefaultsUtilTest, SyncAllDataRestoresFromMirror) {
    installBundle();
    // Lost from the preferences: comes back.
    UserDefaultsUtil::set(std::string("LongPoll"), "RemoteSupportPollingMechanism");
    preferences().remove("RemoteSupportPollingMechanism");
    // Preference and mirror differ: the mirror wins.
    preferences().set("BlockUSBEnabled", "false");
    UserDefaultsUtil::saveData("BlockUSBEnabled", "true");
    // Not in the plist: unchanged.
    preferences().set("AllowJitRequests", "1");
    // In the plist as plain text (which happens to be valid Base64): unchanged.
    preferences().set("IsJITAccesHidden", "false");
    PlistStore().addValue("true", "IsJITAccesHidden", kSettingsFile, [](auto) {});
    // In the plist as plain text that is no Base64: unchanged.
    preferences().set("PROFILE_CHECK_INTERVAL", "30");
    PlistStore().addValue("60 s", "PROFILE_CHECK_INTERVAL", kSettingsFile, [](auto) {});

    UserDefaultsUtil::syncAllData();

    EXPECT_EQ(preferences().string("RemoteSupportPollingMechanism"), "LongPoll");
    EXPECT_EQ(preferences().string("BlockUSBEnabled"), "true");
    EXPECT_EQ(preferences().string("AllowJitRequests"), "1");
    EXPECT_EQ(preferences().string("IsJITAccesHidden"), "false");
    EXPECT_EQ(preferences().string("PROFILE_CHECK_INTERVAL"), "30");
    EXPECT_TRUE(
        log_->has(LogLevel::INFO, "User default for BlockUSBEnabled is  Optional(\"true\")"));
}

TEST_F(UserDefaultsUtilTest, SyncAllDataWithoutUsablePlistLogsEachKeyInOrderAndChangesNothing) {
    preferences().set("BlockUSBEnabled", "false");
    UserDefaultsUtil::syncAllData();

    std::vector<std::string> fetched;
    for (const auto& entry : log_->entries()) {
        const std::string prefix = "Error fetching value for ";
        if (entry.message.rfind(prefix, 0) == 0) {
            fetched.push_back(
                entry.message.substr(prefix.size(), entry.message.find(':') - prefix.size()));
        }
    }
    EXPECT_EQ(fetched, std::vector<std::string>(UserDefaultsUtil::kMirroredKeys.begin(),
                                                UserDefaultsUtil::kMirroredKeys.end()));
    EXPECT_EQ(preferences().dictionaryRepresentation(),
              (PlistDictionary{{"BlockUSBEnabled", "false"}}));
}

TEST_F(UserDefaultsUtilTest, ReadersConvertStoredValues) {
    struct IntCase {
        PlistValue stored;
        std::optional<std::int64_t> expected;
    };
    const std::vector<IntCase> ints = {
        {"+7", 7},          {4.9, 4},  {-4.9, -4},   {" 7", -1}, {"7.5", -1},
        {"", -1},           {"+", -1}, {"-12", -12}, {true, 1},  {"99999999999999999999", -1},
        {PlistData{1}, -1},
    };
    for (const auto& c : ints) {
        preferences().set("number", c.stored);
        EXPECT_EQ(UserDefaultsUtil::getInt("number", -1), c.expected) << plistDescription(c.stored);
    }
    EXPECT_EQ(UserDefaultsUtil::getInt("absent", std::nullopt), std::nullopt);

    struct StringCase {
        PlistValue stored;
        std::optional<std::string> expected;
    };
    const std::vector<StringCase> strings = {
        {true, "1"}, {5, "5"}, {2.5, "2.5"}, {"text", "text"}, {PlistData{1}, "default"}};
    for (const auto& c : strings) {
        preferences().set("text", c.stored);
        EXPECT_EQ(UserDefaultsUtil::getString("text", "default"), c.expected)
            << plistDescription(c.stored);
    }
    preferences().set("text", 5);
    EXPECT_EQ(UserDefaultsUtil::getOptionalString("text", "default"), "default");

    struct FloatCase {
        PlistValue stored;
        std::optional<float> expected;
    };
    const std::vector<FloatCase> floats = {{"30", 30.0f}, {"30kg", -1.0f},  {" 30", -1.0f},
                                           {"", -1.0f},   {"1e3", 1000.0f}, {7, 7.0f}};
    for (const auto& c : floats) {
        preferences().set("float", c.stored);
        EXPECT_EQ(UserDefaultsUtil::getFloat("float", -1.0f), c.expected)
            << plistDescription(c.stored);
    }
}

TEST_F(UserDefaultsUtilTest, BooleanConversion) {
    struct Case {
        PlistValue value;
        std::optional<bool> expected;
    };
    const std::vector<Case> cases = {{" YES\n", true},
                                     {"True", true},
                                     {"1", true},
                                     {"no", false},
                                     {"\tFALSE ", false},
                                     {"0", false},
                                     {"maybe", std::nullopt},
                                     {"", std::nullopt},
                                     {0, false},
                                     {true, true},
                                     {PlistData{}, std::nullopt}};
    for (const auto& c : cases) {
        EXPECT_EQ(UserDefaultsUtil::asBool(c.value), c.expected) << plistDescription(c.value);
    }
}

TEST_F(UserDefaultsUtilTest, ClearDataOfUnmirroredKeyRemovesPreferenceAndLogsPlistFailure) {
    installBundle();
    preferences().set("EnabledOnMiscSettingOnServer", "1");
    UserDefaultsUtil::clearData("EnabledOnMiscSettingOnServer");
    EXPECT_FALSE(preferences().object("EnabledOnMiscSettingOnServer").has_value());
    EXPECT_TRUE(log_->has(
        LogLevel::ERROR,
        "Failed to remove EnabledOnMiscSettingOnServer from plist: keyValuePairDoesNotExist"));
}

TEST_F(UserDefaultsUtilTest, RemoveDataClearsEachKeyFromBothStores) {
    installBundle();
    UserDefaultsUtil::set(PlistValue("1"), "AllowJitRequests");
    UserDefaultsUtil::set(PlistValue("3"), "NumberOfAllowedJITRequests");
    UserDefaultsUtil::removeData({"AllowJitRequests", "NumberOfAllowedJITRequests"});
    EXPECT_FALSE(preferences().object("AllowJitRequests").has_value());
    EXPECT_FALSE(preferences().object("NumberOfAllowedJITRequests").has_value());
    EXPECT_EQ(readWorking(), PlistDictionary{});
    EXPECT_TRUE(entriesAt(LogLevel::ERROR).empty());
}

}  // namespace
}  // namespace corvane
