#include "Corvane_Agent/apps/AppManager.h"

#include <memory>

#include "Corvane_Agent/apps/HomebrewAppManager.h"
#include "Corvane_Agent/apps/MacOSAppManager.h"
#include "Corvane_Agent/core/Logger.h"
#include "platform/defaults/PlistFile.h"
#include "platform/paths/Paths.h"

namespace corvane::apps {

namespace {

// A bundle name from brew's description of a cask: only a single path component is looked up.
bool isOneComponent(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

std::optional<std::string> bundleIdentifierOf(const std::string& bundleName) {
    if (!isOneComponent(bundleName)) {
        return std::nullopt;
    }
    const auto plist =
        readPlistFile(paths::resolve("/Applications/" + bundleName + "/Contents/Info.plist"));
    if (!plist) {
        return std::nullopt;
    }
    const auto* info = plist->getIf<PlistDictionary>();
    if (info == nullptr) {
        return std::nullopt;
    }
    const auto found = info->find("CFBundleIdentifier");
    if (found == info->end() || found->second.getIf<PlistValue::Text>() == nullptr) {
        return std::nullopt;
    }
    return *found->second.getIf<PlistValue::Text>();
}

}  // namespace

void AppManager::uninstallApplication(const std::string& token, Completion completion) {
    auto manager = std::make_shared<HomebrewAppManager>(environment_);
    manager->appAction(
        HomebrewAppManager::Actions::Uninstall, token, 0,
        [environment = environment_, token, completion = std::move(completion)](
            bool success, std::string output) {
            if (success) {
                completion(true, std::move(output));
                return;
            }
            if (output.find("a password is required") != std::string::npos ||
                output.find(
                    "We'll set permissions properly so we won't need sudo in the future.") !=
                    std::string::npos) {
                LOG_INFO(
                    "Uninstallation failed because a password is required for brew.Fallback to "
                    "normal uninstall.");
            }
            AppManager(environment).handleFallbackUninstall(token, completion);
        });
}

void AppManager::handleFallbackUninstall(const std::string& token, Completion completion) {
    auto manager = std::make_shared<HomebrewAppManager>(environment_);
    manager->getAppNameFromToken(
        token, [environment = environment_, token, completion = std::move(completion)](
                   bool found, std::string nameOrReason) {
            if (!found) {
                completion(false, "Not able to extract appname " + token + ": " + nameOrReason);
                return;
            }
            const auto identifier = bundleIdentifierOf(nameOrReason);
            if (!identifier) {
                completion(false, "Not able to extract bundleID for " + nameOrReason);
                return;
            }
            LOG_INFO("Found Application details for " + token + " | " + *identifier + " | " +
                     nameOrReason);
            MacOSAppManager(environment).uninstallApp(*identifier, nameOrReason, token, completion);
        });
}

}  // namespace corvane::apps
