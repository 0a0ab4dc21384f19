#include "Corvane_Agent/apps/MacOSAppManager.h"

#include <filesystem>
#include <set>
#include <system_error>

#include "Corvane_Agent/apps/HelperAccess.h"
#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/core/StringUtil.h"
#include "Corvane_Agent/core/Utility.h"
#include "platform/defaults/BundleInfo.h"
#include "platform/defaults/PlistFile.h"
#include "platform/paths/Paths.h"
#include "platform/workspace/FolderTree.h"

namespace corvane::apps {

namespace {

constexpr const char* kUninstallScript =
    "/Library/Application Support/CorvaneVornMac/components/launchhd/UninstallApp.sh";

std::optional<std::string> textOf(const PlistDictionary& info, const std::string& key) {
    const auto found = info.find(key);
    if (found == info.end()) {
        return std::nullopt;
    }
    if (const auto* text = found->second.getIf<PlistValue::Text>()) {
        return *text;
    }
    return std::nullopt;
}

// A bundle's information, read without following a link that someone other than root could have
// made and without waiting on anything that is no regular file: a user's own folder is among those
// scanned.
PlistDictionary infoOf(const std::filesystem::path& bundle) {
    const auto file = bundle / "Contents" / "Info.plist";
    const auto bytes = workspace::readFileByWalk(file, kMaxBundleInfoPlistBytes);
    if (!bytes) {
        return {};
    }
    const auto plist = parsePlist(*bytes, file);
    if (plist) {
        if (const auto* dictionary = plist->getIf<PlistDictionary>()) {
            return *dictionary;
        }
    }
    return {};
}

using StringUtil::contains;

}  // namespace

void AppManager::MacOSAppManager::getInstalledApps(
    std::function<void(std::vector<AppModel>)> completion) const {
    const std::string user = environment_.consoleUser ? environment_.consoleUser() : "";
    const std::pair<std::string, bool> folders[] = {
        {"/Applications", false},
        {"/System/Applications", true},
        {"/Users/" + user + "/Applications", false},
    };
    std::vector<AppModel> apps;
    for (const auto& [folder, isSystem] : folders) {
        // Bundle folders are the exception on Linux: one that does not exist is no error.
        std::error_code error;
        if (!std::filesystem::exists(paths::resolve(folder), error)) {
            continue;
        }
        std::filesystem::directory_iterator entries(paths::resolve(folder), error);
        if (error) {
            LOG_ERROR("Error accessing " + folder + ": " + error.message());
            continue;
        }
        for (const auto& entry : entries) {
            const auto& path = entry.path();
            std::error_code ignored;
            if (path.extension() != ".app" || !std::filesystem::is_directory(path, ignored)) {
                continue;
            }
            const PlistDictionary info = infoOf(path);
            AppModel app;
            app.name = textOf(info, "CFBundleName").value_or(path.stem().string());
            app.bundleID = textOf(info, "CFBundleIdentifier");
            app.version = textOf(info, "CFBundleShortVersionString");
            app.path = folder + "/" + path.filename().string();
            app.isSystemApp = isSystem;
            app.isHomebrewApp = false;
            apps.push_back(std::move(app));
        }
    }
    if (!environment_.desktopApplications) {
        completion(std::move(apps));
        return;
    }
    // The desktop's own applications, in the same record: the desktop-file id stands for the
    // bundle identifier, the base system for "/System/Applications".
    environment_.desktopApplications->applications(
        user, [apps = std::move(apps), launchers = environment_.bundleLaunchers,
               completion = std::move(completion)](
                  std::vector<workspace::DesktopApplication> desktop) mutable {
            std::set<std::string> bundles;
            for (const auto& app : apps) {
                if (app.path) {
                    bundles.insert(*app.path);
                }
            }
            for (auto& application : desktop) {
                const auto launcher = launchers.find(application.desktopId);
                if (!application.fromUserFolder && launcher != launchers.end() &&
                    bundles.contains(launcher->second)) {
                    continue;
                }
                AppModel app;
                app.name = std::move(application.name);
                app.bundleID = std::move(application.desktopId);
                app.version = std::move(application.version);
                app.path = std::move(application.path);
                app.isSystemApp = application.baseSystem;
                app.isHomebrewApp = false;
                app.isUserWritten = application.fromUserFolder;
                apps.push_back(std::move(app));
            }
            completion(std::move(apps));
        });
}

void AppManager::MacOSAppManager::uninstallApp(
    const std::string& bundleId, const std::string& appName,
    const std::optional<std::string>& token,
    std::function<void(bool, std::string)> completion) const {
    if (!Utility::isExecutableCommand("/usr/bin/env")) {
        completion(false, "Invalid shell command");
        return;
    }
    std::vector<std::string> arguments = {paths::resolve(kUninstallScript).string(), "-i", bundleId,
                                          "-n", appName};
    if (token) {
        arguments.insert(arguments.end(), {"-t", *token});
    }
    const auto remote = detail::helperRemote(environment_.helper);
    if (!remote) {
        LOG_INFO("Error uninstallApps: " + remote.error().description);
        completion(false, remote.error().description);
        return;
    }
    (*remote)->executeScriptAt(
        arguments, [completion = std::move(completion)](HelperScriptReply reply) {
            const auto output = textReplyResult(reply);
            if (!output) {
                completion(false, output.error().description);
            } else if (contains(*output, "successfully uninstalled")) {
                completion(true, *output);
            } else if (contains(*output, "Uninstallation failed") ||
                       contains(*output, "UninstallApp.sh: No such file or directory") ||
                       contains(*output, "UninstallApp.sh: Permission denied")) {
                completion(false, *output);
            } else {
                completion(true, "");
            }
        });
}

}  // namespace corvane::apps
