#include "Corvane_Agent/script_jobs/BuiltInDeviceValues.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <span>
#include <system_error>

#include "Corvane_Agent/core/Encoding.h"
#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/enrollment/DeviceNameSources.h"
#include "Corvane_Agent/enrollment/DmiSerialNumber.h"
#include "Corvane_Agent/enrollment/EnrollmentRequest.h"

namespace corvane {

namespace {

namespace fs = std::filesystem;

std::optional<std::string> readWholeFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The value of "PRETTY_HOSTNAME=" in a machine-info file, its quotes removed; none when empty.
std::optional<std::string> prettyHostName(const std::string& text) {
    constexpr std::string_view kKey = "PRETTY_HOSTNAME=";
    std::size_t from = 0;
    while (from <= text.size()) {
        const std::size_t end = std::min(text.find('\n', from), text.size());
        std::string_view line(text.data() + from, end - from);
        if (line.starts_with(kKey)) {
            line.remove_prefix(kKey.size());
            if (line.size() >= 2 && (line.front() == '"' || line.front() == '\'') &&
                line.back() == line.front()) {
                line = line.substr(1, line.size() - 2);
            }
            return line.empty() ? std::nullopt : std::optional<std::string>(line);
        }
        from = end + 1;
    }
    return std::nullopt;
}

bool isControl(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
}

// The text without control characters at both ends; none when it is not UTF-8 or nothing is left.
std::optional<std::string> modelText(std::string text) {
    const auto first = std::find_if_not(text.begin(), text.end(), isControl);
    const auto last = std::find_if_not(text.rbegin(), text.rend(), isControl).base();
    if (first >= last) {
        return std::nullopt;
    }
    std::string trimmed(first, last);
    const std::span bytes(reinterpret_cast<const unsigned char*>(trimmed.data()), trimmed.size());
    if (!isValidUtf8(bytes)) {
        return std::nullopt;
    }
    return trimmed;
}

bool isWireless(const fs::path& interface) {
    std::error_code ignored;
    return fs::exists(interface / "wireless", ignored) ||
           fs::exists(interface / "phy80211", ignored);
}

}  // namespace

BuiltInDeviceValues::BuiltInDeviceValues(BuiltInValueSources sources)
    : sources_(std::move(sources)) {}

void BuiltInDeviceValues::derivedPropertyValue(const std::string& name,
                                               ValueCallback callback) const {
    const DeviceNameSources machine(sources_.sysfsRoot);
    if (name == "device_name") {
        callback(deviceName());
    } else if (name == "serial_number") {
        const std::string serial = sources_.serialNumber
                                       ? sources_.serialNumber()
                                       : DmiSerialNumber(sources_.sysfsRoot).getSerialNumber();
        callback(serial.empty() ? std::nullopt : std::optional(serial));
    } else if (name == "device_id") {
        const std::string deviceId =
            sources_.settings ? sources_.settings(EncryptedSettingKey::deviceId) : "";
        callback(deviceId.empty() ? std::nullopt : std::optional(deviceId));
    } else if (name == "macaddress") {
        callback(machine.getWiFiMACAddress());
    } else if (name == "ipaddress") {
        callback(en0IPv4Address());
    } else if (name == "devicemodel") {
        callback(platformModel());
    } else if (name == "osversion") {
        callback(osVersionText());
    } else if (name == "local_ipaddress") {
        getLocalIPAddressAsync(std::move(callback));
    } else {
        callback(std::nullopt);
    }
}

std::optional<std::string> BuiltInDeviceValues::deviceName() const {
    if (const auto info = readWholeFile(sources_.rootFolder / "etc/machine-info")) {
        if (auto pretty = prettyHostName(*info)) {
            return pretty;
        }
    }
    if (sources_.hostName) {
        return sources_.hostName();
    }
    return DeviceNameSources(sources_.sysfsRoot).localizedHostName();
}

std::optional<std::string> BuiltInDeviceValues::builtInInterfaceName() const {
    std::vector<fs::path> wired;
    std::vector<fs::path> wireless;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(sources_.sysfsRoot / "class/net", error)) {
        std::error_code ignored;
        if (!fs::exists(entry.path() / "device", ignored)) {
            continue;
        }
        (isWireless(entry.path()) ? wireless : wired).push_back(entry.path());
    }
    for (auto* group : {&wired, &wireless}) {
        if (!group->empty()) {
            return std::min_element(group->begin(), group->end())->filename().string();
        }
    }
    return std::nullopt;
}

std::optional<std::string> BuiltInDeviceValues::en0IPv4Address() const {
    const auto name = builtInInterfaceName();
    if (!name) {
        return std::nullopt;
    }
    const auto list = sources_.addresses ? sources_.addresses() : network::readInterfaceAddresses();
    if (!list) {
        return std::nullopt;
    }
    for (const auto& entry : list.value()) {
        if (!entry.name || !entry.hasAddress || *entry.name != *name ||
            entry.family != network::AddressFamily::ipv4) {
            continue;
        }
        return network::numericHost(entry);
    }
    return std::nullopt;
}

std::string BuiltInDeviceValues::platformModel() const {
    for (const auto& file : {sources_.sysfsRoot / "class/dmi/id/product_name",
                             sources_.procRoot / "device-tree/model"}) {
        if (const auto text = readWholeFile(file)) {
            if (auto model = modelText(*text)) {
                return *model;
            }
        }
    }
    return "Unknown";
}

std::string BuiltInDeviceValues::osVersionText() const {
    if (sources_.kernelRelease) {
        return osVersionFromRelease(sources_.kernelRelease());
    }
    return getOSVersion();
}

void BuiltInDeviceValues::getLocalIPAddressAsync(ValueCallback callback) const {
    if (!sources_.interfaces) {
        callback(std::nullopt);
        return;
    }
    sources_.interfaces([callback = std::move(callback)](
                            std::vector<BuiltInValueSources::InterfaceRecord> list) {
        for (const auto& record : list) {
            std::string description;
            for (const auto& [field, text] : record) {
                description += field + "=" + text + " ";
            }
            LOG_INFO("PropertiesUpdateThread getLocalIPAddressAsync interface: " + description);
            const auto primary = std::find_if(record.begin(), record.end(), [](const auto& field) {
                return field.first == "isPrimary" && field.second == "true";
            });
            if (primary == record.end()) {
                continue;
            }
            const auto ipv4 = std::find_if(record.begin(), record.end(),
                                           [](const auto& field) { return field.first == "IPv4"; });
            callback(ipv4 == record.end() ? std::string() : ipv4->second);
            return;
        }
        callback(std::nullopt);
    });
}

}  // namespace corvane
