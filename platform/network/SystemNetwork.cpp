#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <set>

#include "platform/network/NetworkInterfaces.h"
#include "platform/reachability/NetworkReachability.h"

namespace corvane::network {

namespace {

// Link types of "class/net/<name>/type".
constexpr unsigned long kLinkEthernet = 1;
constexpr unsigned long kLinkLoopback = 772;
// The host buffer that numeric conversion writes into.
constexpr std::size_t kHostBufferBytes = 1025;

std::string fileText(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A number in a sysfs file ("1", "0x1003"); none when the file is missing or holds no number.
std::optional<unsigned long> fileNumber(const std::filesystem::path& file) {
    const std::string text = fileText(file);
    char* end = nullptr;
    const unsigned long value = std::strtoul(text.c_str(), &end, 0);
    if (end == text.c_str()) {
        return std::nullopt;
    }
    return value;
}

bool hasLine(const std::string& text, const std::string& line) {
    std::size_t at = 0;
    while ((at = text.find(line, at)) != std::string::npos) {
        const bool starts = at == 0 || text[at - 1] == '\n';
        const std::size_t after = at + line.size();
        if (starts && (after == text.size() || text[after] == '\n')) {
            return true;
        }
        at = after;
    }
    return false;
}

InterfaceType typeOf(const std::filesystem::path& folder) {
    std::error_code ignored;
    if (fileNumber(folder / "type") == kLinkLoopback) {
        return InterfaceType::loopback;
    }
    if (std::filesystem::exists(folder / "wireless", ignored) ||
        std::filesystem::exists(folder / "phy80211", ignored)) {
        return InterfaceType::wifi;
    }
    if (hasLine(fileText(folder / "uevent"), "DEVTYPE=wwan")) {
        return InterfaceType::cellular;
    }
    if (fileNumber(folder / "type") == kLinkEthernet) {
        return InterfaceType::wiredEthernet;
    }
    return InterfaceType::other;
}

// Administratively up, and the link's operational state not known to be otherwise ("unknown" is
// what loopback and tunnel interfaces report while they work).
bool isUpAndRunning(const std::filesystem::path& folder) {
    if ((fileNumber(folder / "flags").value_or(0) & IFF_UP) == 0) {
        return false;
    }
    std::string state = fileText(folder / "operstate");
    state = state.substr(0, state.find('\n'));
    return state == "up" || state == "unknown";
}

struct Candidate {
    Interface interface;
    unsigned long index = 0;
    std::optional<std::uint32_t> routeMetric;
};

class SystemNetwork : public NetworkQuery {
  public:
    explicit SystemNetwork(SystemNetworkOptions options) : options_(std::move(options)) {}

    Path currentPath() override {
        std::vector<Candidate> candidates = availableInterfaces();
        const auto routes = reachability::defaultRoutes(options_.procRoot);
        if (routes.ok()) {
            for (const auto& route : routes.value()) {
                for (Candidate& candidate : candidates) {
                    if (candidate.interface.name == route.interface &&
                        (!candidate.routeMetric || route.metric < *candidate.routeMetric)) {
                        candidate.routeMetric = route.metric;
                    }
                }
            }
        }
        std::stable_sort(candidates.begin(), candidates.end(),
                         [](const Candidate& a, const Candidate& b) {
                             if (a.routeMetric.has_value() != b.routeMetric.has_value()) {
                                 return a.routeMetric.has_value();
                             }
                             if (a.routeMetric && *a.routeMetric != *b.routeMetric) {
                                 return *a.routeMetric < *b.routeMetric;
                             }
                             return a.index < b.index;
                         });

        const std::set<std::string> addressed = namesWithAddresses();
        Path path;
        for (const Candidate& candidate : candidates) {
            path.availableInterfaces.push_back(candidate.interface);
            if (!candidate.routeMetric) {
                continue;
            }
            if (!path.usesInterfaceType(candidate.interface.type)) {
                path.usedTypes.push_back(candidate.interface.type);
            }
            if (candidate.interface.type != InterfaceType::loopback &&
                addressed.contains(candidate.interface.name)) {
                path.satisfied = true;
            }
        }
        return path;
    }

    Result<std::vector<AddressEntry>> addressList() override {
        return options_.addresses ? options_.addresses() : readInterfaceAddresses();
    }

  private:
    // The interfaces that are up and running, in no particular order.
    std::vector<Candidate> availableInterfaces() const {
        std::vector<Candidate> candidates;
        std::error_code error;
        for (const auto& entry :
             std::filesystem::directory_iterator(options_.sysfsRoot / "class/net", error)) {
            const std::filesystem::path folder = entry.path();
            if (!isUpAndRunning(folder)) {
                continue;
            }
            candidates.push_back(
                {Interface{folder.filename().string(), typeOf(folder)},
                 fileNumber(folder / "ifindex").value_or(std::numeric_limits<unsigned long>::max()),
                 std::nullopt});
        }
        return candidates;
    }

    std::set<std::string> namesWithAddresses() {
        std::set<std::string> names;
        const auto list = addressList();
        if (!list.ok()) {
            return names;
        }
        for (const AddressEntry& entry : list.value()) {
            if (entry.name && entry.hasAddress &&
                (entry.family == AddressFamily::ipv4 || entry.family == AddressFamily::ipv6)) {
                names.insert(*entry.name);
            }
        }
        return names;
    }

    const SystemNetworkOptions options_;
};

AddressEntry entryOf(const ifaddrs& item) {
    AddressEntry entry;
    if (item.ifa_name != nullptr) {
        entry.name = item.ifa_name;
    }
    if (item.ifa_addr == nullptr) {
        entry.hasAddress = false;
        return entry;
    }
    switch (item.ifa_addr->sa_family) {
        case AF_INET: {
            const auto* address = reinterpret_cast<const sockaddr_in*>(item.ifa_addr);
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(&address->sin_addr);
            entry.family = AddressFamily::ipv4;
            entry.bytes.assign(bytes, bytes + sizeof(address->sin_addr));
            break;
        }
        case AF_INET6: {
            const auto* address = reinterpret_cast<const sockaddr_in6*>(item.ifa_addr);
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(&address->sin6_addr);
            entry.family = AddressFamily::ipv6;
            entry.bytes.assign(bytes, bytes + sizeof(address->sin6_addr));
            entry.scopeId = address->sin6_scope_id;
            break;
        }
        case AF_PACKET: {
            const auto* address = reinterpret_cast<const sockaddr_ll*>(item.ifa_addr);
            entry.family = AddressFamily::link;
            entry.addressLength = address->sll_halen;
            // Longer hardware addresses than the structure declares are not read: their length
            // alone tells the caller that the entry does not fit.
            const std::size_t kept =
                std::min<std::size_t>(address->sll_halen, sizeof(address->sll_addr));
            entry.bytes.assign(address->sll_addr, address->sll_addr + kept);
            break;
        }
        default:
            break;
    }
    return entry;
}

}  // namespace

std::shared_ptr<NetworkQuery> makeSystemNetwork(SystemNetworkOptions options) {
    return std::make_shared<SystemNetwork>(std::move(options));
}

Result<std::vector<AddressEntry>> readInterfaceAddresses() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        const int error = errno;
        return Error{"NSPOSIXErrorDomain", error, std::strerror(error)};
    }
    std::vector<AddressEntry> entries;
    for (const ifaddrs* item = list; item != nullptr; item = item->ifa_next) {
        entries.push_back(entryOf(*item));
    }
    ::freeifaddrs(list);
    return entries;
}

std::optional<std::string> numericHost(const AddressEntry& entry) {
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (entry.family == AddressFamily::ipv4 && entry.bytes.size() == 4) {
        auto* address = reinterpret_cast<sockaddr_in*>(&storage);
        address->sin_family = AF_INET;
        std::memcpy(&address->sin_addr, entry.bytes.data(), 4);
        length = sizeof(sockaddr_in);
    } else if (entry.family == AddressFamily::ipv6 && entry.bytes.size() == 16) {
        auto* address = reinterpret_cast<sockaddr_in6*>(&storage);
        address->sin6_family = AF_INET6;
        std::memcpy(&address->sin6_addr, entry.bytes.data(), 16);
        address->sin6_scope_id = entry.scopeId;
        length = sizeof(sockaddr_in6);
    } else {
        return std::nullopt;
    }
    char host[kHostBufferBytes] = {};
    if (::getnameinfo(reinterpret_cast<const sockaddr*>(&storage), length, host, sizeof(host),
                      nullptr, 0, NI_NUMERICHOST) != 0) {
        return std::nullopt;
    }
    return std::string(host);
}

}  // namespace corvane::network
