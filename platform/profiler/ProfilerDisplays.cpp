// The displays report: the PCI display controllers and the screens connected to each.
#include <algorithm>
#include <cstdio>
#include <map>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/profiler/ProfilerSources.h"

namespace corvane::profiler::detail {

namespace {

struct Controller {
    std::string slot;  // "0000:00:02.0"
    std::string vendor;
    std::string device;
    std::string deviceId;
    std::string revision;
};

// "Intel Corporation [8086]" -> the name and "8086"; a text without a bracketed tail is all
// name.
std::pair<std::string, std::string> nameAndId(const std::string& text) {
    const std::size_t open = text.rfind(" [");
    if (open == std::string::npos || text.back() != ']') {
        return {text, {}};
    }
    return {text.substr(0, open), text.substr(open + 2, text.size() - open - 3)};
}

// One line of `lspci -mm -nn -D`: the slot, then quoted fields (class, vendor, device,
// subsystem vendor and device) with options such as "-r0c" between them. Quoted fields hold no
// quotes of their own.
std::optional<Controller> controllerOf(std::string_view line) {
    std::vector<std::string> quoted;
    std::string revision;
    std::size_t at = line.find(' ');
    if (at == std::string_view::npos) {
        return std::nullopt;
    }
    Controller controller;
    controller.slot = std::string(line.substr(0, at));
    while (at < line.size()) {
        if (line[at] == ' ') {
            ++at;
        } else if (line[at] == '"') {
            const std::size_t close = line.find('"', at + 1);
            if (close == std::string_view::npos) {
                return std::nullopt;
            }
            quoted.emplace_back(line.substr(at + 1, close - at - 1));
            at = close + 1;
        } else {
            const std::size_t end = std::min(line.find(' ', at), line.size());
            const std::string_view option = line.substr(at, end - at);
            if (option.substr(0, 2) == "-r") {
                revision = std::string(option.substr(2));
            }
            at = end;
        }
    }
    // Class 03xx: VGA, XGA, 3D and other display controllers.
    if (quoted.size() < 3 || nameAndId(quoted[0]).second.substr(0, 2) != "03") {
        return std::nullopt;
    }
    controller.vendor = nameAndId(quoted[1]).first;
    std::tie(controller.device, controller.deviceId) = nameAndId(quoted[2]);
    controller.revision = revision;
    return controller;
}

std::string hex(unsigned value, int digits) {
    char text[16];
    std::snprintf(text, sizeof(text), "%0*x", digits, value);
    return text;
}

// The text of a display descriptor: up to 13 bytes, ended by a line feed, padded with spaces.
std::string descriptorText(std::string_view edid, std::size_t offset) {
    std::string text(edid.substr(offset + 5, 13));
    text = text.substr(0, text.find('\n'));
    return trimmed(text);
}

// An EDID base block (128 bytes, fixed header) as a screen of the report; none for anything else.
std::optional<nlohmann::ordered_json> screenOf(std::string_view edid, const std::string& output) {
    constexpr std::string_view kHeader("\x00\xff\xff\xff\xff\xff\xff\x00", 8);
    constexpr std::size_t kBlock = 128;
    if (edid.size() < kBlock || edid.substr(0, kHeader.size()) != kHeader) {
        return std::nullopt;
    }
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(edid[at]); };
    std::string name = output;
    std::string serialText;
    for (std::size_t descriptor = 54; descriptor + 18 <= kBlock; descriptor += 18) {
        if (byte(descriptor) != 0 || byte(descriptor + 1) != 0) {
            continue;  // a timing, not a descriptor
        }
        if (byte(descriptor + 3) == 0xfc) {
            name = descriptorText(edid, descriptor);
        } else if (byte(descriptor + 3) == 0xff) {
            serialText = descriptorText(edid, descriptor);
        }
    }
    const unsigned serialNumber =
        byte(12) | byte(13) << 8 | byte(14) << 16 | static_cast<unsigned>(byte(15)) << 24;
    nlohmann::ordered_json screen = nlohmann::ordered_json::object();
    if (!serialText.empty()) {
        screen["_spdisplays_display-serial-number"] = serialText;
    } else if (serialNumber != 0) {
        screen["_spdisplays_display-serial-number"] = hex(serialNumber, 8);
    }
    screen["_name"] = name;
    screen["_spdisplays_display-product-id"] = hex(byte(10) | byte(11) << 8, 4);
    screen["_spdisplays_display-vendor-id"] = hex(byte(8) << 8 | byte(9), 4);
    screen["_spdisplays_display-week"] = std::to_string(byte(16));
    screen["_spdisplays_display-year"] = std::to_string(1990 + byte(17));
    return screen;
}

// The connected screens of each DRM card, by the PCI slot of the card.
std::map<std::string, std::vector<nlohmann::ordered_json>> screensBySlot() {
    std::map<std::string, std::vector<nlohmann::ordered_json>> screens;
    for (const std::string& entry : folderEntries("/sys/class/drm")) {
        const std::size_t dash = entry.find('-');
        if (entry.rfind("card", 0) != 0 || dash == std::string::npos) {
            continue;
        }
        const std::string connector = "/sys/class/drm/" + entry;
        if (readValue(connector + "/status") != "connected") {
            continue;
        }
        const auto edid = readText(connector + "/edid");
        const auto uevent = readText("/sys/class/drm/" + entry.substr(0, dash) + "/device/uevent");
        constexpr std::string_view kSlot = "PCI_SLOT_NAME=";
        const std::size_t slotAt = uevent ? uevent->find(kSlot) : std::string::npos;
        if (!edid || slotAt == std::string::npos) {
            continue;
        }
        const std::size_t start = slotAt + kSlot.size();
        const std::string slot = trimmed(uevent->substr(start, uevent->find('\n', start) - start));
        if (auto screen = screenOf(*edid, entry.substr(dash + 1))) {
            screens[slot].push_back(std::move(*screen));
        }
    }
    return screens;
}

}  // namespace

Result<nlohmann::ordered_json> displaysReport(process::ProcessRunner& runner) {
    const auto listing = listingOutput(runner, {"lspci", "-mm", "-nn", "-D"});
    if (!listing) {
        return listing.error();
    }
    auto screens = screensBySlot();
    nlohmann::ordered_json report = nlohmann::ordered_json::array();
    std::size_t start = 0;
    const std::string_view text(listing.value());
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        end = end == std::string_view::npos ? text.size() : end;
        const auto controller = controllerOf(text.substr(start, end - start));
        start = end + 1;
        if (!controller) {
            continue;
        }
        nlohmann::ordered_json entry = nlohmann::ordered_json::object();
        entry["_name"] = controller->device;
        if (!controller->deviceId.empty()) {
            entry["spdisplays_device-id"] = "0x" + controller->deviceId;
        }
        if (auto found = screens.find(controller->slot); found != screens.end()) {
            entry["spdisplays_ndrvs"] = std::move(found->second);
        }
        if (!controller->revision.empty()) {
            entry["spdisplays_revision-id"] = "0x" + controller->revision;
        }
        entry["spdisplays_vendor"] = controller->vendor;
        entry["sppci_bus"] = "pci";
        entry["sppci_device_type"] = "spdisplays_gpu";
        entry["sppci_model"] = controller->device;
        report.push_back(std::move(entry));
    }
    return report;
}

}  // namespace corvane::profiler::detail
