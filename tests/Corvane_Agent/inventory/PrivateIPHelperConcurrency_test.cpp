#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "Corvane_Agent/inventory/PrivateIPHelper.h"
#include "tests/platform/network/NetFixture.h"

namespace corvane::inventory {
namespace {

using network::AddressEntry;
using network::AddressFamily;

// Eight callers at once over one helper and the system layer on a fixture: each gets its own
// complete answer, once.
TEST(PrivateIPHelperConcurrency, CallersAtOnceEachGetTheirOwnAnswer) {
    corvane::testing::NetFixture net;
    net.addInterface("lo", 772, 1);
    net.addInterface("eth0", 1, 2);
    net.addInterface("wlan0", 1, 3, corvane::testing::NetFixture::Link::up, true);
    net.writeRoutes(corvane::testing::NetFixture::ipv4Default("wlan0", 600) +
                    corvane::testing::NetFixture::ipv4Default("eth0", 100));
    AddressEntry ethernet;
    ethernet.name = "eth0";
    ethernet.family = AddressFamily::ipv4;
    ethernet.bytes = {10, 0, 0, 2};
    AddressEntry wifi = ethernet;
    wifi.name = "wlan0";
    wifi.bytes = {192, 168, 1, 20};
    const std::vector<AddressEntry> addresses = {ethernet, wifi};
    PrivateIPHelper helper(
        network::makeSystemNetwork({net.sysfsRoot(), net.procRoot(), [addresses] {
                                        return Result<std::vector<AddressEntry>>(addresses);
                                    }}));

    constexpr int kCallers = 8;
    std::vector<std::promise<std::vector<InterfaceRecord>>> answers(kCallers);
    std::vector<std::promise<std::optional<network::Interface>>> primaries(kCallers);
    std::vector<std::thread> callers;
    for (int i = 0; i < kCallers; ++i) {
        callers.emplace_back([&, i] {
            helper.getInterfacesDetails(
                [&, i](std::vector<InterfaceRecord> records) { answers[i].set_value(records); });
            helper.getPrimaryInterface([&, i](std::optional<network::Interface> primary) {
                primaries[i].set_value(primary);
            });
        });
    }
    for (auto& caller : callers) {
        caller.join();
    }
    const std::vector<InterfaceRecord> expected = {
        {{"Name", "eth0"},
         {"IPv4", "10.0.0.2"},
         {"IPv6", ""},
         {"MAC", ""},
         {"DisplayName", "Ethernet interface"},
         {"isPrimary", "true"}},
        {{"Name", "wlan0"},
         {"IPv4", "192.168.1.20"},
         {"IPv6", ""},
         {"MAC", ""},
         {"DisplayName", "Wireless LAN interface (Wi-Fi)"},
         {"isPrimary", "false"}},
        {{"Name", "lo"},
         {"IPv4", ""},
         {"IPv6", ""},
         {"MAC", ""},
         {"DisplayName", "lo"},
         {"isPrimary", "false"}},
    };
    for (int i = 0; i < kCallers; ++i) {
        auto answer = answers[i].get_future();
        ASSERT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        EXPECT_EQ(answer.get(), expected);
        auto primary = primaries[i].get_future();
        ASSERT_EQ(primary.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        EXPECT_EQ(primary.get(),
                  (network::Interface{"eth0", network::InterfaceType::wiredEthernet}));
    }
}

}  // namespace
}  // namespace corvane::inventory
