#include "Corvane_Agent/script_jobs/FileTransferManager.h"

#include <system_error>
#include <utility>

#include <pugixml.hpp>

#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/core/PathComponent.h"
#include "Corvane_Agent/core/XMLUtil.h"
#include "Corvane_Agent/enrollment/EnrollmentAnswers.h"
#include "Corvane_Agent/helper_client/CustomFileManager.h"
#include "Corvane_Agent/script_jobs/ScriptJobLimits.h"
#include "Corvane_Agent/server/HTTPService.h"
#include "platform/paths/Paths.h"

namespace corvane {

namespace {

namespace fs = std::filesystem;

constexpr const char* kRequestDeclaration = "<?xml version='1.0' standalone='yes' ?>";
constexpr const char* kFileStorePath = "/Library/Application Support/CorvaneVornMac/Files";
constexpr const char* kRenewalFunction =
    "getNewPresignedUrlForDownloadJob(subJobJobId:subJobRowId:completion:)";
constexpr const char* kStagingSuffix = ".transfer";

void appendElement(XMLUtil& xml, const std::string& name, const std::string& text) {
    xml.startElement(name).appendText(text).endElement();
}

bool entryExists(const fs::path& path) {
    std::error_code ignored;
    return fs::exists(fs::symlink_status(path, ignored));
}

void removeStagingFile(const fs::path& path) {
    std::error_code ignored;
    fs::remove(path, ignored);
}

std::string statusMessage(long statusCode) {
    return "The file could not be downloaded: HTTP status " + std::to_string(statusCode);
}

}  // namespace

std::shared_ptr<FileTransferManager> FileTransferManager::create(FileTransferServices services) {
    return std::shared_ptr<FileTransferManager>(new FileTransferManager(std::move(services)));
}

FileTransferManager::FileTransferManager(FileTransferServices services)
    : services_(std::move(services)) {}

void FileTransferManager::downloadFileFromURL(const std::string& strFileURL,
                                              const Url& pathToDownload,
                                              const std::string& fileName, std::int64_t retryCount,
                                              Completion completion) {
    LOG_INFO("Downloading file from URL: " + strFileURL + " to " +
             pathToDownload.filePath().string() + " " + "with file name: " + fileName +
             " - retryCount: " + std::to_string(retryCount));
    if (!isSinglePathComponent(fileName)) {
        LOG_WARN(invalidNameMessage(fileName));
        completion(false, invalidNameMessage(fileName));
        return;
    }
    const auto url = Url::parse(strFileURL);
    if (!url || !http::isAbsoluteHttpUrl(strFileURL)) {
        LOG_WARN("Invalid file URL / Empty string");
        completion(false, "Invalid file URL");
        return;
    }
    HTTPService sizeService(http::Session::make(services_.session));
    sizeService.contentLength(
        *url, [self = shared_from_this(), url = *url, pathToDownload, fileName, retryCount,
               completion = std::move(completion)](std::optional<std::int64_t> size) mutable {
            if (size) {
                const auto free = self->services_.freeDiskSpace(pathToDownload.filePath());
                if (free && *free < *size) {
                    LOG_WARN("Out of disk storage");
                    completion(false, "Out Of Storage");
                    return;
                }
            }
            self->downloadTask(url, pathToDownload, fileName, retryCount, std::move(completion));
        });
}

void FileTransferManager::downloadTask(const Url& fileURL, const Url& pathToDownload,
                                       const std::string& fileName, std::int64_t retryCount,
                                       Completion completion) {
    const fs::path destination = pathToDownload.filePath() / fileName;
    LOG_INFO("downloading " + fileURL.absoluteString() +
             " retryCount : " + std::to_string(retryCount) + " and destinationFileUrl : -" +
             Url::fileURL(destination).absoluteString());
    const auto staging = services_.stagingFolder();
    if (!staging) {
        completion(false, staging.error().description);
        return;
    }
    auto configuration = services_.session;
    configuration.temporaryFolder = staging.value();
    HTTPService downloader(http::Session::make(configuration));
    downloader.download(
        fileURL,
        [self = shared_from_this(), fileURL, pathToDownload, fileName, destination, retryCount,
         completion = std::move(completion)](const http::DownloadResult& result) mutable {
            // A reply whose status is not 2xx also comes with an error: its status decides.
            if (result.response && !result.response->isSuccess()) {
                const long status = result.response->statusCode;
                LOG_INFO("Download file Status code received:", std::to_string(status));
                if (status == 403 && retryCount > 0) {
                    self->handleRetryForStatusCode403(fileName, pathToDownload, retryCount,
                                                      std::move(completion));
                    return;
                }
                completion(false, statusMessage(status));
                return;
            }
            if (result.error) {
                self->handleURLError(*result.error, retryCount, fileURL.absoluteString(),
                                     pathToDownload, fileName, std::move(completion));
                return;
            }
            if (!result.location) {
                completion(false, "Temporary local URL is nil");
                return;
            }
            if (!result.response) {
                completion(false, "Invalid response received");
                return;
            }
            LOG_INFO("Download file Status code received:",
                     std::to_string(result.response->statusCode));
            // The session removes its file when this callback returns: keep the bytes under a
            // name of the agent's own in the same private folder until root has moved them.
            const fs::path staged = result.location->string() + kStagingSuffix;
            std::error_code error;
            fs::rename(*result.location, staged, error);
            // The final mode already, inside the agent's private folder; root sets it again on
            // the file itself as it places it.
            if (!error) {
                fs::permissions(staged,
                                fs::perms::owner_read | fs::perms::owner_write |
                                    fs::perms::group_read | fs::perms::others_read,
                                error);
            }
            if (error) {
                removeStagingFile(staged);
                completion(false, "The downloaded file could not be kept: " + error.message());
                return;
            }
            self->copyDownloadedFileAtLocation(staged, destination, std::move(completion));
        },
        script_job_limits::kDownloadPriority);
}

void FileTransferManager::handleURLError(const Error& error, std::int64_t retryCount,
                                         const std::string& strFileURL, const Url& pathToDownload,
                                         const std::string& fileName, Completion completion) {
    LOG_INFO("retryCount : " + std::to_string(retryCount) + " and destinationFileUrl : -" +
             fileName + " ,pathToDownload " + pathToDownload.absoluteString());
    const int code = urlErrorCode(error);
    const bool transient =
        code == url_error::kTimedOut || code == url_error::kNetworkConnectionLost;
    if (transient && retryCount > 0) {
        downloadFileFromURL(strFileURL, pathToDownload, fileName, retryCount - 1,
                            std::move(completion));
        return;
    }
    completion(false, error.description);
}

void FileTransferManager::handleRetryForStatusCode403(const std::string& fileName,
                                                      const Url& pathToDownload,
                                                      std::int64_t retryCount,
                                                      Completion completion) {
    LOG_INFO("called");
    if (!jobId || !jobQueueId) {
        completion(false, "Jobid or jobQueueId is missing");
        return;
    }
    getNewPresignedUrlForDownloadJob(
        *jobId, *jobQueueId,
        [self = shared_from_this(), fileName, pathToDownload, retryCount,
         completion = std::move(completion)](std::optional<std::string> reply) mutable {
            std::string newURL;
            if (reply) {
                pugi::xml_document document;
                const std::string text = unescapeAngleBrackets(*reply);
                if (document.load_string(text.c_str())) {
                    newURL = document.child("Job").child("LocalPath").text().as_string();
                }
            }
            if (newURL.empty()) {
                completion(false, "Failed to get new URL for download");
                return;
            }
            self->downloadFileFromURL(newURL, pathToDownload, fileName, retryCount - 1,
                                      std::move(completion));
        });
}

void FileTransferManager::getNewPresignedUrlForDownloadJob(
    const std::string& subJobJobId, const std::string& subJobRowId,
    std::function<void(std::optional<std::string>)> completion) {
    LOG_INFO("Calling for subJobJobId: " + subJobJobId + " and subJobRowId: " + subJobRowId);
    const std::string deviceId = services_.settings(EncryptedSettingKey::deviceId);
    if (deviceId.empty()) {
        completion(std::nullopt);
        return;
    }
    XMLUtil xml;
    xml.appendRaw(kRequestDeclaration).startElement("Request");
    appendElement(xml, "MsgType", "Job");
    appendElement(xml, "SubMsgType", "GetS3SignedURL");
    appendElement(xml, "DeviceID", deviceId);
    appendElement(xml, "JobID", subJobJobId);
    appendElement(xml, "JobQueueID", subJobRowId);
    xml.endElement();
    services_.postDeviceService(
        xml.build(), kRenewalFunction,
        [completion = std::move(completion)](const Result<std::string>& reply) {
            if (!reply) {
                LOG_ERROR("Error: " + reply.error().description);
                completion(std::nullopt);
                return;
            }
            completion(reply.value());
        });
}

fs::path FileTransferManager::freeName(const fs::path& destination) {
    fs::path candidate = destination;
    const std::string stem = destination.stem().string();
    std::string extension = destination.extension().string();
    if (!extension.empty()) {
        extension.erase(0, 1);
    }
    for (int n = 1; entryExists(candidate); ++n) {
        candidate = destination.parent_path() / (stem + "(" + std::to_string(n) + ")." + extension);
    }
    return candidate;
}

void FileTransferManager::copyDownloadedFileAtLocation(const fs::path& tempLocalUrl,
                                                       const fs::path& destinationFileUrl,
                                                       Completion completion) {
    LOG_INFO("keeping downloaded file to location " + destinationFileUrl.string());
    const fs::path fileStore = paths::resolve(kFileStorePath);
    if (destinationFileUrl.string().find(fileStore.string()) != std::string::npos) {
        const auto dataFolder = services_.dataFolderURL();
        if (!dataFolder || !entryExists(dataFolder.value().filePath())) {
            removeStagingFile(tempLocalUrl);
            completion(false, "Corvane Vorn directory not found.");
            return;
        }
        const Url store = Url::fileURL(dataFolder.value().filePath() / "Files");
        if (!entryExists(store.filePath()) &&
            !CustomFileManager::createPath(store, true, FileAttributes{0755})) {
            removeStagingFile(tempLocalUrl);
            completion(false, "Error creating path " + store.absoluteString());
            return;
        }
        CustomFileManager::givePermissionToFileOrDir("755", store.filePath().string());
    }
    const fs::path candidate = freeName(destinationFileUrl);
    LOG_INFO("moving file from " + tempLocalUrl.string() + " to " + candidate.string());
    // Root puts the file in place with its final mode already set and never through a link:
    // the destination folder may be writable by local users, who could otherwise swap the name
    // for a link to a file of root's between a move and a later chmod.
    CustomFileManager::placeFileUsingRoot(
        tempLocalUrl.string(), candidate.string(),
        [tempLocalUrl,
         completion = std::move(completion)](const std::optional<std::string>& error) {
            if (error) {
                removeStagingFile(tempLocalUrl);
                completion(false, *error);
                return;
            }
            completion(true, "");
        },
        *services_.helper);
}

}  // namespace corvane
