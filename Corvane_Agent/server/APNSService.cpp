#include "Corvane_Agent/server/APNSService.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "Corvane_Agent/core/HtmlText.h"
#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/core/SecretRedaction.h"
#include "Corvane_Agent/core/UninstallerPassword.h"
#include "Corvane_Agent/core/UserDefaultsUtil.h"
#include "platform/base/SharedInstance.h"
#include "platform/defaults/UserDefaults.h"

namespace corvane {

namespace {

using nlohmann::json;

SharedInstance<APNSService> sharedAPNSService("APNSService::shared()");

constexpr std::string_view kUserNameCharacters =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._-";

// A text only when the value is a string.
std::optional<std::string> text(const json& aps, const char* key) {
    const auto found = aps.find(key);
    if (found == aps.end() || !found->is_string()) {
        return std::nullopt;
    }
    return found->get<std::string>();
}

// A Boolean only when the value is one, or the number 0 or 1.
std::optional<bool> boolean(const json& aps, const char* key) {
    const auto found = aps.find(key);
    if (found == aps.end()) {
        return std::nullopt;
    }
    if (found->is_boolean()) {
        return found->get<bool>();
    }
    if (found->is_number()) {
        const double number = found->get<double>();
        if (number == 0 || number == 1) {
            return number == 1;
        }
    }
    return std::nullopt;
}

bool isBlank(std::string_view value) {
    return value.find_first_not_of(" \t\n\r\v\f") == std::string_view::npos;
}

bool idsPresent(const std::optional<std::string>& rowId, const std::optional<std::string>& jobId) {
    return rowId && jobId && !isBlank(*rowId) && !isBlank(*jobId);
}

// The user info as logged: every value under a key that names a secret shown as "****".
json redacted(const json& value) {
    if (value.is_object()) {
        json copy = json::object();
        for (const auto& [key, item] : value.items()) {
            copy[key] = isSecretName(key) ? json(kRedactedSecret) : redacted(item);
        }
        return copy;
    }
    if (value.is_array()) {
        json copy = json::array();
        for (const auto& item : value) {
            copy.push_back(redacted(item));
        }
        return copy;
    }
    return value;
}

// HTML text to plain text twice, so that entities escaped twice arrive as their characters.
std::string plainTwice(const std::optional<std::string>& html) {
    const std::string once = htmlToString(html.value_or("")).value_or("");
    return htmlToString(once).value_or("");
}

std::vector<std::string> split(const std::string& text, const std::string& separator) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(separator, start);
        pieces.push_back(text.substr(start, end - start));
        if (end == std::string::npos) {
            return pieces;
        }
        start = end + separator.size();
    }
}

bool contains(const std::string& text, std::string_view part) {
    return text.find(part) != std::string::npos;
}

}  // namespace

APNSService::APNSService(Neighbours neighbours, NotificationCenter& notificationCenter)
    : neighbours_(neighbours), notificationCenter_(notificationCenter) {}

APNSService& APNSService::shared() {
    return *sharedAPNSService.get();
}

void APNSService::setShared(std::shared_ptr<APNSService> service) {
    sharedAPNSService.set(std::move(service));
}

void APNSService::onApnsReceived(const json& userInfo) {
    LOG_INFO("onApnsReceived userInfo: " + redacted(userInfo).dump());
    if (!userInfo.is_object()) {
        return;
    }
    const auto apsEntry = userInfo.find("aps");
    if (apsEntry == userInfo.end() || !apsEntry->is_object()) {
        return;
    }
    const json& aps = *apsEntry;
    const std::optional<std::string> pushType = text(aps, "PushType");
    if (!pushType) {
        return;
    }
    if (*pushType == "GetNextJob") {
        getNextJob();
    } else if (*pushType == "RemoteSupport") {
        remoteSupport(aps);
    } else if (*pushType == "CreateRdownloadRequest") {
        remoteDownload(aps);
    } else if (*pushType == "BatteryInfoRequest") {
        batteryInfo();
    } else if (*pushType == "MacOSVornSettings") {
        vornSettings(aps);
    } else if (*pushType == "UserCreation") {
        userCreation(aps);
    } else if (*pushType == "RunScript") {
        runScript(aps);
    } else if (*pushType == "DMGInstallation") {
        dmgInstallation(aps);
    } else if (*pushType == "NotifyInstallApp") {
        notifyInstallApp(aps);
    } else if (*pushType == "CreateLogZip") {
        createLogZip(aps);
    } else if (*pushType == "MultiLineRunScript") {
        multiLineRunScript(aps);
    }
}

void APNSService::acknowledge(const std::string& rowId, const std::string& jobId, bool success,
                              const std::optional<std::string>& message) {
    neighbours_.acknowledgements.sendCompeteAckToDeviceService(
        rowId, jobId, success, message.value_or(""), {}, std::nullopt);
}

void APNSService::getNextJob() {
    LOG_INFO("APNS:calling Get getNextJobQueue from app deligate");
    neighbours_.jobs.getNextJobQueue(
        [] { LOG_INFO("APNS:calling getNextJob completed successfully."); });
}

void APNSService::remoteSupport(const json& aps) {
    if (boolean(aps, "UseRtcServer")) {
        LOG_INFO("[V2] Got WebRTC Request");
    }
    neighbours_.remoteSupport.handleRemoteSupportRequest(
        text(aps, "Make"), text(aps, "RSupportSessionId"), text(aps, "SocketGuid").value_or(""),
        text(aps, "PeerId").value_or(""), text(aps, "RoomId").value_or(""),
        text(aps, "SignallingServer").value_or(""));
}

void APNSService::remoteDownload(const json& aps) {
    const auto guid = text(aps, "Guid");
    const auto path = text(aps, "Path");
    const auto range = text(aps, "Range");
    const auto zipAll = text(aps, "Iszipalldownload");
    if (!guid || !path || !range || !zipAll) {
        LOG_ERROR("CreateRdownloadRequest: Information not proper");
        return;
    }
    neighbours_.remoteSupport.uploadFile(*guid, *path, *range, *zipAll);
}

void APNSService::batteryInfo() {
    DeviceReports& reports = neighbours_.reports;
    reports.sendDeviceInfo();
    LOG_INFO("calling Get nextjob from appdeligate.BatteryInfoRequest apns");
    neighbours_.jobs.getNextJobQueue(
        [] { LOG_INFO("APNS: calling getNextJob completed successfully."); });
    LOG_INFO(
        "calling sendDeviceLoginLogoutMonitoringCaller if enabled from "
        "appdeligate.BatteryInfoRequest apns");
    if (reports.isAnalyticsTrackingEnabled("LoginLogout")) {
        reports.sendDeviceLoginLogoutMonitoringCaller();
    }
    LOG_INFO(
        "calling sendUptimeDataMonitoringCaller if enabled from appdeligate.BatteryInfoRequest "
        "apns");
    if (reports.isAnalyticsTrackingEnabled("Uptime")) {
        reports.sendUptimeDataMonitoringCaller();
    }
    reports.checkCompliance();
}

void APNSService::vornSettings(const json& aps) {
    UserDefaults& preferences = UserDefaults::standard();
    if (boolean(aps, "isPasswordEnabled") == true) {
        preferences.set("EnableUninstallerPassword", PlistValue(true));
        const std::string password = text(aps, "Password").value_or("");
        std::optional<std::string> hash;
        if (!isBlank(password)) {
            hash = uninstaller_password::hashText(password);
            if (!hash) {
                LOG_ERROR("MacOSVornSettings: the uninstaller password could not be hashed");
            }
        }
        if (hash) {
            preferences.set("Password", PlistValue(*hash));
        } else {
            preferences.remove("Password");
        }
    } else {
        preferences.set("EnableUninstallerPassword", PlistValue(false));
        preferences.remove("Password");
    }

    preferences.set("EnableHideIcon",
                    PlistValue(boolean(aps, "isVornTaskBarEnabled").value_or(false)));
    notificationCenter_.post(kUpdateStatusIconNotification);

    const auto rowId = text(aps, "rowid");
    const auto jobId = text(aps, "JobID");
    if (idsPresent(rowId, jobId)) {
        acknowledge(*rowId, *jobId, true, std::nullopt);
    } else {
        LOG_ERROR("MacOSVornSettings: Err rowId or jobId is empty");
    }

    const std::string unattended = text(aps, "UnAttendedRemoteSupport").value_or("");
    int option = 0;
    if (!isBlank(unattended)) {
        if (unattended == "deny") {
            preferences.set("DenyByAdmin", PlistValue(true));
            option = 1;
        } else if (unattended == "prompt") {
            option = 2;
        } else if (unattended == "Allow Silently") {
            option = 3;
        }
    }
    neighbours_.remoteSupport.setRemoteSupportOption(option);
}

void APNSService::userCreation(const json& aps) {
    const std::string accountType = text(aps, "AccountType").value_or("");
    const std::string fullName = plainTwice(text(aps, "FullName"));
    const std::string password = plainTwice(text(aps, "Password"));
    const std::string hint = plainTwice(text(aps, "PasswordHint"));
    const std::string userName = userNameFromFullName(fullName);
    const auto rowId = text(aps, "rowid");
    const auto jobId = text(aps, "JobID");
    if (!isAcceptableUserName(userName)) {
        LOG_ERROR("UserCreation: refused the user name \"" + userName + "\"");
        if (idsPresent(rowId, jobId)) {
            acknowledge(*rowId, *jobId, false, "Invalid user name: \"" + userName + "\"");
        }
        return;
    }
    neighbours_.accounts.createUserTask(fullName, userName, password, accountType, hint,
                                        [acknowledgements = &neighbours_.acknowledgements, rowId,
                                         jobId](const std::optional<std::string>& error) {
                                            if (idsPresent(rowId, jobId)) {
                                                acknowledgements->sendCompeteAckToDeviceService(
                                                    *rowId, *jobId, !error, error.value_or(""), {},
                                                    std::nullopt);
                                            }
                                        });
}

void APNSService::runScript(const json& aps) {
    const std::string payload = text(aps, "payload").value_or("");
    const auto rowId = text(aps, "rowid");
    const auto jobId = text(aps, "JobID");
    if (idsPresent(rowId, jobId)) {
        acknowledge(*rowId, *jobId, true, std::nullopt);
    }
    if (contains(payload, "USBMode")) {
        if (contains(payload, "Block")) {
            UserDefaultsUtil::set("true", "BlockUSBEnabled");
            neighbours_.reports.ejectAllUSBsAtLaunch();
            neighbours_.utility.showUSBModeNotification("Block");
        } else {
            neighbours_.utility.showUSBModeNotification("Allow");
            UserDefaultsUtil::set("false", "BlockUSBEnabled");
        }
    } else if (contains(payload, "PollingMechanism")) {
        if (contains(payload, "LongPoll")) {
            UserDefaultsUtil::set("LongPoll", "RemoteSupportPollingMechanism");
            UserDefaults::standard().synchronize();
            neighbours_.longPoll.startLongPoll();
            neighbours_.longPoll.startLongPollTimer();
        } else if (contains(payload, "APNs")) {
            neighbours_.utility.saveRemoteSupportPollingMechanism("APNs");
            neighbours_.longPoll.stopLongPoll();
            neighbours_.longPoll.stopLongPollTimer();
        }
        neighbours_.reports.sendDeviceInfo();
    } else {
        neighbours_.accounts.changeUserTypeRunScriptCommandSeperateUser(split(payload, "<br/>"));
    }
}

void APNSService::dmgInstallation(const json& aps) {
    const auto rowId = text(aps, "rowid");
    const auto jobId = text(aps, "JobID");
    if (!rowId || !jobId) {
        LOG_ERROR("rowId or JobID is missing");
        return;
    }
    const auto url = text(aps, "payload");
    const auto appName = text(aps, "AppName");
    if (!url || !appName) {
        acknowledge(*rowId, *jobId, false, "payload & AppName is incorrect");
        LOG_ERROR("payload or appname is missing");
        return;
    }
    neighbours_.utility.caffineateApp(*rowId);
    if (url->empty() || appName->empty()) {
        if (neighbours_.transfers.removeLeavingEmpty(*rowId)) {
            neighbours_.utility.removeAppCaffeination();
        }
        acknowledge(*rowId, *jobId, false, "App Data is incorrect");
        return;
    }
    neighbours_.utility.downloadDMGFileFromServer(
        *url, *appName,
        [this, rowId = *rowId, jobId = *jobId](const std::optional<std::string>& message) {
            markTransferJobDone(message, rowId, jobId);
        });
}

void APNSService::markTransferJobDone(const std::optional<std::string>& message,
                                      const std::string& rowId, const std::string& jobId) {
    if (neighbours_.transfers.removeLeavingEmpty(rowId)) {
        neighbours_.utility.removeAppCaffeination();
    }
    neighbours_.utility.sendDmgInstallationAck(rowId, jobId, !message, message);
}

void APNSService::notifyInstallApp(const json& aps) {
    const auto list = text(aps, "AppNameList");
    if (!list || list->empty()) {
        return;
    }
    neighbours_.utility.showAppInstallNotification(*list);
}

void APNSService::createLogZip(const json& aps) {
    const auto rowId = text(aps, "RowID");
    const auto jobId = text(aps, "JobID");
    if (!rowId || !jobId) {
        LOG_ERROR("rowId or jobId missing");
        return;
    }
    const std::string baseUrl = text(aps, "S3BaseURL").value_or("");
    if (baseUrl.empty()) {
        acknowledge(*rowId, *jobId, false, "App Data is incorrenct");
        return;
    }
    neighbours_.logs.logCollection(baseUrl, *jobId, *rowId);
}

void APNSService::multiLineRunScript(const json& aps) {
    const std::string url = text(aps, "payload").value_or("");
    const std::string fileName = text(aps, "FileName").value_or("");
    const std::string rowId = text(aps, "rowid").value_or("");
    const std::string jobId = text(aps, "JobID").value_or("");
    if (url.empty() || fileName.empty()) {
        acknowledge(rowId, jobId, false, "File Data is incorrenct");
        return;
    }
    neighbours_.utility.downloadRunScriptFileFromServer(url, fileName, rowId, jobId);
}

std::string APNSService::userNameFromFullName(const std::string& fullName) {
    std::string userName;
    for (const char c : fullName) {
        if (kUserNameCharacters.find(c) != std::string_view::npos) {
            userName += c;
        }
    }
    return userName;
}

bool APNSService::isAcceptableUserName(const std::string& userName) {
    return !userName.empty() && userName != "." && userName != ".." && userName.front() != '-' &&
           userName.front() != '.';
}

}  // namespace corvane
