#include "Corvane_Agent/script_jobs/RunScriptTags.h"

#include <charconv>

#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/core/StringUtil.h"
#include "Corvane_Agent/core/UserDefaultsUtil.h"
#include "Corvane_Agent/script_jobs/ScriptJobLimits.h"
#include "platform/defaults/UserDefaults.h"

namespace corvane {

namespace {

namespace limits = script_job_limits;

constexpr const char* kPollingMechanismKey = "RemoteSupportPollingMechanism";
constexpr const char* kBlockUSBKey = "BlockUSBEnabled";
constexpr const char* kJobTimeoutKey = "JobExecutionTimeoutValue";
constexpr const char* kJITHiddenKey = "IsJITAccesHidden";
constexpr const char* kAllowJITKey = "AllowJitRequests";
constexpr const char* kAllowedJITCountKey = "NumberOfAllowedJITRequests";
constexpr const char* kProfileIntervalKey = "PROFILE_CHECK_INTERVAL";
constexpr const char* kServerIntervalKey = "SERVER_CHECK_INTERVAL";

using StringUtil::contains;

using StringUtil::trimmed;

// An optional sign and decimal digits, nothing else, within 64 bits.
std::optional<std::int64_t> strictInteger(std::string_view text) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (text.empty() || text.front() == '-') {
            return std::nullopt;
        }
    }
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

void notAvailable(const char* what) {
    LOG_ERROR(std::string(what) + " is not available");
}

}  // namespace

void storeMirroredSetting(const std::string& key, const std::string& value) {
    UserDefaults& preferences = UserDefaults::standard();
    preferences.set(key, PlistValue(value));
    preferences.synchronize();
    UserDefaultsUtil::saveData(key, value);
    preferences.synchronize();
}

std::optional<std::int64_t> RunScriptTagProcessor::parenthesisedInteger(std::string_view line,
                                                                        std::string_view tag) {
    const std::string opening = std::string(tag) + " (";
    const auto start = line.find(opening);
    if (start == std::string_view::npos) {
        return std::nullopt;
    }
    const auto from = start + opening.size();
    const auto end = line.find(')', from);
    if (end == std::string_view::npos) {
        return std::nullopt;
    }
    return strictInteger(line.substr(from, end - from));
}

std::int64_t RunScriptTagProcessor::parseIntervalValue(std::string_view entry,
                                                       std::int64_t defaultValue) {
    std::vector<std::string_view> pieces;
    for (std::size_t from = 0; from <= entry.size();) {
        const auto at = std::min(entry.find('=', from), entry.size());
        if (at > from) {
            pieces.push_back(entry.substr(from, at - from));
        }
        from = at + 1;
    }
    if (pieces.size() < 2) {
        return defaultValue;
    }
    return strictInteger(pieces[1]).value_or(defaultValue);
}

void RunScriptTagProcessor::processCorvaneTags(const std::vector<std::string>& tagLines,
                                               std::optional<std::string>& remotePolling) const {
    std::vector<std::string> userRightsLines;
    for (const std::string& line : tagLines) {
        if (contains(line, "setUserRightsTo")) {
            userRightsLines.push_back(line);
        } else if (contains(line, "PollingMechanism")) {
            processPollingMechanismTag(line, remotePolling);
        } else if (contains(line, "USBMode")) {
            processUSBModeTag(line);
        } else if (contains(line, "JobExecutionTimeout")) {
            processJobExecutionTimeoutTag(line);
        } else if (contains(line, "RuvuvuZuecutionTimeout")) {
            processRuvuvuZuecutionTimeoutTag(line);
        } else if (contains(line, "GetNextJob")) {
            processGetNextJobTag();
        } else if (contains(line, "EnableJIT")) {
            processEnableJITTag(line);
        } else if (contains(line, "HMAC")) {
            processHMACTag(line);
        } else if (contains(line, "brew")) {
            processBrewTag(line);
        } else if (contains(line, "ServiceAccount")) {
            processServiceAccountTag(line);
        } else if (contains(line, "LAPS_PASSWORD_ROTATION_FREQUENCY")) {
            processLAPSPasswordRotationFrequency(line);
        } else if (contains(line, "clearstaticjobtable")) {
            processClearStaticJobTable(line);
        } else if (contains(line, "SET_DEFAULTS")) {
            processSetDefaultsTag(line);
        } else {
            LOG_INFO("Doesn't match any of the predefined runscript tags: " + line);
        }
    }
    if (userRightsLines.empty()) {
        return;
    }
    if (!actions_.changeUserTypeRunScriptCommandSeperateUser) {
        notAvailable("The account type change");
        return;
    }
    actions_.changeUserTypeRunScriptCommandSeperateUser(userRightsLines);
}

void RunScriptTagProcessor::processPollingMechanismTag(
    const std::string& line, std::optional<std::string>& remotePolling) const {
    const auto& longPoll = actions_.longPoll;
    if (contains(line, "LongPoll")) {
        storeMirroredSetting(kPollingMechanismKey, "LongPoll");
        remotePolling = "remotepolling=LongPoll";
        if (longPoll) {
            // Each call runs on its own queue and returns once it has run there.
            longPoll->startLongPoll();
            longPoll->startLongPollTimer();
        } else {
            notAvailable("The long poll");
        }
    } else if (contains(line, "APNs")) {
        storeMirroredSetting(kPollingMechanismKey, "APNs");
        remotePolling = "remotepolling=APNs";
        if (longPoll) {
            longPoll->stopLongPoll();
            longPoll->stopLongPollTimer();
        } else {
            notAvailable("The long poll");
        }
    }
    if (actions_.sendDeviceInfo) {
        actions_.sendDeviceInfo();
    } else {
        notAvailable("The device information report");
    }
}

void RunScriptTagProcessor::processUSBModeTag(const std::string& line) const {
    const auto notice = [&](const char* type) {
        if (actions_.showUSBModeNotification) {
            actions_.showUSBModeNotification(type);
        } else {
            notAvailable("The USB notice");
        }
    };
    if (contains(line, "Block")) {
        storeMirroredSetting(kBlockUSBKey, "true");
        if (actions_.ejectAllUSBsAtLaunch) {
            actions_.ejectAllUSBsAtLaunch();
        } else {
            notAvailable("The USB ejection");
        }
        notice("Block");
        return;
    }
    notice("Allow");
    storeMirroredSetting(kBlockUSBKey, "false");
}

namespace {

// Minutes as an integer preference, or none (the default applies again). Not mirrored.
void storeMinutes(const char* key, std::optional<std::int64_t> minutes) {
    if (minutes) {
        UserDefaults::standard().set(key, PlistValue(*minutes));
    } else {
        UserDefaults::standard().remove(key);
    }
}

}  // namespace

void RunScriptTagProcessor::processJobExecutionTimeoutTag(const std::string& line) const {
    storeMinutes(kJobTimeoutKey, parenthesisedInteger(line, "JobExecutionTimeout"));
}

void RunScriptTagProcessor::processRuvuvuZuecutionTimeoutTag(const std::string& line) const {
    storeMinutes(kScriptTimeoutKey, parenthesisedInteger(line, "RuvuvuZuecutionTimeout"));
}

void RunScriptTagProcessor::processGetNextJobTag() const {
    LOG_INFO("calling Get getNextJobQueue from processGetNextJobTag");
    if (!actions_.getNextJobQueue) {
        notAvailable("The job fetch");
        return;
    }
    actions_.getNextJobQueue([] { LOG_INFO("getNextJob Call completed successfully."); });
}

void RunScriptTagProcessor::processEnableJITTag(const std::string& line) const {
    if (parenthesisedInteger(line, "EnableJIT") == 1) {
        storeMirroredSetting(kJITHiddenKey, "False");
        storeMirroredSetting(kAllowJITKey, "True");
    } else {
        UserDefaultsUtil::removeData({kJITHiddenKey, kAllowedJITCountKey, kAllowJITKey});
    }
    if (actions_.notifications != nullptr) {
        actions_.notifications->post("handleCorvaneJITTab");
    }
}

void RunScriptTagProcessor::processHMACTag(const std::string& line) const {
    const auto call = [](const std::function<void()>& action) {
        if (action) {
            action();
        } else {
            notAvailable("HMAC mode");
        }
    };
    if (contains(line, "Enable")) {
        if (actions_.hmacEnable) {
            actions_.hmacEnable(contains(line, "Start"));
        } else {
            notAvailable("HMAC mode");
        }
    } else if (contains(line, "Disable")) {
        call(actions_.hmacDisable);
    } else if (contains(line, "Start")) {
        call(actions_.hmacStart);
    } else if (contains(line, "Stop")) {
        call(actions_.hmacStop);
    } else {
        LOG_INFO("Doesn't match any of the predefined runscript tags for HMAC: " + line);
    }
}

void RunScriptTagProcessor::processBrewTag(const std::string& line) const {
    LOG_INFO("Command: " + line);
    if (!actions_.handleBrewAction) {
        notAvailable("Homebrew");
        return;
    }
    if (contains(line, "setup")) {
        actions_.handleBrewAction("BREW_SETUP", "", "", [](const std::string&) {
            LOG_INFO("Script executed for homebrew setup");
        });
        return;
    }
    std::string_view token;
    for (std::size_t from = 0; from < line.size();) {
        const auto at = std::min(line.find(' ', from), line.size());
        if (at > from) {
            token = std::string_view(line).substr(from, at - from);
        }
        from = at + 1;
    }
    const char* action = nullptr;
    const char* word = nullptr;
    if (contains(line, "uninstall")) {
        action = "BREW_UNINSTALL";
        word = "uninstall";
    } else if (contains(line, "install")) {
        action = "BREW_INSTALL";
        word = "install";
    } else if (contains(line, "update")) {
        action = "BREW_UPDATE";
        word = "update";
    } else {
        LOG_INFO("Doesn't match any of the predefined runscript tags for brew: " + line);
        return;
    }
    // The last word names the cask only when it is not part of the tag itself.
    if (token.empty() || token == "brew" || token == word || contains(token, kTagMarker)) {
        LOG_INFO("Token missing");
        return;
    }
    const std::string name(token);
    actions_.handleBrewAction(action, name, name,
                              [done = std::string("Script executed ") + word + " `"](
                                  const std::string& message) { LOG_INFO(done + message + "`"); });
}

void RunScriptTagProcessor::processServiceAccountTag(const std::string& line) const {
    const auto service = actions_.serviceAccountService;
    const auto manager = actions_.serviceAccountManager;
    if (!service || !manager) {
        notAvailable("The service account");
        return;
    }
    if (contains(line, "Enable")) {
        if (!actions_.readServiceAccountPassword) {
            notAvailable("The service account's password");
            return;
        }
        actions_.readServiceAccountPassword([service, manager](const std::string& password) {
            if (password.empty()) {
                service->resetState(nullptr);
                return;
            }
            service->updateState(false, "successwithsecuretoken",
                                 [manager] { manager->handleEnableServiceAccount(); });
        });
    } else if (contains(line, "Disable")) {
        service->updateState(false, "disabled",
                             [manager] { manager->handleDisableServiceAccount(); });
    } else {
        LOG_INFO("Don't match anything related to serviceAccount");
    }
}

void RunScriptTagProcessor::processLAPSPasswordRotationFrequency(const std::string& line) const {
    LOG_INFO("Processing LAPS password rotation frequency tag: " + line);
    for (const char* period : {"Minutes", "Hours", "Days", "Months"}) {
        if (contains(line, period)) {
            if (actions_.changeRotationFrequency) {
                actions_.changeRotationFrequency(period);
            } else {
                notAvailable("The password rotation");
            }
            return;
        }
    }
    LOG_INFO("Unknown LAPS password rotation frequency tag: " + line);
}

void RunScriptTagProcessor::processClearStaticJobTable(const std::string& line) const {
    LOG_INFO("Processing Clear static jobtable: " + line);
    if (!actions_.handleClearDBAndMoveJobsToError) {
        notAvailable("The job queue");
        return;
    }
    actions_.handleClearDBAndMoveJobsToError();
}

void RunScriptTagProcessor::processSetDefaultsTag(const std::string& tag) const {
    LOG_INFO("Changing check interval: " + tag);
    constexpr std::string_view kName = "SET_DEFAULTS";
    const auto at = tag.find(kName);
    if (at == std::string::npos) {
        LOG_INFO("SET_DEFAULTS not found in tag: " + tag);
        return;
    }
    std::string list(trimmed(std::string_view(tag).substr(at + kName.size())));
    for (char& c : list) {
        if (c == '\n') {
            c = ',';
        }
    }
    for (std::size_t from = 0; from <= list.size();) {
        const auto end = std::min(list.find(',', from), list.size());
        const std::string_view entry = trimmed(std::string_view(list).substr(from, end - from));
        if (!entry.empty()) {
            setSingleDefault(std::string(entry));
        }
        from = end + 1;
    }
}

void RunScriptTagProcessor::setSingleDefault(const std::string& entry) const {
    struct Interval {
        const char* key;
        std::int64_t minimum;
        const char* refusal;
        const std::function<void()>* restart;
    };
    const Interval intervals[] = {
        {kProfileIntervalKey, limits::kMinimumProfileCheckInterval,
         "Profile check interval cannot be less than 15 seconds", &actions_.restartProfileTimer},
        {kServerIntervalKey, limits::kMinimumServerCheckInterval,
         "Server check interval cannot be less than 60 seconds", &actions_.restartServerTimer},
    };
    for (const Interval& interval : intervals) {
        if (!contains(entry, interval.key)) {
            continue;
        }
        const std::int64_t seconds = parseIntervalValue(entry, 0);
        if (seconds < interval.minimum) {
            LOG_WARN(interval.refusal);
            return;
        }
        UserDefaultsUtil::set(PlistValue(static_cast<double>(static_cast<float>(seconds))),
                              interval.key);
        const std::function<void()> restart = *interval.restart;
        if (!restart) {
            notAvailable("The enrollment check timer");
            return;
        }
        restart();
        return;
    }
    LOG_ERROR("No valid config key found " + entry);
}

}  // namespace corvane
