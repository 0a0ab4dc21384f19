#pragma once

#include <functional>
#include <memory>
#include <string>

#include "Corvane_Agent/core/CoreHttpClient.h"
#include "Corvane_Agent/core/EncryptedSettingKey.h"

// The agent's helper for identity-provider users; for now the download of a login-window image
// from the server's file storage.
//
// Thread-safety: immutable after construction; every member may be called from any thread.
namespace corvane::login {

class ZentridUtil {
  public:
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

    explicit ZentridUtil(Collaborators collaborators) : c_(std::move(collaborators)) {}

    // Asks the server for the download address of `baseURL` (a storage path) and fetches what it
    // names. Returns at once; the outcome is only logged.
    void getS3BaseURLtoDownloadFile(const std::string& baseURL, const std::string& imageName,
                                    const std::string& folderName) const;

  private:
    const Collaborators c_;
};

}  // namespace corvane::login
