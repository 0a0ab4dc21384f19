#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "Corvane_Agent/core/CustomerDetailsSources.h"

// The machine values a device name can be taken from: the Wi-Fi hardware address, the serial
// number and the host name.
//
// Immutable after construction; callable from any thread. Reads the files at every call.
namespace corvane {

class DeviceNameSources {
  public:
    // `sysfsRoot` stands for "/sys"; `serialNumber` none: the DMI serial under that root.
    explicit DeviceNameSources(std::filesystem::path sysfsRoot = "/sys",
                               std::shared_ptr<const SerialNumberSource> serialNumber = nullptr);
    virtual ~DeviceNameSources() = default;

    // The address of the first interface (by name) under "class/net" that has a "wireless" or
    // "phy80211" entry; none without such an interface or without an address.
    virtual std::optional<std::string> getWiFiMACAddress() const;
    // None when no serial number can be read.
    virtual std::optional<std::string> getSerialNumber() const;
    // The system's host name; none when it cannot be read or is empty.
    virtual std::optional<std::string> localizedHostName() const;

  private:
    const std::filesystem::path sysfsRoot_;
    const std::shared_ptr<const SerialNumberSource> serialNumber_;
};

}  // namespace corvane
