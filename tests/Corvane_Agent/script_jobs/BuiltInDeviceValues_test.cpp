#include "Corvane_Agent/script_jobs/BuiltInDeviceValues.h"

#include <gtest/gtest.h>

#include <map>

#include "tests/support/TempRoot.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

network::AddressEntry ipv4Entry(const std::string& name, std::vector<std::uint8_t> bytes) {
    network::AddressEntry entry;
    entry.name = name;
    entry.family = network::AddressFamily::ipv4;
    entry.bytes = std::move(bytes);
    return entry;
}

class BuiltInDeviceValuesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto& root = fixture_;
        root.writeFile("sys/class/net/eth0/device/vendor", "0x8086\n");
        root.writeFile("sys/class/net/wlan0/device/vendor", "0x8086\n");
        root.writeFile("sys/class/net/wlan0/wireless/.keep", "");
        root.writeFile("sys/class/net/wlan0/address", "aa:bb:cc:dd:ee:ff\n");
        root.writeFile("sys/class/net/docker0/address", "02:42:00:00:00:01\n");
        root.writeFile("sys/class/dmi/id/product_serial", "SER-123\n");
        root.writeFile("sys/class/dmi/id/product_name", std::string("\x01Model X\n\0", 10));
        root.writeFile("etc/machine-info", "ICON_NAME=computer\nPRETTY_HOSTNAME=\"Pretty Box\"\n");
        sources_.rootFolder = root.path();
        sources_.sysfsRoot = root.path() / "sys";
        sources_.procRoot = root.path() / "proc";
        sources_.hostName = [] { return std::optional<std::string>("host-name"); };
        sources_.settings = [this](EncryptedSettingKey key) {
            return key == EncryptedSettingKey::deviceId ? deviceId_ : "";
        };
        sources_.addresses = [this] { return Result(addresses_); };
        sources_.kernelRelease = [] { return std::string("6.1"); };
        sources_.interfaces = [this](BuiltInValueSources::InterfacesCompletion done) {
            done(interfaces_);
        };
    }

    std::optional<std::string> valueOf(const std::string& name) const {
        std::optional<std::string> value = "unset";
        BuiltInDeviceValues(sources_).derivedPropertyValue(
            name, [&](std::optional<std::string> found) { value = std::move(found); });
        return value;
    }

    testing::TempRoot fixture_;
    BuiltInValueSources sources_;
    std::string deviceId_ = "DEV-7";
    std::vector<network::AddressEntry> addresses_ = {ipv4Entry("wlan0", {192, 168, 1, 5}),
                                                     ipv4Entry("eth0", {10, 0, 0, 2})};
    std::vector<BuiltInValueSources::InterfaceRecord> interfaces_ = {
        {{"Name", "wlan0"}, {"IPv4", "192.168.1.5"}, {"isPrimary", "false"}},
        {{"Name", "eth0"}, {"IPv4", "10.0.0.2"}, {"isPrimary", "true"}},
    };
};

TEST_F(BuiltInDeviceValuesTest, EachNameGivesItsValue) {
    const std::map<std::string, std::optional<std::string>> expected = {
        {"device_name", "Pretty Box"}, {"DEVICE_NAME", std::nullopt},
        {"colour", std::nullopt},      {"serial_number", "SER-123"},
        {"device_id", "DEV-7"},        {"macaddress", "aa:bb:cc:dd:ee:ff"},
        {"ipaddress", "10.0.0.2"},     {"devicemodel", "Model X"},
        {"osversion", "6.1.0"},        {"local_ipaddress", "10.0.0.2"},
    };
    for (const auto& [name, value] : expected) {
        EXPECT_EQ(valueOf(name), value) << name;
    }
}

TEST_F(BuiltInDeviceValuesTest, MissingSourcesGiveNoneOrTheirFallback) {
    fs::remove(fixture_.path() / "etc/machine-info");
    fs::remove_all(fixture_.path() / "sys/class/net/wlan0/wireless");
    fs::remove(fixture_.path() / "sys/class/dmi/id/product_name");
    deviceId_.clear();
    // The wired interface has no IPv4 address, the wireless one has: still none.
    addresses_ = {ipv4Entry("wlan0", {192, 168, 1, 5})};
    interfaces_ = {{{"Name", "eth0"}, {"IPv4", ""}, {"isPrimary", "true"}}};
    EXPECT_EQ(valueOf("device_name"), "host-name");
    EXPECT_EQ(valueOf("device_id"), std::nullopt);
    EXPECT_EQ(valueOf("macaddress"), std::nullopt);
    EXPECT_EQ(valueOf("ipaddress"), std::nullopt);
    EXPECT_EQ(valueOf("devicemodel"), "Unknown");
    EXPECT_EQ(valueOf("local_ipaddress"), "");

    fixture_.writeFile("proc/device-tree/model", std::string("Board Y\0", 8));
    EXPECT_EQ(valueOf("devicemodel"), "Board Y");
    interfaces_ = {{{"Name", "eth0"}, {"IPv4", "10.0.0.2"}, {"isPrimary", "false"}}};
    EXPECT_EQ(valueOf("local_ipaddress"), std::nullopt);
}

}  // namespace
}  // namespace corvane
