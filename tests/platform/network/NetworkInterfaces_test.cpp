#include "platform/network/NetworkInterfaces.h"

#include <gtest/gtest.h>

#include <map>

#include "tests/platform/network/NetFixture.h"

namespace corvane::network {
namespace {

using testing::NetFixture;

AddressEntry ipv4(const std::string& name, std::vector<std::uint8_t> bytes) {
    AddressEntry entry;
    entry.name = name;
    entry.family = AddressFamily::ipv4;
    entry.bytes = std::move(bytes);
    return entry;
}

// lo, eth0, wlan0, wwan0 and tun0, all up, with indexes in that order.
void addFiveInterfaces(const NetFixture& net) {
    net.addInterface("lo", 772, 1);
    net.addInterface("eth0", 1, 2);
    net.addInterface("wlan0", 1, 3, NetFixture::Link::up, true);
    net.addInterface("wwan0", 65534, 4, NetFixture::Link::up, false, "wwan");
    net.addInterface("tun0", 65534, 5);
}

std::vector<std::string> names(const Path& path) {
    std::vector<std::string> result;
    for (const auto& interface : path.availableInterfaces) {
        result.push_back(interface.name);
    }
    return result;
}

TEST(SystemNetwork, InterfaceTypesComeFromSysfs) {
    NetFixture net;
    addFiveInterfaces(net);
    net.writeRoutes("");
    const Path path =
        makeSystemNetwork(
            {net.sysfsRoot(), net.procRoot(),
             [] { return Result<std::vector<AddressEntry>>(std::vector<AddressEntry>{}); }})
            ->currentPath();
    std::map<std::string, InterfaceType> types;
    for (const auto& interface : path.availableInterfaces) {
        types[interface.name] = interface.type;
    }
    EXPECT_EQ(types, (std::map<std::string, InterfaceType>{{"lo", InterfaceType::loopback},
                                                           {"eth0", InterfaceType::wiredEthernet},
                                                           {"wlan0", InterfaceType::wifi},
                                                           {"wwan0", InterfaceType::cellular},
                                                           {"tun0", InterfaceType::other}}));
    // Without a default route: by interface index, nothing in use.
    EXPECT_EQ(names(path), (std::vector<std::string>{"lo", "eth0", "wlan0", "wwan0", "tun0"}));
    EXPECT_TRUE(path.usedTypes.empty());
    EXPECT_FALSE(path.satisfied);
}

TEST(SystemNetwork, PathFollowsDefaultRoutesAddressesAndLinkState) {
    struct Case {
        const char* name;
        std::string ipv4Routes;
        std::string ipv6Routes;
        std::vector<std::string> addressed;
        NetFixture::Link ethernet;
        bool satisfied;
        std::vector<std::string> order;
        std::vector<InterfaceType> used;
    };
    const std::vector<Case> cases = {
        {"wired and Wi-Fi, wired preferred",
         NetFixture::ipv4Default("wlan0", 600) + NetFixture::ipv4Default("eth0", 100),
         "",
         {"eth0", "wlan0"},
         NetFixture::Link::up,
         true,
         {"eth0", "wlan0", "lo", "wwan0", "tun0"},
         {InterfaceType::wiredEthernet, InterfaceType::wifi}},
        {"Wi-Fi preferred by its metric",
         NetFixture::ipv4Default("eth0", 100) + NetFixture::ipv4Default("wlan0", 50),
         "",
         {"eth0"},
         NetFixture::Link::up,
         true,
         {"wlan0", "eth0", "lo", "wwan0", "tun0"},
         {InterfaceType::wifi, InterfaceType::wiredEthernet}},
        {"IPv6 default route only",
         "",
         NetFixture::ipv6Default("tun0", 1024),
         {"tun0"},
         NetFixture::Link::up,
         true,
         {"tun0", "lo", "eth0", "wlan0", "wwan0"},
         {InterfaceType::other}},
        {"default route through loopback only",
         NetFixture::ipv4Default("lo", 0),
         "",
         {"lo", "eth0"},
         NetFixture::Link::up,
         false,
         {"lo", "eth0", "wlan0", "wwan0", "tun0"},
         {InterfaceType::loopback}},
        {"default route without an address",
         NetFixture::ipv4Default("eth0", 100),
         "",
         {"wlan0"},
         NetFixture::Link::up,
         false,
         {"eth0", "lo", "wlan0", "wwan0", "tun0"},
         {InterfaceType::wiredEthernet}},
        {"default route on a link that is down",
         NetFixture::ipv4Default("eth0", 100),
         "",
         {"eth0"},
         NetFixture::Link::down,
         false,
         {"lo", "wlan0", "wwan0", "tun0"},
         {}},
        {"default route on a link without carrier",
         NetFixture::ipv4Default("eth0", 100),
         "",
         {"eth0"},
         NetFixture::Link::noCarrier,
         false,
         {"lo", "wlan0", "wwan0", "tun0"},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NetFixture net;
        addFiveInterfaces(net);
        net.addInterface("eth0", 1, 2, c.ethernet);
        net.writeRoutes(c.ipv4Routes, c.ipv6Routes);
        std::vector<AddressEntry> addresses;
        for (const auto& name : c.addressed) {
            addresses.push_back(ipv4(name, {10, 0, 0, 1}));
        }
        const Path path =
            makeSystemNetwork(
                {net.sysfsRoot(), net.procRoot(),
                 [addresses] { return Result<std::vector<AddressEntry>>(addresses); }})
                ->currentPath();
        EXPECT_EQ(path.satisfied, c.satisfied);
        EXPECT_EQ(names(path), c.order);
        EXPECT_EQ(path.usedTypes, c.used);
    }
}

TEST(NumericHost, ConvertsAddressesOfTheRightShapeOnly) {
    struct Case {
        const char* name;
        AddressFamily family;
        std::vector<std::uint8_t> bytes;
        std::optional<std::string> expected;
    };
    std::vector<std::uint8_t> linkLocal(16, 0);
    linkLocal[0] = 0xfe;
    linkLocal[1] = 0x80;
    linkLocal[15] = 1;
    const std::vector<Case> cases = {
        {"IPv4", AddressFamily::ipv4, {192, 168, 1, 10}, "192.168.1.10"},
        {"IPv6", AddressFamily::ipv6, linkLocal, "fe80::1"},
        {"IPv4 too short", AddressFamily::ipv4, {192, 168, 1}, std::nullopt},
        {"IPv6 too short", AddressFamily::ipv6, {0xfe, 0x80}, std::nullopt},
        {"link layer", AddressFamily::link, {2, 66, 172, 17, 0, 2}, std::nullopt},
    };
    for (const auto& c : cases) {
        AddressEntry entry;
        entry.family = c.family;
        entry.bytes = c.bytes;
        EXPECT_EQ(numericHost(entry), c.expected) << c.name;
    }
}

TEST(SystemNetwork, KernelAddressListHoldsTheLoopbackAddress) {
    const auto list = readInterfaceAddresses();
    ASSERT_TRUE(list.ok()) << list.error().description;
    bool found = false;
    for (const auto& entry : list.value()) {
        found = found || (entry.family == AddressFamily::ipv4 && numericHost(entry) == "127.0.0.1");
    }
    EXPECT_TRUE(found);
}

}  // namespace
}  // namespace corvane::network
