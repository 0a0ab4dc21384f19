#include "Corvane_Agent/enrollment/AgentUpdateCheck.h"

#include <cctype>

#include "Corvane_Agent/core/HardwareUtil.h"
#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/core/UserDefaultsUtil.h"
#include "platform/defaults/UserDefaults.h"

namespace corvane {

namespace {

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n\v\f");
    if (first == std::string::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t\r\n\v\f");
    return text.substr(first, last - first + 1);
}

bool isDigit(char c) {
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

}  // namespace

int AgentVersionManager::compareVersions(const std::string& left, const std::string& right) {
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < left.size() && j < right.size()) {
        if (isDigit(left[i]) && isDigit(right[j])) {
            const auto li = i;
            const auto rj = j;
            while (i < left.size() && isDigit(left[i])) {
                ++i;
            }
            while (j < right.size() && isDigit(right[j])) {
                ++j;
            }
            // Compare digit runs as numbers of any length: skip leading zeros, then length, then
            // the digits themselves.
            auto a = left.substr(li, i - li);
            auto b = right.substr(rj, j - rj);
            a.erase(0, std::min(a.find_first_not_of('0'), a.size()));
            b.erase(0, std::min(b.find_first_not_of('0'), b.size()));
            if (a.size() != b.size()) {
                return a.size() < b.size() ? -1 : 1;
            }
            if (const int order = a.compare(b); order != 0) {
                return order < 0 ? -1 : 1;
            }
            continue;
        }
        if (left[i] != right[j]) {
            return static_cast<unsigned char>(left[i]) < static_cast<unsigned char>(right[j]) ? -1
                                                                                              : 1;
        }
        ++i;
        ++j;
    }
    if (i < left.size()) {
        return 1;
    }
    if (j < right.size()) {
        return -1;
    }
    return 0;
}

bool AgentVersionManager::isAgentUpdated(const std::string& key,
                                         std::optional<std::string> runningVersion) {
    std::string running = runningVersion ? *runningVersion : HardwareUtil::getAppVersion();
    if (running.empty()) {
        running = "0.0.0";
    }
    const auto remembered = UserDefaultsUtil::getString(key, std::nullopt);
    if (remembered && !remembered->empty()) {
        if (*remembered == running) {
            LOG_INFO("Agent version is not updated: " + running);
            return false;
        }
        if (compareVersions(trimmed(running), trimmed(*remembered)) <= 0) {
            return false;
        }
    }
    UserDefaults& defaults = UserDefaults::standard();
    defaults.set(key, PlistValue(running));
    defaults.synchronize();
    UserDefaultsUtil::saveData(key, running);
    return true;
}

}  // namespace corvane
