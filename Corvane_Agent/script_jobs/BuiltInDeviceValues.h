#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Corvane_Agent/core/EncryptedSettingKey.h"
#include "platform/base/Result.h"
#include "platform/network/NetworkInterfaces.h"

// The fixed set of named values that describe the machine itself, which the job engine puts into
// placeholders of a job's text: "device_name", "serial_number", "device_id", "macaddress",
// "ipaddress", "devicemodel", "osversion" and "local_ipaddress". Every value is read anew at each
// call; nothing is cached and nothing is changed.
//
// Thread-safety: immutable after construction; any thread may call, as long as the sources may.
namespace corvane {

struct BuiltInValueSources {
    // One interface: "Name", "IPv4", "IPv6", "MAC", "DisplayName", "isPrimary".
    using InterfaceRecord = std::vector<std::pair<std::string, std::string>>;
    using InterfacesCompletion = std::function<void(std::vector<InterfaceRecord>)>;

    // Where "etc/machine-info" is read (the root folder in the agent).
    std::filesystem::path rootFolder = "/";
    std::filesystem::path sysfsRoot = "/sys";
    std::filesystem::path procRoot = "/proc";
    // The host name (gethostname); none when it cannot be read.
    std::function<std::optional<std::string>()> hostName;
    // The identity settings; "" for no value.
    std::function<std::string(EncryptedSettingKey)> settings;
    // The platform serial number ("" when unavailable); none: the DMI serial under `sysfsRoot`.
    std::function<std::string()> serialNumber;
    // The interface-address list; none reads the kernel's.
    std::function<Result<std::vector<network::AddressEntry>>()> addresses;
    // The kernel release ("6.1.0-18-amd64"); none reads uname's.
    std::function<std::string()> kernelRelease;
    // The interfaces of the network path (PrivateIPHelper::getInterfacesDetails); the completion
    // runs once, on any thread. None counts as an empty list.
    std::function<void(InterfacesCompletion)> interfaces;
};

class BuiltInDeviceValues {
  public:
    using ValueCallback = std::function<void(std::optional<std::string>)>;

    explicit BuiltInDeviceValues(BuiltInValueSources sources);

    // The value of `name` (letter case counts); none for any other name or a value that cannot be
    // read. Only "local_ipaddress" waits, for the interface list; the callback runs once.
    void derivedPropertyValue(const std::string& name, ValueCallback callback) const;

    // The pretty host name of "etc/machine-info", else the host name.
    std::optional<std::string> deviceName() const;
    // The IPv4 address of the interface that stands for the built-in one: the first interface by
    // name that has a device, wired ones before wireless ones. None when it has no IPv4 address.
    std::optional<std::string> en0IPv4Address() const;
    // DMI "product_name", else the device-tree model, without control characters at both ends;
    // "Unknown" when neither can be read as UTF-8.
    std::string platformModel() const;
    // major.minor.patch of the running kernel.
    std::string osVersionText() const;
    // The "IPv4" text of the first interface whose "isPrimary" is "true" ("" when it has none);
    // none when no interface is primary.
    void getLocalIPAddressAsync(ValueCallback callback) const;

  private:
    std::optional<std::string> builtInInterfaceName() const;

    const BuiltInValueSources sources_;
};

}  // namespace corvane
