#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Result.h"

// What the login plug-in's profile store needs of the rest of the agent, each as a narrow
// interface that the wiring fills in and tests fake. Calls return at once unless they say
// otherwise; completions may run on any thread.
namespace corvane::login {

// The device-name settings handed to the identity-provider helper.
struct HostNameConfig {
    std::optional<std::string> customHostnameConfiguration;
    std::optional<std::int64_t> hostnameLength;
    bool enableHostname = false;

    bool operator==(const HostNameConfig&) const = default;
};

// Writes the profile file where the plug-in reads it: root-owned, writable only by root, and
// replaced in one step so that a reader never sees part of it.
class ProfileFileWriter {
  public:
    virtual ~ProfileFileWriter() = default;
    // Makes the profile folder (root's, 0755) when it is missing: true when it was made. An
    // existing folder is left as it is.
    virtual Result<bool> prepareFolder() = 0;
    // Synchronous: returns once the file is in place or the write has failed.
    virtual Result<std::string> writeProfile(const std::vector<unsigned char>& bytes) = 0;
};

// The rest of the agent as the profile store sees it.
class GlimtNeighbours {
  public:
    virtual ~GlimtNeighbours() = default;
    // The user at the console, "" when none.
    virtual std::string consoleUser() = 0;
    // The service account's stored status ("pending", "successwithsecuretoken", ...), none when
    // no state can be read.
    virtual void loadServiceAccountStatus(
        std::function<void(std::optional<std::string> status)> completion) = 0;
    // The service account's stored password, none when there is none.
    virtual void readServiceAccountPassword(
        std::function<void(std::optional<std::string> password)> completion) = 0;
    // Whether the account is subject to conditional access.
    virtual void needToDoCACheckForThis(const std::string& accountName,
                                        std::function<void(bool needed)> completion) = 0;
    // Installs (true) or removes (false) the plug-in's login-window configuration.
    virtual void setupOSConfiguration(bool enable, int retryCount) = 0;
    // The identity-provider helper's device-name settings.
    virtual void setHostNameConfig(const HostNameConfig& config) = 0;
    // The conditional access's flag that asks for a device-name refresh.
    virtual void setUpdateHostNameUsingOSLoginProfile(bool update) = 0;
    // Asks the server for the image's download address and fetches it into the data folder's
    // `folderName` under `imageName`; the outcome is only logged.
    virtual void getS3BaseURLtoDownloadFile(const std::string& storagePath,
                                            const std::string& imageName,
                                            const std::string& folderName) = 0;
};

}  // namespace corvane::login
