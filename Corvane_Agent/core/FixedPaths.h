#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

// Paths the agent computes once per process, and the starting values of its long-lived services.
namespace corvane {

// Each path is computed on its first use (thread-safe) under the root folder of that moment and
// kept for the life of the process; one that cannot be formed is the empty text.
class FixedPaths {
  public:
    // The maintenance scripts in the data folder's "components/launchhd".
    static const std::string& installPkgScriptPath();
    static const std::string& installBrewScriptPath();
    static const std::string& userCreationScriptPath();
    static const std::string& userVisibilityScriptPath();
    // The login plug-in's profile folder in the data folder, and its bundle.
    static const std::string& glimtFolderPath();
    static const std::string& glimtLoginPluginBundlePath();
    // "https://" + the configured download host + "/products/corvane/macos/lib/homebrew-4.3.1.pkg".
    static const std::string& homebrewPackageURL();

    // What BrandingManager empties: the data folder's wallpaper folder.
    static constexpr std::string_view kWallpapersFolder = "wallpapers";
};

// The values the long-lived services of other subsystems start with.
namespace service_defaults {

// Long poll
inline constexpr std::string_view kLongPollBackgroundQueueLabel = "com.brimlow.backgroundQueue";
inline constexpr std::string_view kLongPollQueueLabel = "com.brimlow.longpollQueue";

// Job queue and acknowledgement queue
inline constexpr std::string_view kJobManagerQueueLabel = "com.brimlow.jobManagerQueue";
inline constexpr std::string_view kFetchJobStatusQuery = "jobStatus == %@";
inline constexpr std::string_view kAckManagerQueueLabel = "com.brimlow.ackManagerQueue";
inline constexpr char kAckManagerSlash = '/';

// Verbs of the system keychain tool, and the system keychain
inline constexpr std::string_view kAddGenericPassword = "add-generic-password";
inline constexpr std::string_view kFindGenericPassword = "find-generic-password";
inline constexpr std::string_view kDeleteGenericPassword = "delete-generic-password";
inline constexpr std::string_view kSystemKeychainPath = "/Library/Keychains/System.keychain";

// Identity-provider sign-in
inline constexpr std::string_view kAzureClientID = "";
inline constexpr std::string_view kAzureRedirectUri = "msauth.com.brimlow.Corvane-Vorn://auth";
inline const std::vector<std::string> kAzureScopes = {"user.read"};
// "https://" + the configured sign-in host + "/organizations".
std::string azureAuthority();

// Network time
// The configured time servers.
std::vector<std::string> networkTimeServers();

// Remote-support WebSocket compression
inline constexpr int kWebSocketMaxWindowBits = 15;

}  // namespace service_defaults

// The id of the next WebSocket of this process: 1, 2, 3, ... Thread-safe.
int nextWebSocketId();

}  // namespace corvane
