#include "Corvane_Agent/core/HardwareUtil.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>

#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/core/StringUtil.h"
#include "platform/process/ProgramSearch.h"
#include "shared/Utf8.h"

namespace corvane {

namespace {

constexpr const char* kDisplayplacerPath = "/usr/local/bin/displayplacer";
constexpr std::string_view kResolutionMarker = "Resolution: ";
constexpr std::string_view kModelNameKey = "model name";

bool isDigits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

bool isResolutionText(std::string_view text) {
    const std::size_t x = text.find('x');
    return x != std::string_view::npos && isDigits(text.substr(0, x)) &&
           isDigits(text.substr(x + 1));
}

// `path` as one shell word: as it is when it holds only harmless characters, else single-quoted.
std::string shellWord(const std::string& path) {
    const bool plain = std::all_of(path.begin(), path.end(), [](unsigned char c) {
        return std::isalnum(c) ||
               std::string_view("/._-+").find(static_cast<char>(c)) != std::string_view::npos;
    });
    if (plain) {
        return path;
    }
    std::string quoted = "'";
    for (const char c : path) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

constexpr std::string_view kLineBlanks = " \t\r";

}  // namespace

HardwareUtil::HardwareUtil(HardwareEnvironment environment)
    : environment_(std::move(environment)) {}

std::string HardwareUtil::getAppVersion() {
    return CORVANE_VERSION;
}

std::string HardwareUtil::displayplacerProgram() {
    const std::string name = std::filesystem::path(kDisplayplacerPath).filename().string();
    const auto found = process::findOnSearchPath(name);
    return shellWord(found ? found->string() : kDisplayplacerPath);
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
    const std::string output = run(displayplacerProgram() + " list | grep 'Resolution:'");
    const std::size_t marker = output.find(kResolutionMarker);
    if (marker == std::string::npos) {
        return {};
    }
    const std::string_view rest =
        std::string_view(output).substr(marker + kResolutionMarker.size());
    return std::string(rest.substr(0, rest.find('\n')));
}

void HardwareUtil::setScreenForRemoteForM1AndM2Macs(const std::string& command) const {
    if (isIntel()) {
        return;
    }
    LOG_INFO("[V2] Changing the resolution for M1 and M2 macs...");
    run(command);
}

void HardwareUtil::setScreenForOriginalResolution(const std::string& resolution) const {
    if (isIntel() || resolution.empty()) {
        return;
    }
    if (!isResolutionText(resolution)) {
        LOG_WARN("[V2] Not changing the resolution back: the remembered value is not a resolution");
        return;
    }
    LOG_INFO("[V2] Changing the resolution back to original...");
    run(displayplacerProgram() + " 'id:1 res:" + resolution + " scaling:on'");
}

bool HardwareUtil::isIntel() const {
    return !environment_.machineName ||
           environment_.machineName().find("x86_64") != std::string::npos;
}

std::string HardwareUtil::run(const std::string& command) const {
    return environment_.runShellCommand ? environment_.runShellCommand(command) : std::string();
}

}  // namespace corvane
