#include "Corvane_Agent/enrollment/DeviceName.h"

#include <gtest/gtest.h>

#include <string>

#include "Corvane_Agent/enrollment/DeviceNameSources.h"
#include "tests/Corvane_Agent/enrollment/DeviceNameTestSupport.h"
#include "tests/support/TempRoot.h"

namespace corvane::testing {
namespace {

std::string repeated(std::string_view unit, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) {
        out += unit;
    }
    return out;
}

const std::string kFamily = "\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466";
const std::string kAccentedE = "e\u0301";

TEST(DeviceNameRulesTest, TypedNamesAreTrimmedAndCheckedInOrder) {
    struct Case {
        std::string typed;
        std::string name;
        std::optional<std::string> refusal;
    };
    const std::vector<Case> cases = {
        {"  Mac Mini \n", "Mac Mini", std::nullopt},
        {"\u00A0\tStudio\u2028", "Studio", std::nullopt},
        {"<b>x</b>", "<b>x</b>", "HTML tags are not permitted"},
        {"   \n ", "", "Device name cannot be empty"},
        {"", "", "Device name cannot be empty"},
        {repeated("a", 128) + "  ", repeated("a", 128), std::nullopt},
        {repeated("a", 129), repeated("a", 129),
         "Device name cannot have more than 128 characters"},
        // Each counts one character although it takes several code points.
        {repeated(kAccentedE, 128), repeated(kAccentedE, 128), std::nullopt},
        {repeated("a", 127) + kFamily, repeated("a", 127) + kFamily, std::nullopt},
        {repeated(kAccentedE, 129), repeated(kAccentedE, 129),
         "Device name cannot have more than 128 characters"},
        // The tag rule comes before the length rule.
        {"<i>" + repeated("a", 200), "<i>" + repeated("a", 200), "HTML tags are not permitted"},
    };
    for (const auto& c : cases) {
        const auto check = device_name::checkTypedName(c.typed);
        EXPECT_EQ(check.name, c.name) << c.typed;
        EXPECT_EQ(check.refusal, c.refusal) << c.typed;
    }
}

TEST(DeviceNameRulesTest, OnlyTheThreeRawValuesNameAnOption) {
    EXPECT_EQ(fromRawValue<SetDeviceNameOptions>("Manual"), SetDeviceNameOptions::Manual);
    EXPECT_EQ(fromRawValue<SetDeviceNameOptions>("MAC"), SetDeviceNameOptions::MAC);
    EXPECT_EQ(fromRawValue<SetDeviceNameOptions>("SerialNumber"),
              SetDeviceNameOptions::SerialNumber);
    EXPECT_EQ(fromRawValue<SetDeviceNameOptions>("Serial"), std::nullopt);
    EXPECT_EQ(fromRawValue<SetDeviceNameOptions>("mac"), std::nullopt);
    EXPECT_EQ(displayTitle(SetDeviceNameOptions::MAC), "Use MAC Address");
}

TEST(DeviceNameSourcesTest, WiFiAddressIsThatOfTheFirstWirelessInterfaceByName) {
    TempRoot root;
    const auto sysfs = root.path() / "sys";
    writeFixtureFile(sysfs / "class/net/eth0/address", "00:00:00:00:00:01\n");
    writeFixtureFile(sysfs / "class/net/wlp2s0/address", "aa:bb:cc:dd:ee:ff\n");
    std::filesystem::create_directories(sysfs / "class/net/wlp2s0/wireless");
    writeFixtureFile(sysfs / "class/net/wlan1/address", "11:22:33:44:55:66\n");
    writeFixtureFile(sysfs / "class/net/wlan1/phy80211", "");
    writeFixtureFile(sysfs / "class/dmi/id/product_serial", " SN-123 \n");

    const DeviceNameSources sources(sysfs);
    EXPECT_EQ(sources.getWiFiMACAddress(), "11:22:33:44:55:66");
    EXPECT_EQ(sources.getSerialNumber(), "SN-123");

    std::filesystem::remove_all(sysfs / "class/net/wlan1");
    EXPECT_EQ(sources.getWiFiMACAddress(), "aa:bb:cc:dd:ee:ff");
}

TEST(DeviceNameSourcesTest, NoWirelessInterfaceOrSerialGivesNoValue) {
    TempRoot root;
    const auto sysfs = root.path() / "sys";
    writeFixtureFile(sysfs / "class/net/eth0/address", "00:00:00:00:00:01\n");
    const DeviceNameSources sources(sysfs, std::make_shared<FixedSerial>(""));
    EXPECT_EQ(sources.getWiFiMACAddress(), std::nullopt);
    EXPECT_EQ(sources.getSerialNumber(), std::nullopt);
    EXPECT_EQ(DeviceNameSources(root.path() / "missing").getWiFiMACAddress(), std::nullopt);
}

}  // namespace
}  // namespace corvane::testing
