#include "Corvane_Agent/enrollment/DeviceNameSources.h"

#include <unistd.h>

#include <limits.h>
#include <algorithm>
#include <fstream>
#include <system_error>
#include <vector>

#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/enrollment/DeviceName.h"
#include "Corvane_Agent/enrollment/DmiSerialNumber.h"

namespace corvane {

namespace fs = std::filesystem;

DeviceNameSources::DeviceNameSources(fs::path sysfsRoot,
                                     std::shared_ptr<const SerialNumberSource> serialNumber)
    : sysfsRoot_(std::move(sysfsRoot)),
      serialNumber_(serialNumber ? std::move(serialNumber)
                                 : std::make_shared<DmiSerialNumber>(sysfsRoot_)) {}

std::optional<std::string> DeviceNameSources::getWiFiMACAddress() const {
    LOG_INFO("getWiFiMACAddress called");
    std::error_code error;
    std::vector<fs::path> interfaces;
    for (const auto& entry : fs::directory_iterator(sysfsRoot_ / "class" / "net", error)) {
        interfaces.push_back(entry.path());
    }
    std::sort(interfaces.begin(), interfaces.end());
    for (const auto& interface : interfaces) {
        if (!fs::exists(interface / "wireless", error) &&
            !fs::exists(interface / "phy80211", error)) {
            continue;
        }
        std::ifstream file(interface / "address");
        std::string address;
        std::getline(file, address);
        address = device_name::trimmed(address);
        if (address.empty()) {
            return std::nullopt;
        }
        return address;
    }
    return std::nullopt;
}

std::optional<std::string> DeviceNameSources::getSerialNumber() const {
    LOG_INFO("getSerialNumber called");
    std::string serial = serialNumber_->getSerialNumber();
    if (serial.empty()) {
        return std::nullopt;
    }
    return serial;
}

std::optional<std::string> DeviceNameSources::localizedHostName() const {
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof(name) - 1) != 0 || name[0] == '\0') {
        return std::nullopt;
    }
    return std::string(name);
}

}  // namespace corvane
