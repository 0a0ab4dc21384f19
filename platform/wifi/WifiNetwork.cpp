#include "platform/wifi/WifiNetwork.h"

#include <sstream>

namespace corvane::wifi {

namespace {

// The listing of the networks in range as the tool last saw them: asking for a new scan would
// keep the caller waiting for the radio.
const std::vector<std::string> kListArguments{"nmcli", "-t",   "-f",       "active,ssid", "dev",
                                              "wifi",  "list", "--rescan", "no"};

// One terse line split at its first unescaped ":", the escapes of the second field undone.
std::optional<std::pair<std::string, std::string>> fields(std::string_view line) {
    std::string first;
    std::string second;
    std::string* current = &first;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '\\' && i + 1 < line.size()) {
            *current += line[++i];
        } else if (c == ':' && current == &first) {
            current = &second;
        } else {
            *current += c;
        }
    }
    if (current == &first) {
        return std::nullopt;
    }
    return std::make_pair(std::move(first), std::move(second));
}

}  // namespace

std::optional<std::string> activeNetworkName(std::string_view terseOutput) {
    std::istringstream lines{std::string(terseOutput)};
    for (std::string line; std::getline(lines, line);) {
        const auto parsed = fields(line);
        if (parsed && parsed->first == "yes" && !parsed->second.empty()) {
            return parsed->second;
        }
    }
    return std::nullopt;
}

std::optional<std::string> NetworkManagerWifi::currentNetworkName() {
    process::RunRequest request;
    request.arguments = kListArguments;
    request.resolution = process::Resolution::likeEnv;
    request.discardErrorOutput = true;
    request.timeout = timeout_;
    const auto result = runner_.run(request);
    if (!result || result.value().timedOut || result.value().termination.bySignal ||
        result.value().termination.status != 0) {
        return std::nullopt;
    }
    return activeNetworkName(result.value().output);
}

}  // namespace corvane::wifi
