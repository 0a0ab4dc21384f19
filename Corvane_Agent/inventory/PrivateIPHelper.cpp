#include "Corvane_Agent/inventory/PrivateIPHelper.h"

#include <cstdio>

#include "Corvane_Agent/core/Logger.h"
#include "platform/dispatch/DispatchQueue.h"

namespace corvane::inventory {

namespace {

using network::AddressEntry;
using network::AddressFamily;
using network::Interface;
using network::InterfaceType;

// The room a link-layer entry has for the interface name and the hardware address together.
constexpr std::size_t kLinkDataBytes = 12;

std::optional<Interface> primaryOf(const network::Path& path) {
    if (!path.satisfied) {
        return std::nullopt;
    }
    for (const InterfaceType type : {InterfaceType::wiredEthernet, InterfaceType::wifi,
                                     InterfaceType::cellular, InterfaceType::other}) {
        if (!path.usesInterfaceType(type)) {
            continue;
        }
        for (const Interface& interface : path.availableInterfaces) {
            if (interface.type == type) {
                return interface;
            }
        }
    }
    LOG_INFO("Unknown interface type found");
    return std::nullopt;
}

bool belongsTo(const AddressEntry& entry, const Interface& interface) {
    return entry.name && *entry.name == interface.name && entry.hasAddress;
}

// The last convertible IPv4 and IPv6 address of the interface.
std::pair<std::string, std::string> ipAddresses(const std::vector<AddressEntry>& entries,
                                                const Interface& interface) {
    std::pair<std::string, std::string> addresses;
    for (const AddressEntry& entry : entries) {
        if (!belongsTo(entry, interface) ||
            (entry.family != AddressFamily::ipv4 && entry.family != AddressFamily::ipv6)) {
            continue;
        }
        if (const auto text = network::numericHost(entry)) {
            (entry.family == AddressFamily::ipv4 ? addresses.first : addresses.second) = *text;
        }
    }
    return addresses;
}

// The hardware address of the first link-layer entry that fits its data area.
std::string macAddress(const std::vector<AddressEntry>& entries, const Interface& interface) {
    for (const AddressEntry& entry : entries) {
        if (!belongsTo(entry, interface) || entry.family != AddressFamily::link) {
            continue;
        }
        const std::size_t end = std::size_t{entry.nameLength} + entry.addressLength;
        if (end > kLinkDataBytes || end > entry.bytes.size()) {
            continue;
        }
        std::string text;
        for (std::size_t i = entry.nameLength; i < end; ++i) {
            char byte[3];
            std::snprintf(byte, sizeof(byte), "%02x", entry.bytes[i]);
            text += (text.empty() ? "" : ":") + std::string(byte);
        }
        return text;
    }
    return {};
}

InterfaceRecord interfaceDetails(const Interface& interface,
                                 const std::optional<Interface>& primary,
                                 const Result<std::vector<AddressEntry>>& addresses) {
    const std::vector<AddressEntry> none;
    const std::vector<AddressEntry>& entries = addresses.ok() ? addresses.value() : none;
    const auto [ipv4, ipv6] = ipAddresses(entries, interface);
    std::string displayName = interface.name;
    if (interface.type == InterfaceType::wifi) {
        displayName = "Wireless LAN interface (Wi-Fi)";
    } else if (interface.type == InterfaceType::wiredEthernet) {
        displayName = "Ethernet interface";
    }
    const bool isPrimary = primary && *primary == interface;
    return {{"Name", interface.name},
            {"IPv4", ipv4},
            {"IPv6", ipv6},
            {"MAC", macAddress(entries, interface)},
            {"DisplayName", displayName},
            {"isPrimary", isPrimary ? "true" : "false"}};
}

}  // namespace

PrivateIPHelper::PrivateIPHelper(std::shared_ptr<network::NetworkQuery> network)
    : network_(std::move(network)) {}

void PrivateIPHelper::getPrimaryInterface(
    std::function<void(std::optional<network::Interface>)> completion) {
    DispatchQueue::serial("NetworkMonitorQueue")
        ->async([network = network_, completion = std::move(completion)] {
            completion(primaryOf(network->currentPath()));
        });
}

void PrivateIPHelper::getInterfacesDetails(
    std::function<void(std::vector<InterfaceRecord>)> completion) {
    getPrimaryInterface(
        [network = network_, completion = std::move(completion)](std::optional<Interface> primary) {
            DispatchQueue::serial("InterfacesMonitorQueue")
                ->async([network, primary = std::move(primary), completion] {
                    std::vector<InterfaceRecord> records;
                    const network::Path path = network->currentPath();
                    if (path.satisfied) {
                        const auto addresses = network->addressList();
                        for (const Interface& interface : path.availableInterfaces) {
                            records.push_back(interfaceDetails(interface, primary, addresses));
                        }
                    }
                    completion(std::move(records));
                });
        });
}

}  // namespace corvane::inventory
