#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Corvane_Agent/core/EncryptedSettingKey.h"
#include "platform/base/Result.h"
#include "platform/http/HttpSession.h"
#include "platform/url/Url.h"
#include "shared/HelperProxy.h"

// Downloads one file of a file-transfer sub-job and places it as root in its folder.
//
// Who is trusted: the address, the folder and the name come from the server. The address must be
// http or https; the name must be one path component, so the file cannot land outside its
// folder; the folder is an absolute path of the device, resolved under the root folder. The bytes
// go into a fresh file of the session (O_EXCL, O_NOFOLLOW) in the agent's private 0700 folder and
// stay there, under a name of the agent's, until the helper tool has answered the root move, so
// root moves exactly what was downloaded. A status that is not 2xx places nothing.
//
// What survives a crash: nothing is stored. A killed agent may leave a staging file in its private
// folder; a placed file stays placed.
//
// Threads: each step runs on the queue of the callback that started it (HTTP session, server
// request, helper connection); only one step of a manager runs at a time. The completion runs
// exactly once, on one of those queues, or on the caller's thread for the early failures.
namespace corvane {

struct FileTransferServices {
    using PostCompletion = std::function<void(Result<std::string>)>;

    // Template of the HEAD and GET sessions (clock, idle time-out, trust anchors); the staging
    // folder is filled in for every download.
    http::SessionConfiguration session;
    // MDMService::post to the device-service endpoint under the given source function's name.
    std::function<void(const std::string& xml, const std::string& sourceFunction,
                       PostCompletion completion)>
        postDeviceService;
    // The identity settings; "" for no value.
    std::function<std::string(EncryptedSettingKey)> settings;
    // Free bytes on the volume that holds the folder; none when unreadable.
    std::function<std::optional<std::int64_t>(const std::filesystem::path& folder)> freeDiskSpace;
    // Utility::dataFolderURL.
    std::function<Result<Url>()> dataFolderURL;
    // The agent's private folder for staging files (CustomFileManager::temporaryDirectory).
    std::function<Result<std::filesystem::path>()> stagingFolder;
    HelperProxySource* helper = nullptr;

    // The agent's own: the shared server service and settings, the helper tool, the system clock.
    static FileTransferServices agentServices();
};

class FileTransferManager : public std::enable_shared_from_this<FileTransferManager> {
  public:
    using Completion = std::function<void(bool success, const std::string& message)>;

    static std::shared_ptr<FileTransferManager> create(FileTransferServices services);

    std::optional<std::string> jobId;
    std::optional<std::string> jobQueueId;

    // `pathToDownload` is the folder; `fileName` must be one path component. Network retries and
    // address renewals draw on `retryCount`.
    void downloadFileFromURL(const std::string& strFileURL, const Url& pathToDownload,
                             const std::string& fileName, std::int64_t retryCount,
                             Completion completion);

    // The free name for `destination`: itself, else "name(n).ext" with the lowest n not taken.
    static std::filesystem::path freeName(const std::filesystem::path& destination);

  private:
    explicit FileTransferManager(FileTransferServices services);

    void downloadTask(const Url& fileURL, const Url& pathToDownload, const std::string& fileName,
                      std::int64_t retryCount, Completion completion);
    void handleURLError(const Error& error, std::int64_t retryCount, const std::string& strFileURL,
                        const Url& pathToDownload, const std::string& fileName,
                        Completion completion);
    void handleRetryForStatusCode403(const std::string& fileName, const Url& pathToDownload,
                                     std::int64_t retryCount, Completion completion);
    void getNewPresignedUrlForDownloadJob(
        const std::string& subJobJobId, const std::string& subJobRowId,
        std::function<void(std::optional<std::string>)> completion);
    void copyDownloadedFileAtLocation(const std::filesystem::path& tempLocalUrl,
                                      const std::filesystem::path& destinationFileUrl,
                                      Completion completion);

    const FileTransferServices services_;
};

}  // namespace corvane
