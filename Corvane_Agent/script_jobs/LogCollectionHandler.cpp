#include "Corvane_Agent/script_jobs/LogCollectionHandler.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "Corvane_Agent/core/DataFolder.h"
#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/core/PrivateZipArchive.h"
#include "Corvane_Agent/core/PrivilegedScript.h"
#include "Corvane_Agent/core/Utility.h"
#include "Corvane_Agent/helper_client/HelperRemote.h"
#include "Corvane_Agent/script_jobs/PrivateFolderCopy.h"
#include "Corvane_Agent/script_jobs/ScriptJobLimits.h"
#include "Corvane_Agent/server/HTTPService.h"
#include "platform/base/SharedInstance.h"
#include "platform/paths/Paths.h"
#include "platform/syslog/SystemLog.h"
#include "shared/Utf8.h"

namespace corvane {

namespace {

namespace fs = std::filesystem;
namespace limits = script_job_limits;
using nlohmann::json;

constexpr const char* kSizeLimitExceeded = "Size_Limit_Exceeded";

// The identity settings every request carries; none when one of them has no value.
struct Identity {
    std::string serverPath;
    std::string deviceId;
    std::string customerId;
};

std::optional<Identity> readIdentity(
    const std::function<std::string(EncryptedSettingKey)>& settings) {
    Identity identity{settings(EncryptedSettingKey::serverPath),
                      settings(EncryptedSettingKey::deviceId),
                      settings(EncryptedSettingKey::custemerID)};
    if (identity.serverPath.empty() || identity.deviceId.empty() || identity.customerId.empty()) {
        return std::nullopt;
    }
    return identity;
}

std::string pretty(const json& message) {
    return message.dump(2, ' ', false, json::error_handler_t::replace);
}

void logProgress(double progress) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", progress);
    LOG_INFO(text);
}

// The archive and the copy of a collection, which are never sent as another one's.
void discardCollectionFiles(const fs::path& folder) {
    std::error_code ignored;
    fs::remove(folder / limits::kLogArchiveName, ignored);
    fs::remove_all(folder / dataFolder::logs.relativePath, ignored);
}

// "Logs" into `copy`, through descriptors and within the bounds; what could be copied is zipped.
void copyLogs(const fs::path& logs, const fs::path& copy, const Clock& clock) {
    const FolderCopyBounds bounds{limits::kLogCopyMaxItems,
                                  limits::kLogCopyMaxFileBytes,
                                  limits::kLogCopyMaxTotalBytes,
                                  limits::kLogCopyMaxDepth,
                                  &clock,
                                  clock.now() + limits::kLogCopyTimeLimit,
                                  limits::kLogCopyUserFolderMaxItems,
                                  limits::kLogCopyUserFolderMaxBytes};
    const auto copied = copyFolderPrivately(logs, copy, bounds);
    if (!copied) {
        LOG_INFO("Logs not copied: " + copied.error().description);
    } else if (copied->stopped || copied->leftOut > 0) {
        LOG_INFO("Logs copied in part: " + std::to_string(copied->files) + " files, " +
                 std::to_string(copied->leftOut) + " items left out" +
                 (copied->stopped ? ", stopped at a size, count or time limit" : ""));
    }
}

}  // namespace

// One collection's values. When the last step lets go of it, the next collection may start.
struct LogCollectionHandler::Collection {
    Collection(Request values, std::function<void()> ended)
        : s3BaseURL(std::move(values.s3BaseURL)),
          jobId(std::move(values.jobId)),
          rowId(std::move(values.rowId)),
          ended_(std::move(ended)) {}
    ~Collection() { ended_(); }
    Collection(const Collection&) = delete;
    Collection& operator=(const Collection&) = delete;

    const std::string s3BaseURL;
    const std::string jobId;
    const std::string rowId;
    // Written by the archive step, read by the steps it starts.
    std::uint64_t fileSize = 0;

  private:
    const std::function<void()> ended_;
};

LogCollectionServices LogCollectionServices::agentServices() {
    LogCollectionServices services;
    services.helper = &HelperRemote::shared();
    services.session = http::Session::shared();
    services.settings = &Utility::getValue;
    return services;
}

std::shared_ptr<LogCollectionHandler> LogCollectionHandler::create(LogCollectionServices services) {
    return std::shared_ptr<LogCollectionHandler>(new LogCollectionHandler(std::move(services)));
}

namespace {
SharedInstance<LogCollectionHandler> sharedHandler("LogCollectionHandler::shared()");
}  // namespace

std::shared_ptr<LogCollectionHandler> LogCollectionHandler::shared() {
    return sharedHandler.get();
}

void LogCollectionHandler::setShared(std::shared_ptr<LogCollectionHandler> handler) {
    sharedHandler.set(std::move(handler));
}

LogCollectionHandler::LogCollectionHandler(LogCollectionServices services)
    : services_(std::move(services)), queue_(DispatchQueue::serial("com.brimlow.logCollection")) {}

void LogCollectionHandler::logCollection(const std::string& s3BaseURL, const std::string& jobId,
                                         const std::string& rowId) {
    {
        std::lock_guard lock(mutex_);
        waiting_.push_back({s3BaseURL, jobId, rowId});
        if (running_) {
            return;
        }
        running_ = true;
    }
    queue_->async([self = shared_from_this()] { self->startNext(); });
}

void LogCollectionHandler::startNext() {
    Request next;
    {
        std::lock_guard lock(mutex_);
        if (waiting_.empty()) {
            running_ = false;
            return;
        }
        next = std::move(waiting_.front());
        waiting_.pop_front();
    }
    // Uploaded or not, the archive goes with its collection.
    auto collection = std::make_shared<Collection>(std::move(next), [self = shared_from_this()] {
        self->queue_->async([self] {
            std::error_code ignored;
            fs::remove(zipPath(), ignored);
            self->startNext();
        });
    });
    LOG_INFO("logCollection function called -> s3BaseURL " + collection->s3BaseURL);
    if (collection->s3BaseURL.empty()) {
        sendZipUploadAck(collection, false, std::string("App Data is incorrect"));
        return;
    }
    collectDebugLogs(collection);
}

void LogCollectionHandler::collectDebugLogs(const CollectionPtr& collection) {
    // The collection goes on whatever the script's outcome: an error's description is its result.
    detail::PrivilegedRun run;
    run.outputPrefix = "result : ";
    run.arguments = {paths::resolve(limits::kCollectDebugLogsScript).string()};
    run.timeout = limits::kCollectDebugLogsTimeout;
    detail::runPrivileged(
        services_.envProgram, services_.helper, std::move(run),
        [self = shared_from_this(), collection](Result<std::string> outcome, std::optional<int>) {
            const std::string result = outcome ? outcome.value() : outcome.error().description;
            self->queue_->async(
                [self, collection, result] { self->calculateZipSize(collection, result); });
        });
}

void LogCollectionHandler::calculateZipSize(const CollectionPtr& collection,
                                            const std::string& result) {
    LOG_INFO(result);
    collection->fileSize = zipSizeCalculation(*services_.clock);
    sendZipSizeAck(collection);
}

fs::path LogCollectionHandler::zipPath() {
    return paths::resolve("/Library/Application Support/CorvaneVornMac") /
           dataFolder::logCollection.relativePath / limits::kLogArchiveName;
}

std::uint64_t LogCollectionHandler::zipSizeCalculation(const Clock& clock) {
    const auto dataFolder = Utility::dataFolderURL();
    std::error_code error;
    if (!dataFolder || !fs::is_directory(dataFolder.value().filePath(), error)) {
        systemlog::info(dataFolder::notFoundMessage);
        return 0;
    }
    const fs::path folder = dataFolder.value().filePath();
    // Where earlier versions left the archive, readable by others.
    fs::remove(folder / limits::kLogArchiveName, error);
    const auto work = dataFolder::ensurePrivate(dataFolder::logCollection);
    if (!work) {
        LOG_INFO("Log file size calculation error: " + work.error().description);
        return 0;
    }
    discardCollectionFiles(*work);
    const fs::path copy = *work / dataFolder::logs.relativePath;
    copyLogs(folder / dataFolder::logs.relativePath, copy, clock);
    createZipFolder(copy, *work);
    fs::remove_all(copy, error);
    std::uint64_t size = fs::file_size(*work / limits::kLogArchiveName, error);
    if (error) {
        LOG_INFO("Log file size calculation error: " + error.message());
        size = 0;
    }
    LOG_INFO("fileSize = " + std::to_string(size) + " Bytes");
    return size;
}

bool LogCollectionHandler::createZipFolder(const fs::path& folder, const fs::path& destination) {
    const fs::path archive = destination / limits::kLogArchiveName;
    std::error_code error;
    if (!fs::is_directory(folder, error) ||
        writePrivateZipArchive({folder}, archive, logProgress, limits::kLogArchiveProgressStep)) {
        LOG_INFO("Something went wrong in zipping process");
        return false;
    }
    LOG_INFO("completed_sucessfully");
    LOG_INFO("Zipping_completed_sucessfully ");
    return true;
}

void LogCollectionHandler::sendZipSizeAck(const CollectionPtr& collection) {
    const auto identity = readIdentity(services_.settings);
    if (!identity) {
        return;
    }
    const json request = {{"MsgType", "CreateLogZip"},          {"DeviceId", identity->deviceId},
                          {"JobID", collection->jobId},         {"RowID", collection->rowId},
                          {"CustomerID", identity->customerId}, {"FileSize", collection->fileSize},
                          {"S3BaseURL", collection->s3BaseURL}};
    const auto url = Url::parse(identity->serverPath + "/vornservice");
    if (!url) {
        return;
    }
    HttpUtils(*url, services_.session)
        .postJSON(pretty(request), [self = shared_from_this(), collection](http::DataResult reply) {
            self->handleZipSizeReply(collection, reply);
        });
}

void LogCollectionHandler::handleZipSizeReply(const CollectionPtr& collection,
                                              const http::DataResult& reply) {
    if (reply.error || !reply.data) {
        LOG_INFO("error=" + (reply.error ? reply.error->description : std::string("nil")));
        return;
    }
    const std::string& text = *reply.data;
    if (!utf8::isValid(text)) {
        LOG_INFO("sendZipSizeAck ack response = nil");
        return;
    }
    LOG_INFO("sendZipSizeAck ack response = " + text);
    if (text.empty()) {
        LOG_INFO("responseString is empty string");
        sendZipUploadAck(collection, false,
                         std::string("responseString(uploadUrl) is empty string"));
    } else if (text != kSizeLimitExceeded) {
        uploadZipFile(collection, text);
    }
}

void LogCollectionHandler::uploadZipFile(const CollectionPtr& collection,
                                         const std::string& uploadUrl) {
    if (!http::isAbsoluteHttpUrl(uploadUrl)) {
        const Error invalid{"InvalidURL", 400, "Invalid URL string: " + uploadUrl};
        sendZipUploadAck(collection, false, invalid.description);
        return;
    }
    http::Request request;
    request.url = uploadUrl;
    request.headers = {{"Content-Type", "application/octet-stream"}};
    services_.session->uploadTask(std::move(request), zipPath(),
                                  [self = shared_from_this(), collection](http::DataResult result) {
                                      if (!result.error) {
                                          LOG_INFO("File uploaded successfully!");
                                          self->sendZipUploadAck(collection, true, std::nullopt);
                                          return;
                                      }
                                      const std::string& description = result.error->description;
                                      if (result.error->domain == http::kUploadFileErrorDomain) {
                                          LOG_INFO("Error reading file data: " + description);
                                      } else {
                                          LOG_INFO("File Upload Failed Error: " + description);
                                      }
                                      self->sendZipUploadAck(collection, false, description);
                                  });
}

void LogCollectionHandler::sendZipUploadAck(const CollectionPtr& collection, bool success,
                                            const std::optional<std::string>& ackMsg) {
    LOG_INFO(std::string("sendZipUploadAck called with success value ") +
             (success ? "true" : "false") + " and ackMsg " + ackMsg.value_or("nil"));
    const auto identity = readIdentity(services_.settings);
    if (!identity) {
        return;
    }
    json ack = {{"MsgType", "UploadLogZip"},       {"SubMsgType", "JobAck"},
                {"DeviceId", identity->deviceId},  {"JobID", collection->jobId},
                {"RowID", collection->rowId},      {"CustomerID", identity->customerId},
                {"FileSize", collection->fileSize}};
    if (success) {
        LOG_INFO("Success upload status in sendZipUploadAck");
        deleteZip();
        ack["JobComments"] = "";
        ack["Status"] = "true";
    } else {
        LOG_INFO("Failed upload status in sendZipUploadAck");
        ack["JobComments"] = ackMsg.value_or("Unknown error");
        ack["Status"] = "false";
    }
    performZipUploadAckRequest(pretty(ack), identity->serverPath, collection);
}

void LogCollectionHandler::performZipUploadAckRequest(std::string body,
                                                      const std::string& serverPath,
                                                      CollectionPtr collection) {
    const auto url = Url::parse(serverPath + "/vornservice");
    if (!url) {
        return;
    }
    HttpUtils(*url, services_.session)
        .postJSON(std::move(body), [collection = std::move(collection)](http::DataResult reply) {
            if (reply.error) {
                LOG_INFO("performZipUploadAckRequest error=" + reply.error->description);
                return;
            }
            LOG_INFO("performZipUploadAckRequest response = " + reply.data.value_or(""));
        });
}

void LogCollectionHandler::deleteZip() {
    std::error_code error;
    if (fs::remove(zipPath(), error)) {
        LOG_INFO("Zip File deleted successfully");
        return;
    }
    LOG_INFO("Error deleting file: " +
             (error ? error.message() : std::string("No such file or directory")));
}

}  // namespace corvane
