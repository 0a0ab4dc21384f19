#include "Corvane_Agent/inventory/PrivateIPHelper.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cerrno>
#include <chrono>
#include <future>

#include "tests/support/RecordingLogWriter.h"

namespace corvane::inventory {
namespace {

using network::AddressEntry;
using network::AddressFamily;
using network::Interface;
using network::InterfaceType;
using network::Path;

const Interface kEth0{"eth0", InterfaceType::wiredEthernet};
const Interface kWlan0{"wlan0", InterfaceType::wifi};
const Interface kWwan0{"wwan0", InterfaceType::cellular};
const Interface kTun0{"tun0", InterfaceType::other};
const Interface kLo{"lo", InterfaceType::loopback};

std::string threadName() {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    return name;
}

// What one call delivered, and on which thread.
template <typename T>
struct Delivery {
    T value;
    std::string thread;
};

Delivery<std::optional<Interface>> primaryOf(PrivateIPHelper& helper) {
    std::promise<Delivery<std::optional<Interface>>> delivered;
    helper.getPrimaryInterface([&](std::optional<Interface> primary) {
        delivered.set_value({std::move(primary), threadName()});
    });
    auto future = delivered.get_future();
    EXPECT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    return future.get();
}

Delivery<std::vector<InterfaceRecord>> detailsOf(PrivateIPHelper& helper) {
    std::promise<Delivery<std::vector<InterfaceRecord>>> delivered;
    helper.getInterfacesDetails([&](std::vector<InterfaceRecord> records) {
        delivered.set_value({std::move(records), threadName()});
    });
    auto future = delivered.get_future();
    EXPECT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    return future.get();
}

AddressEntry address(std::optional<std::string> name, AddressFamily family,
                     std::vector<std::uint8_t> bytes) {
    AddressEntry entry;
    entry.name = std::move(name);
    entry.family = family;
    entry.bytes = std::move(bytes);
    return entry;
}

AddressEntry link(const std::string& name, std::uint8_t nameLength, std::uint8_t addressLength,
                  std::vector<std::uint8_t> bytes) {
    AddressEntry entry = address(name, AddressFamily::link, std::move(bytes));
    entry.nameLength = nameLength;
    entry.addressLength = addressLength;
    return entry;
}

std::vector<std::uint8_t> ipv6(std::uint8_t first, std::uint8_t last) {
    std::vector<std::uint8_t> bytes(16, 0);
    bytes[0] = first;
    bytes[1] = first == 0 ? 0 : 0x80;
    bytes[15] = last;
    return bytes;
}

InterfaceRecord record(const std::string& name, const std::string& ipv4, const std::string& ipv6,
                       const std::string& mac, const std::string& displayName, bool primary) {
    return {{"Name", name},
            {"IPv4", ipv4},
            {"IPv6", ipv6},
            {"MAC", mac},
            {"DisplayName", displayName},
            {"isPrimary", primary ? "true" : "false"}};
}

class PrivateIPHelperTest : public ::testing::Test {
  protected:
    std::shared_ptr<network::ManualNetwork> network_ = std::make_shared<network::ManualNetwork>();
    PrivateIPHelper helper_{network_};
    std::shared_ptr<corvane::testing::RecordingLogWriter> log_ =
        corvane::testing::RecordingLogWriter::install();
    ~PrivateIPHelperTest() override { log_->uninstall(); }
};

TEST_F(PrivateIPHelperTest, PrimaryFollowsTheTypeOrderAndNeverTakesLoopback) {
    struct Case {
        const char* name;
        Path path;
        std::optional<Interface> primary;
        bool logged;
    };
    const std::vector<Case> cases = {
        {"wired and Wi-Fi in use",
         {true, {kLo, kWlan0, kEth0}, {InterfaceType::wifi, InterfaceType::wiredEthernet}},
         kEth0,
         false},
        {"Wi-Fi in use but none listed falls to cellular",
         {true,
          {kTun0, kWwan0},
          {InterfaceType::wifi, InterfaceType::cellular, InterfaceType::other}},
         kWwan0,
         false},
        {"then to other",
         {true, {kWwan0, kTun0}, {InterfaceType::wifi, InterfaceType::other}},
         kTun0,
         false},
        {"a listed type that is not in use is not taken",
         {true, {kEth0}, {InterfaceType::wifi}},
         std::nullopt,
         true},
        {"loopback only", {true, {kLo}, {InterfaceType::loopback}}, std::nullopt, true},
        {"unsatisfied path", {false, {kEth0}, {InterfaceType::wiredEthernet}}, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        network_->setPath(c.path);
        const auto before = log_->entries().size();
        const auto delivered = primaryOf(helper_);
        EXPECT_EQ(delivered.value, c.primary);
        EXPECT_EQ(delivered.thread, "NetworkMonitorQ");
        const auto entries = log_->entries();
        const bool logged = std::any_of(entries.begin() + static_cast<long>(before), entries.end(),
                                        [](const LogEntry& entry) {
                                            return entry.level == LogLevel::INFO &&
                                                   entry.message == "Unknown interface type found";
                                        });
        EXPECT_EQ(logged, c.logged);
    }
}

TEST_F(PrivateIPHelperTest, RecordsFollowTheAddressListRules) {
    network_->setPath({true, {kEth0, kWlan0, kTun0, kLo}, {InterfaceType::wiredEthernet}});
    network_->setAddresses({
        address("eth0", AddressFamily::ipv4, {10, 0, 0, 1}),
        address(std::nullopt, AddressFamily::ipv4, {10, 9, 9, 9}),
        address("eth00", AddressFamily::ipv4, {10, 9, 9, 8}),
        address("eth0", AddressFamily::ipv6, ipv6(0xfe, 1)),
        link("eth0", 0, 6, {0x02, 0x42, 0xac, 0x11, 0x00, 0x02}),
        address("eth0", AddressFamily::ipv4, {10, 0, 0, 2}),
        // Cannot be converted: the earlier IPv6 address stays.
        address("eth0", AddressFamily::ipv6, {0xfe, 0x80, 0}),
        link("eth0", 0, 6, {0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f}),
        // Name and address do not fit the 12 bytes: the next entry is taken.
        link("wlan0", 5, 8, {'w', 'l', 'a', 'n', '0', 1, 2, 3, 4, 5, 6, 7, 8}),
        link("wlan0", 5, 6, {'w', 'l', 'a', 'n', '0', 0xa4, 0x5e, 0x60, 0xe1, 0x2b, 0xff}),
        address("wlan0", AddressFamily::ipv4, {192, 168, 1, 20}),
        address("tun0", AddressFamily::ipv4, {10, 8, 0, 1}),
        address("tun0", AddressFamily::other, {}),
        link("lo", 0, 0, {}),
        address("lo", AddressFamily::ipv4, {127, 0, 0, 1}),
        address("lo", AddressFamily::ipv6, ipv6(0, 1)),
    });
    const auto delivered = detailsOf(helper_);
    EXPECT_EQ(delivered.thread, "InterfacesMonit");
    EXPECT_EQ(
        delivered.value,
        (std::vector<InterfaceRecord>{
            record("eth0", "10.0.0.2", "fe80::1", "02:42:ac:11:00:02", "Ethernet interface", true),
            record("wlan0", "192.168.1.20", "", "a4:5e:60:e1:2b:ff",
                   "Wireless LAN interface (Wi-Fi)", false),
            record("tun0", "10.8.0.1", "", "", "tun0", false),
            record("lo", "127.0.0.1", "::1", "", "lo", false),
        }));
}

TEST_F(PrivateIPHelperTest, UnreadableAddressListStillListsEveryInterface) {
    network_->setPath({true, {kWlan0, kLo}, {InterfaceType::wifi}});
    network_->setAddresses({address("wlan0", AddressFamily::ipv4, {192, 168, 1, 20})});
    network_->failAddressList(EACCES);
    EXPECT_EQ(detailsOf(helper_).value,
              (std::vector<InterfaceRecord>{
                  record("wlan0", "", "", "", "Wireless LAN interface (Wi-Fi)", true),
                  record("lo", "", "", "", "lo", false),
              }));
}

TEST_F(PrivateIPHelperTest, NoUsablePathGivesAnEmptyListAndNoLogLine) {
    network_->setPath({false, {kEth0, kLo}, {}});
    EXPECT_TRUE(detailsOf(helper_).value.empty());
    EXPECT_TRUE(log_->entries().empty());
}

TEST(PrivateIPHelperOnThisMachine, EveryRecordHasTheSixKeysInOrder) {
    PrivateIPHelper helper(network::makeSystemNetwork());
    for (const auto& each : detailsOf(helper).value) {
        std::vector<std::string> keys;
        for (const auto& [key, value] : each) {
            keys.push_back(key);
        }
        EXPECT_EQ(keys, (std::vector<std::string>{"Name", "IPv4", "IPv6", "MAC", "DisplayName",
                                                  "isPrimary"}));
    }
}

}  // namespace
}  // namespace corvane::inventory
