#include "Corvane_Agent/core/HardwareUtil.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fstream>
#include <iterator>
#include <vector>

#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/core/StringUtil.h"
#include "shared/Utf8.h"

namespace corvane {

namespace {

constexpr std::string_view kModelNameKey = "model name";

bool isDigits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

// "<digits>x<digits>" as a mode; none for any other text or a side that does not fit an int.
std::optional<screen::ScreenMode> modeOf(std::string_view text) {
    const std::size_t x = text.find('x');
    if (x == std::string_view::npos || !isDigits(text.substr(0, x)) ||
        !isDigits(text.substr(x + 1))) {
        return std::nullopt;
    }
    screen::ScreenMode mode;
    const auto width = text.substr(0, x);
    const auto height = text.substr(x + 1);
    if (std::from_chars(width.data(), width.data() + width.size(), mode.width).ec != std::errc{} ||
        std::from_chars(height.data(), height.data() + height.size(), mode.height).ec !=
            std::errc{}) {
        return std::nullopt;
    }
    return mode;
}

std::string textOf(screen::ScreenMode mode) {
    return std::to_string(mode.width) + "x" + std::to_string(mode.height);
}

// The offered mode nearest `wanted` by the distance of their sizes; the first of equals.
std::optional<screen::ScreenMode> nearestMode(const std::vector<screen::ScreenMode>& offered,
                                              screen::ScreenMode wanted) {
    const auto distance = [wanted](screen::ScreenMode mode) {
        const long long dx = mode.width - wanted.width;
        const long long dy = mode.height - wanted.height;
        return dx * dx + dy * dy;
    };
    const auto nearest = std::min_element(
        offered.begin(), offered.end(),
        [&](screen::ScreenMode a, screen::ScreenMode b) { return distance(a) < distance(b); });
    return nearest != offered.end() ? std::optional(*nearest) : std::nullopt;
}

constexpr std::string_view kLineBlanks = " \t\r";

}  // namespace

HardwareUtil::HardwareUtil(HardwareEnvironment environment)
    : environment_(std::move(environment)) {}

std::string HardwareUtil::getAppVersion() {
    return CORVANE_VERSION;
}

std::string HardwareUtil::getSerialNumber() const {
    return environment_.serialNumber ? environment_.serialNumber->getSerialNumber() : "";
}

std::string HardwareUtil::getCPUBrand() const {
    std::ifstream in(environment_.cpuInfo, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos ||
            StringUtil::trimmed(std::string_view(line).substr(0, colon), kLineBlanks) !=
                kModelNameKey) {
            continue;
        }
        std::string_view value =
            StringUtil::trimmed(std::string_view(line).substr(colon + 1), kLineBlanks);
        value = value.substr(0, value.find('\0'));
        return utf8::repaired(value);
    }
    return {};
}

std::string HardwareUtil::getCurrentScreenResolution() const {
    if (isIntel()) {
        return {};
    }
    LOG_INFO("[V2] Getting the current resolution...");
    const auto mode = environment_.screenModes ? environment_.screenModes->current() : std::nullopt;
    return mode ? textOf(*mode) : std::string();
}

void HardwareUtil::setScreenForRemoteForM1AndM2Macs(const std::string& resolution) const {
    if (isIntel()) {
        return;
    }
    LOG_INFO("[V2] Changing the resolution for M1 and M2 macs...");
    const auto wanted = modeOf(resolution);
    if (!environment_.screenModes || !wanted) {
        return;
    }
    std::lock_guard lock(mutex_);
    const auto current = environment_.screenModes->current();
    const auto chosen = nearestMode(environment_.screenModes->offered(), *wanted);
    if (!current || !chosen || *current == *chosen) {
        return;
    }
    if (!environment_.screenModes->switchTo(*chosen)) {
        LOG_WARN("[V2] The screen did not take the resolution " + textOf(*chosen));
        return;
    }
    // A second session lowers a screen that is already low: the first mode is the one to restore.
    if (!replaced_) {
        replaced_ = current;
    }
}

void HardwareUtil::setScreenForOriginalResolution(const std::string& resolution) const {
    if (isIntel()) {
        return;
    }
    std::lock_guard lock(mutex_);
    std::optional<screen::ScreenMode> target = replaced_;
    if (!resolution.empty()) {
        target = modeOf(resolution);
        if (!target) {
            LOG_WARN(
                "[V2] Not changing the resolution back: the remembered value is not a resolution");
            return;
        }
    }
    if (!target) {
        return;
    }
    LOG_INFO("[V2] Changing the resolution back to original...");
    if (!environment_.screenModes) {
        return;
    }
    const auto current = environment_.screenModes->current();
    if (current && *current == *target) {
        replaced_.reset();
    } else if (environment_.screenModes->switchTo(*target)) {
        replaced_.reset();
    } else {
        LOG_WARN("[V2] The screen did not take back the resolution " + textOf(*target));
    }
}

bool HardwareUtil::isIntel() const {
    return !environment_.machineName ||
           environment_.machineName().find("x86_64") != std::string::npos;
}

}  // namespace corvane
