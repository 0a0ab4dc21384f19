#pragma once

#include <functional>
#include <memory>
#include <string>

#include <mutex>
#include <optional>

#include "Corvane_Agent/core/CoreHttpClient.h"
#include "Corvane_Agent/core/EncryptedSettingKey.h"
#include "Corvane_Agent/login_plugin/LoginPluginNeighbours.h"
#include "platform/base/Result.h"
#include "shared/HelperProxy.h"

namespace corvane {
class DispatchQueue;
class UserDefaults;
}  // namespace corvane

// The agent's helper for identity-provider users: starts the conditional-access check for the
// console user, names the device after the identity-provider user (the System-keychain item
// "username" read through the helper tool), hides or shows accounts at the login window, and
// downloads login-window images from the server's file storage.
//
// Thread-safety: every member may be called from any thread; `mutex_` guards the host-name
// settings and the pending completion.
namespace corvane::login {

class OSLoginConditionalAccess;

// The user manager as the identity-provider helper sees it.
class IDPUserDirectory {
  public:
    virtual ~IDPUserDirectory() = default;
    virtual bool isAnIDPUser(const std::string& name) = 0;
    virtual void findIDPUserAndUpdate(const std::string& name, bool wantToHide,
                                      bool userHandle) = 0;
    virtual void needToDoCACheckForThis(const std::string& name,
                                        std::function<void(bool)> completion) = 0;
};

class ZentridUtil : public std::enable_shared_from_this<ZentridUtil> {
  public:
    static constexpr const char* kNameItem = "username";
    static constexpr const char* kFindGenericPassword = "find-generic-password";
    static constexpr const char* kDeleteGenericPassword = "delete-generic-password";

    struct Collaborators {
        std::shared_ptr<CoreHttpClient> http;
        // "" is no value.
        std::function<std::string(EncryptedSettingKey)> setting;
        // Fetches the address into the data folder's `folderName` under `imageName` (one path
        // component, or nothing is written).
        std::function<void(const std::string& url, const std::string& imageName,
                           const std::string& folderName)>
            downloadFile;
    };

    // What the identity-provider members need; unset members are needed only by them.
    struct UserServices {
        std::function<HelperProxySource&()> helper;
        std::shared_ptr<OSLoginConditionalAccess> conditionalAccess;
        std::shared_ptr<IDPUserDirectory> users;
        // The user at the console, "" when none.
        std::function<std::string()> consoleUser;
        // False before macOS 13 (this system counts as later).
        std::function<bool()> atLeastOS13;
        // The server's rename: the encoded name, updateSettings; "" back when done.
        std::function<void(const std::string& encodedName, bool updateSettings,
                           std::function<void(std::optional<std::string>)> completion)>
            sendDeviceNameToServer;
        std::shared_ptr<UserDefaults> preferences;
        std::function<void(const std::string& name)> setDeviceNameString;
        std::function<void(const std::string& notificationName)> postNotification;
        std::string systemKeychainPath;
        std::string userVisibilityScriptPath;
        DispatchQueue* completionQueue = nullptr;
    };

    explicit ZentridUtil(Collaborators collaborators);
    ZentridUtil(Collaborators collaborators, UserServices users);

    void checkItsAnOSLoginCompliance();
    const std::shared_ptr<OSLoginConditionalAccess>& conditionalAccess() const {
        return u_.conditionalAccess;
    }
    // The device-name refresh condition: the flag asks for it and the settings allow it.
    bool deviceNameRefreshDue() const;
    bool hostNameConfigAllowsRefresh() const;
    void setHostNameConfig(std::optional<HostNameConfig> config);
    std::optional<HostNameConfig> hostNameConfig() const;
    // Reads the name item and hands its text ("" on failure) to the latest completion, on the
    // completion queue.
    void getDataFromKeyChainOfUser(std::function<void(std::string)> completionHandler);
    void checkHostNameStatusAndUpdateToSever(const std::string& text);
    // The refresh with checkHostNameStatusAndUpdateToSever as completion.
    void refreshDeviceName();
    void sendDeviceNameToServer(const std::string& firstName, const std::string& lastName,
                                const std::string& userName);
    void readDataToSystemKeychain(const std::string& account, const std::string& service,
                                  bool isSystemKeychain,
                                  std::function<void(Result<std::string>)> completion);
    void removeKeychainData(const std::string& account, const std::string& service,
                            bool isSystemKeychain);
    void handleUserVisibility(const std::string& username, bool needToHide,
                              std::function<void(std::optional<std::string>)> completionHandler);

    // Asks the server for the download address of `baseURL` (a storage path) and fetches what it
    // names. Returns at once; the outcome is only logged.
    void getS3BaseURLtoDownloadFile(const std::string& baseURL, const std::string& imageName,
                                    const std::string& folderName) const;

  private:
    const Collaborators c_;
    const UserServices u_;

    mutable std::mutex mutex_;
    std::optional<HostNameConfig> hostNameConfig_;    // guarded by mutex_
    std::function<void(std::string)> completionOut_;  // guarded by mutex_
};

}  // namespace corvane::login
