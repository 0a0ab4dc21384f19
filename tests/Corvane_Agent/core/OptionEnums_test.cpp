#include "Corvane_Agent/core/OptionEnums.h"

#include <gtest/gtest.h>

#include <set>

#include "Corvane_Agent/core/KeyCodes.h"

namespace corvane {
namespace {

TEST(OptionEnums, OptionsRoundTripThroughTheirExactRawTexts) {
    EXPECT_EQ(fromRawValue<EnrollmentPromptOptions>("QR"), EnrollmentPromptOptions::QR);
    EXPECT_EQ(fromRawValue<EnrollmentPromptOptions>("qr"), std::nullopt);
    EXPECT_EQ(fromRawValue<EnrollmentPromptOptions>(""), std::nullopt);
    EXPECT_EQ(fromRawValue<SetDeviceNameOptions>("Manual "), std::nullopt);

    for (auto option : {EnrollmentPromptOptions::Manual, EnrollmentPromptOptions::QR}) {
        EXPECT_EQ(fromRawValue<EnrollmentPromptOptions>(rawValue(option)), option);
    }
    for (auto option : {SetDeviceNameOptions::Manual, SetDeviceNameOptions::MAC,
                        SetDeviceNameOptions::SerialNumber}) {
        EXPECT_EQ(fromRawValue<SetDeviceNameOptions>(rawValue(option)), option);
    }
    for (auto option :
         {ConfigureDeviceNameRadioOptions::Manual, ConfigureDeviceNameRadioOptions::System}) {
        EXPECT_EQ(fromRawValue<ConfigureDeviceNameRadioOptions>(rawValue(option)), option);
    }
    EXPECT_EQ(rawValue(EnrollmentPromptOptions::Manual), "Manual");
    EXPECT_EQ(rawValue(SetDeviceNameOptions::SerialNumber), "SerialNumber");
    EXPECT_EQ(rawValue(ConfigureDeviceNameRadioOptions::System), "System");
}

TEST(OptionEnums, DeviceNameChoicesHaveTheirTitles) {
    EXPECT_EQ(rawValue(SetDeviceNameOptions::MAC), "MAC");
    EXPECT_EQ(title(SetDeviceNameOptions::MAC), "Use MAC Address");
    EXPECT_EQ(title(SetDeviceNameOptions::Manual), "Enter Manually");
    EXPECT_EQ(title(SetDeviceNameOptions::SerialNumber), "Use Serial Number");
}

TEST(KeyCodes, MapsCharacterCodesToVirtualKeys) {
    const auto& map = keyCodeMap();
    EXPECT_EQ(map.size(), 81u);
    const std::pair<int, int> expected[] = {{'a', 0},  {'z', 6},  {'0', 29}, {'8', 28}, {'9', 25},
                                            {'!', 18}, {'*', 67}, {'.', 65}, {'+', 69}, {187, 69},
                                            {189, 78}, {13, 76},  {27, 53},  {'"', 39}, {'~', 50},
                                            {'_', 27}, {221, 30}, {'>', 47}, {190, 47}, {'|', 42}};
    for (const auto& [character, keyCode] : expected) {
        ASSERT_TRUE(map.contains(character)) << character;
        EXPECT_EQ(map.at(character), keyCode) << character;
    }
    for (int missing : {int{'A'}, int{'Z'}, int{' '}, 0, 10}) {
        EXPECT_FALSE(map.contains(missing)) << missing;
    }
}

TEST(KeyCodes, LettersAndDigitsEachHaveTheirOwnKey) {
    std::set<int> keys;
    for (int c = 'a'; c <= 'z'; ++c) {
        keys.insert(keyCodeMap().at(c));
    }
    for (int c = '0'; c <= '9'; ++c) {
        keys.insert(keyCodeMap().at(c));
    }
    EXPECT_EQ(keys.size(), 36u);
}

}  // namespace
}  // namespace corvane
