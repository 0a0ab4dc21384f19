#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/network/NetworkInterfaces.h"

// Which network interface is the primary one, and every interface of the current network path
// with its addresses. Keeps no state: each call queries the network afresh on a serial queue of
// its own ("NetworkMonitorQueue" for the primary, "InterfacesMonitorQueue" for the list) and
// delivers exactly once, on that queue.
//
// Thread-safety: any number of calls may run at once; they share only the network query, which is
// thread-safe.
namespace corvane::inventory {

// One interface: "Name", "IPv4", "IPv6", "MAC", "DisplayName" and "isPrimary", in this order,
// each present; a value that is missing is "", the flag "true" or "false".
using InterfaceRecord = std::vector<std::pair<std::string, std::string>>;

class PrivateIPHelper {
  public:
    explicit PrivateIPHelper(std::shared_ptr<network::NetworkQuery> network);

    // None when the path is not satisfied or offers no interface of a known type (logged).
    void getPrimaryInterface(std::function<void(std::optional<network::Interface>)> completion);
    // One record per available interface of a satisfied path, in the path's order; an empty list
    // otherwise.
    void getInterfacesDetails(std::function<void(std::vector<InterfaceRecord>)> completion);

  private:
    const std::shared_ptr<network::NetworkQuery> network_;
};

}  // namespace corvane::inventory
