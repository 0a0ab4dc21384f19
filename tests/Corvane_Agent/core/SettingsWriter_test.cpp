#include "Corvane_Agent/core/SettingsWriter.h"

#include <gtest/gtest.h>

#include "tests/Corvane_Agent/core/SettingsTestSupport.h"

namespace corvane {
namespace {

using SettingsWriterTest = testing::SettingsTest;

TEST_F(SettingsWriterTest, ValueLandsInPreferencesAndPlist) {
    installBundle();
    saveDataInPlist("deviceId", "sealed-1");
    EXPECT_EQ(preferences().string("deviceId"), "sealed-1");
    EXPECT_EQ(readWorking(), (PlistDictionary{{"deviceId", "sealed-1"}}));
    EXPECT_TRUE(log_->has(LogLevel::INFO, "Value successfully added into plist."));
    EXPECT_TRUE(log_->has(LogLevel::INFO, "Value successfully saved into plist."));
}

TEST_F(SettingsWriterTest, KeyAlreadyInPlistIsOverwrittenBySaveStep) {
    installBundle({{"deviceId", "old"}});
    saveDataInPlist("deviceId", "new");
    EXPECT_EQ(readWorking(), (PlistDictionary{{"deviceId", "new"}}));
    EXPECT_FALSE(log_->contains("Value successfully added into plist."));
    EXPECT_TRUE(log_->has(LogLevel::INFO, "Value successfully saved into plist."));
    EXPECT_EQ(log_->entries().back().name, "saveDataInPlist");
}

TEST_F(SettingsWriterTest, WithoutTemplateOnlyThePreferenceIsWritten) {
    saveDataInPlist("deviceId", "sealed-1");
    EXPECT_EQ(preferences().string("deviceId"), "sealed-1");
    EXPECT_FALSE(std::filesystem::exists(workingFile()));
    EXPECT_TRUE(log_->entries().empty());
}

}  // namespace
}  // namespace corvane
