#include "Corvane_Agent/core/FixedPaths.h"

#include <mutex>

#include "Corvane_Agent/core/AgentConfig.h"
#include "Corvane_Agent/core/URLUtil.h"
#include "Corvane_Agent/core/Utility.h"
#include "platform/paths/Paths.h"

namespace corvane {

namespace {

std::string launchhdScript(const char* name) {
    const auto url = URLUtil(URLUtil::predefined::launchhd).generate({name});
    return url ? url->path() : std::string();
}

std::string inDataFolder(const std::vector<std::string>& components) {
    const auto folder = Utility::dataFolderURL();
    if (!folder) {
        return {};
    }
    std::filesystem::path path = folder->filePath();
    for (const auto& component : components) {
        path /= component;
    }
    return path.string();
}

}  // namespace

const std::string& FixedPaths::installPkgScriptPath() {
    static const std::string path = launchhdScript("InstallPKG.sh");
    return path;
}

const std::string& FixedPaths::installBrewScriptPath() {
    static const std::string path = launchhdScript("InstallBrew.sh");
    return path;
}

const std::string& FixedPaths::userCreationScriptPath() {
    static const std::string path = launchhdScript("UserCreation.sh");
    return path;
}

const std::string& FixedPaths::userVisibilityScriptPath() {
    static const std::string path = inDataFolder({"components", "launchhd", "UserVisibility.sh"});
    return path;
}

const std::string& FixedPaths::glimtFolderPath() {
    static const std::string path = inDataFolder({"Glimt"});
    return path;
}

const std::string& FixedPaths::glimtLoginPluginBundlePath() {
    static const std::string path =
        (paths::resolve("/Library/Security") / "SecurityAgentPlugins" / "GlimtLoginPlugin.bundle")
            .string();
    return path;
}

const std::string& FixedPaths::homebrewPackageURL() {
    static const std::string url = [] {
        const auto address =
            URLUtil(URLUtil::predefined::velm).generate({"lib", "homebrew-4.3.1.pkg"});
        return address ? "https://" + address->path() : std::string();
    }();
    return url;
}

namespace service_defaults {

std::string azureAuthority() {
    return "https://" + AgentConfig::shared().signInHost + "/organizations";
}

std::vector<std::string> networkTimeServers() {
    return AgentConfig::shared().ntpServers;
}

}  // namespace service_defaults

int nextWebSocketId() {
    static std::mutex mutex;
    static int counter = 0;  // guarded by mutex
    std::lock_guard lock(mutex);
    return ++counter;
}

}  // namespace corvane
