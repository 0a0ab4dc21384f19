#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "platform/dispatch/Clock.h"
#include "platform/process/ProcessRunner.h"
#include "platform/wifi/WifiLimits.h"

// The name (SSID) of the Wi-Fi network the machine is connected to, from NetworkManager's
// command-line tool "nmcli", found on PATH. Without a wireless interface, without a connection,
// without NetworkManager or its tool, or when the tool does not answer in time, there is none.
//
// Thread-safety: any thread; each call runs the tool once and blocks until it has ended.
namespace corvane::wifi {

class WifiNetwork {
  public:
    virtual ~WifiNetwork() = default;
    virtual std::optional<std::string> currentNetworkName() = 0;
};

class NetworkManagerWifi : public WifiNetwork {
  public:
    // `runner` must outlive this object.
    explicit NetworkManagerWifi(process::ProcessRunner& runner,
                                Clock::Duration timeout = kNetworkToolTimeout)
        : runner_(runner), timeout_(timeout) {}
    std::optional<std::string> currentNetworkName() override;

  private:
    process::ProcessRunner& runner_;
    const Clock::Duration timeout_;
};

// The network marked active in the tool's terse "ACTIVE:SSID" lines, where ":" and "\" inside a
// value come escaped with "\"; none when no line is active or its name is empty.
std::optional<std::string> activeNetworkName(std::string_view terseOutput);

}  // namespace corvane::wifi
