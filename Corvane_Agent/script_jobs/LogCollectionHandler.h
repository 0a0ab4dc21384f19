#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Corvane_Agent/core/EncryptedSettingKey.h"
#include "Corvane_Agent/jobs/JobHandlers.h"
#include "Corvane_Agent/server/PushNeighbours.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/http/HttpSession.h"
#include "shared/HelperProxy.h"

// The log collection of a job or a push: the installed "CollectDebugLogs.sh" runs as root, the
// data folder's "Logs" is zipped into "Log_Folder_Zip.zip", the server is told the archive's size
// and answers with an upload address, the archive goes there with a PUT, and the outcome is
// reported to "/vornservice" in a JSON acknowledgement of the collection's own (not through the
// job engine's queue, and never retried).
//
// Trust: the base address and the upload address come from the server; the upload goes only to
// an absolute http or https address.
//
// Whose files: "Logs" holds the console user's "RemoteSupport" and root's own journal copy. It is
// first copied through descriptors into the data folder's root-only "Staging/LogCollection"
// (copyFolderPrivately: no links, FIFOs or devices, bounded, with a time limit), and the archive
// is made from that copy, so a file the user swaps for a link meanwhile is never read as root. The
// archive is root's alone (0600) in that 0700 folder, and it goes at the end of the collection,
// whether it was uploaded or not.
//
// What survives a crash: the archive or the copy; a new collection removes both before it copies
// anew. Nothing else of a collection is kept.
//
// Threads: `logCollection` returns at once. Collections run one after another, in the order they
// were asked for, as they share the archive: each runs from its script to the reply of its
// acknowledgement. The script's reply is taken to this handler's serial queue, where the archive
// is built and the size request starts; the replies and the upload run on the HTTP session's
// callback queue. Nothing of a collection waits for the main queue. The waiting list is guarded by
// a mutex.
namespace corvane {

struct LogCollectionServices {
    HelperProxySource* helper = nullptr;
    // The size request, the upload and the acknowledgement; its idle time-out bounds each.
    std::shared_ptr<http::Session> session;
    // Utility::getValue: "ServerPath", "deviceId" and "custemerID".
    std::function<std::string(EncryptedSettingKey)> settings;
    std::string envProgram = "/usr/bin/env";
    // Times the copy of "Logs".
    const Clock* clock = &Clock::system();

    // The agent's helper tool, shared HTTP session and identity settings.
    static LogCollectionServices agentServices();
};

class LogCollectionHandler : public LogCollectionJobs,
                             public LogCollector,
                             public std::enable_shared_from_this<LogCollectionHandler> {
  public:
    static std::shared_ptr<LogCollectionHandler> create(LogCollectionServices services);
    // The agent's one instance, the wiring's; used before the wiring set it, it stops the process
    // (a programming error).
    static std::shared_ptr<LogCollectionHandler> shared();
    static void setShared(std::shared_ptr<LogCollectionHandler> handler);

    void logCollection(const std::string& s3BaseURL, const std::string& jobId,
                       const std::string& rowId) override;

    // The collection's archive in its root-only folder, whether or not it exists.
    static std::filesystem::path zipPath();
    // Builds the archive of a private copy of the data folder's "Logs" anew; its size in bytes, 0
    // on any failure.
    static std::uint64_t zipSizeCalculation(const Clock& clock = Clock::system());
    // Writes "Log_Folder_Zip.zip" (0600) into `destination`: `folder` under its own name and
    // everything below it (folders and regular files), at the writer's default compression.
    static bool createZipFolder(const std::filesystem::path& folder,
                                const std::filesystem::path& destination);
    static void deleteZip();

  private:
    struct Collection;
    using CollectionPtr = std::shared_ptr<Collection>;

    explicit LogCollectionHandler(LogCollectionServices services);

    void startNext();
    void collectDebugLogs(const CollectionPtr& collection);
    void calculateZipSize(const CollectionPtr& collection, const std::string& result);
    void sendZipSizeAck(const CollectionPtr& collection);
    void handleZipSizeReply(const CollectionPtr& collection, const http::DataResult& reply);
    void uploadZipFile(const CollectionPtr& collection, const std::string& uploadUrl);
    void sendZipUploadAck(const CollectionPtr& collection, bool success,
                          const std::optional<std::string>& ackMsg);
    void performZipUploadAckRequest(std::string body, const std::string& serverPath,
                                    CollectionPtr collection);

    const LogCollectionServices services_;
    const std::shared_ptr<DispatchQueue> queue_;

    struct Request {
        std::string s3BaseURL;
        std::string jobId;
        std::string rowId;
    };
    std::mutex mutex_;
    std::deque<Request> waiting_;  // guarded by mutex_
    bool running_ = false;         // guarded by mutex_
};

}  // namespace corvane
