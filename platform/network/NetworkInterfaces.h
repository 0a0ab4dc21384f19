#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Result.h"

// The machine's network interfaces as a path monitor would report them, and its interface-address
// list in a form that does not depend on the kernel's family numbers.
//
// On Linux an interface's type comes from sysfs ("class/net/<name>"): link type 772 is loopback,
// a "wireless" or "phy80211" entry Wi-Fi, "DEVTYPE=wwan" in "uevent" cellular, link type 1
// (Ethernet) wired Ethernet, anything else other. An interface is available when its flags say
// up and its operational state is "up" or "unknown". The path is satisfied when an available
// interface other than a loopback one has an address and a default route (platform/reachability
// reads the routing tables); the types in use are those of the available interfaces with a default
// route.
namespace corvane::network {

enum class InterfaceType { other, wifi, cellular, wiredEthernet, loopback };

struct Interface {
    std::string name;
    InterfaceType type = InterfaceType::other;

    bool operator==(const Interface&) const = default;
};

struct Path {
    bool satisfied = false;
    // Interfaces with a default route first (lowest route metric first), then the others by
    // interface index.
    std::vector<Interface> availableInterfaces;
    std::vector<InterfaceType> usedTypes;

    bool usesInterfaceType(InterfaceType type) const;
};

enum class AddressFamily { ipv4, ipv6, link, other };

// One entry of the interface-address list.
struct AddressEntry {
    std::optional<std::string> name;
    bool hasAddress = true;
    AddressFamily family = AddressFamily::other;
    // ipv4: 4 bytes; ipv6: 16 bytes; link: the link-layer data area, which holds `nameLength`
    // bytes of the interface name followed by `addressLength` bytes of hardware address (Linux
    // puts no name there: `nameLength` is 0).
    std::vector<std::uint8_t> bytes;
    std::uint32_t scopeId = 0;
    std::uint8_t nameLength = 0;
    std::uint8_t addressLength = 0;
};

// The numeric text of an ipv4 or ipv6 entry's address ("fe80::1%eth0" with a scope); none when it
// cannot be converted (wrong family or byte count).
std::optional<std::string> numericHost(const AddressEntry& entry);

// One query of the machine's network. Implementations are thread-safe.
class NetworkQuery {
  public:
    virtual ~NetworkQuery() = default;
    virtual Path currentPath() = 0;
    // The interface-address list; an error when it cannot be read.
    virtual Result<std::vector<AddressEntry>> addressList() = 0;
};

struct SystemNetworkOptions {
    // Where "class/net" is read; a fixture folder in tests.
    std::filesystem::path sysfsRoot = "/sys";
    // Where the routing tables ("net/route", "net/ipv6_route") are read.
    std::filesystem::path procRoot = "/proc";
    // The address list; none reads the kernel's (getifaddrs).
    std::function<Result<std::vector<AddressEntry>>()> addresses;
};

std::shared_ptr<NetworkQuery> makeSystemNetwork(SystemNetworkOptions options = {});

// The kernel's interface-address list (getifaddrs); errors carry the errno.
Result<std::vector<AddressEntry>> readInterfaceAddresses();

// A network whose path and address list a test sets, with a failure switch for the list.
class ManualNetwork : public NetworkQuery {
  public:
    Path currentPath() override;
    Result<std::vector<AddressEntry>> addressList() override;

    void setPath(Path path);
    void setAddresses(std::vector<AddressEntry> addresses);
    // Later address-list reads fail with `errnoValue`; 0 lets them succeed again.
    void failAddressList(int errnoValue);

  private:
    std::mutex mutex_;
    Path path_;                            // guarded by mutex_
    std::vector<AddressEntry> addresses_;  // guarded by mutex_
    int addressErrno_ = 0;                 // guarded by mutex_
};

}  // namespace corvane::network
